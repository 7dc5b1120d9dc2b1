// The mobile page without reception: its own files come from the network when there is one (so
// a new version arrives at once) and from the phone's cache when there is none. The lists and
// the draft are kept by the page itself; nothing else passes through here.
'use strict';

const CACHE = 'tarvolin-rapport-2';
const SHELL = ['/', '/app.js', '/app.css', '/manifest.webmanifest', '/icon.svg'];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

// The network has a second and a half; a slow one answers for the next start (the copy here is renewed
// when it does), and the page opens from the copy at once.
self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.origin !== self.location.origin || !SHELL.includes(url.pathname)) return;
  const fresh = fetch(e.request).then((res) => {
    if (res.ok) {
      const copy = res.clone();
      caches.open(CACHE).then((c) => c.put(url.pathname, copy));
    }
    return res;
  });
  e.waitUntil(fresh.catch(() => {}));
  const kept = () => caches.match(url.pathname);
  e.respondWith(new Promise((resolve) => {
    let done = false;
    const answer = (res) => { if (!done && res) { done = true; resolve(res); } };
    fresh.then(answer, () => kept().then((hit) => { answer(hit); if (!done) resolve(Response.error()); }));
    setTimeout(() => kept().then(answer), 1500);
  }));
});
