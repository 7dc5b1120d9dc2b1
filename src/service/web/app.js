// The employees' work report on the phone. Everything typed is kept on the phone (IndexedDB);
// a report sent goes into an outbox there and leaves, in order, once the server has confirmed it
// and every photo; sending goes on by itself when the connection comes back. Several employees
// share a phone: a draft and a waiting report belong to the one who wrote it, and only that one's
// login sends it (or, once that one is blocked, anyone's, by the proof the report carries).
'use strict';

const $ = (id) => document.getElementById(id);
const SESSION = 'tv-sitzung';
const LISTS = 'tv-listen';
const LAST = 'tv-zuletzt';  // business code and user name of the last login, for the login form
const REPORTED = 'tv-gemeldet';  // the jobs this phone sent a report for
function reportedJobs() {
  let ids = [];
  try { ids = JSON.parse(localStorage.getItem(REPORTED) || '[]'); } catch { ids = []; }
  for (const item of outbox) if (item.payload && item.payload.job_id) ids.push(item.payload.job_id);
  return new Set(ids);
}
let lists = { customers: [], machines: [], jobs: [] };
let draft = null;      // the report being written (see newDraft)

// --- storage of the draft -------------------------------------------------------------------
function openDb() {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open('tarvolin-rapport', 1);
    req.onupgradeneeded = () => req.result.createObjectStore('entwurf');
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}
async function dbDo(mode, fn) {
  const db = await openDb();
  return new Promise((resolve, reject) => {
    const tx = db.transaction('entwurf', mode);
    const req = fn(tx.objectStore('entwurf'));
    tx.oncomplete = () => resolve(req && req.result);
    tx.onerror = () => reject(tx.error);
  });
}
// Who is logged in, as the phone tells its employees apart: business code and user name.
function who(s = session()) {
  return s ? `${String(s.code || '').toUpperCase()}/${s.login || ''}` : '';
}
const draftKey = () => 'entwurf:' + who();
const loadDraft = () => dbDo('readonly', (s) => s.get(draftKey()));
const storeDraft = () => { const key = draftKey(); return who() ? dbDo('readwrite', (s) => s.put(draft, key)) : Promise.resolve(); };
const dropDraft = () => dbDo('readwrite', (s) => s.delete(draftKey()));

function newDraft() {
  return {
    clientId: (crypto.randomUUID ? crypto.randomUUID() : String(Date.now()) + Math.random().toString(16).slice(2)),
    fields: { date: today(), customer_id: '', customer_text: '', place: '', description: '', note: '', sign_name: '' },
    machines: [], labor: [], material: [], photos: [], signature: null, signedAt: '',
    serverId: '', fileIds: [], uploaded: [], payload: null,
    jobId: 0,  // the planned job the report is written for
  };
}
function today() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}
let saveTimer = 0;
function saveSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => storeDraft().catch(() => {}), 250);
}

// --- server ---------------------------------------------------------------------------------
function session() {
  try { return JSON.parse(localStorage.getItem(SESSION) || 'null'); } catch { return null; }
}
async function call(method, path, body, type, limitMs) {
  const s = session();
  const headers = {};
  if (s) headers.Authorization = 'Bearer ' + s.token;
  let data = body;
  if (body !== undefined && !type) { headers['Content-Type'] = 'application/json'; data = JSON.stringify(body); }
  if (type) headers['Content-Type'] = type;
  let res;
  const stop = limitMs ? new AbortController() : null;
  const timer = stop ? setTimeout(() => stop.abort(), limitMs) : 0;
  try {
    res = await fetch(path, { method, headers, body: data, signal: stop ? stop.signal : undefined });
  } catch {
    clearTimeout(timer);
    const e = new Error('Keine Verbindung zum Server. Der Rapport bleibt auf dem Handy und wird gesendet, sobald es wieder Empfang hat.');
    e.offline = true;
    throw e;
  }
  let answer = null;
  try { answer = await res.json(); } catch { answer = null; }
  clearTimeout(timer);
  if (!res.ok) {
    const e = new Error((answer && answer.error) || `Fehler ${res.status}`);
    e.status = res.status;
    throw e;
  }
  return answer;
}

// --- showing -------------------------------------------------------------------------------
function show(section) {
  for (const id of ['anmeldung', 'rapport', 'gesendet']) $(id).hidden = id !== section;
  if (section === 'anmeldung') {
    // the last login's business code and user name stay filled in, and what waits on the phone is named
    let last = null;
    try { last = JSON.parse(localStorage.getItem(LAST) || 'null'); } catch { last = null; }
    if (last && !$('code').value) $('code').value = last.code || '';
    if (last && !$('login').value) $('login').value = last.login || '';
    showWaiting();
  }
  $('auftraege').hidden = section !== 'rapport' || !(lists.jobs || []).length;
  const s = session();
  $('wer').hidden = !s;
  if (s) { $('wer-name').textContent = s.name; $('wer-betrieb').textContent = s.betrieb; }
}
function message(id, text) {
  $(id).textContent = text || '';
  $(id).hidden = !text;
}
const isHours = (unit) => ['h', 'std', 'std.', 'stunde', 'stunden'].includes(String(unit || '').trim().toLowerCase());
const num = (v) => {
  const n = parseFloat(String(v || '').replace(',', '.'));
  return Number.isFinite(n) ? n : 0;
};

function fillCustomers() {
  const q = $('kunde-suche').value.trim().toLowerCase();
  const sel = $('customer_id');
  const chosen = draft.fields.customer_id;
  sel.textContent = '';
  sel.add(new Option('– kein Kunde gewählt –', ''));
  for (const c of lists.customers) {
    const text = c.city ? `${c.label}, ${c.city}` : c.label;
    // filtering hides others, never the chosen one
    if (q && !text.toLowerCase().includes(q) && String(c.id) !== chosen) continue;
    sel.add(new Option(text, String(c.id)));
  }
  sel.value = chosen;
}

function machineOptions(select, chosen) {
  select.textContent = '';
  select.add(new Option('– Maschine wählen –', ''));
  for (const m of lists.machines) select.add(new Option(m.unit ? `${m.name} (${m.unit})` : m.name, String(m.id)));
  // a machine the list no longer holds stays as it was chosen
  if (chosen && !lists.machines.some((m) => String(m.id) === String(chosen.machine_id))) {
    select.add(new Option(chosen.name, String(chosen.machine_id)));
  }
  select.value = chosen ? String(chosen.machine_id || '') : '';
}

function renderRows(kind) {
  const box = { machines: $('maschinen'), labor: $('personen'), material: $('materialien') }[kind];
  const tpl = { machines: 'maschine-zeile', labor: 'person-zeile', material: 'material-zeile' }[kind];
  box.textContent = '';
  draft[kind].forEach((row, i) => {
    const el = $(tpl).content.firstElementChild.cloneNode(true);
    const bind = (cls, key) => {
      const input = el.querySelector(cls);
      input.value = row[key] ?? '';
      input.addEventListener('input', () => { row[key] = input.value; saveSoon(); });
    };
    if (kind === 'machines') {
      const sel = el.querySelector('.m-id');
      machineOptions(sel, row);
      const unitShown = () => {
        const hours = isHours(row.unit);
        el.querySelector('.m-hours').closest('label').hidden = !hours && !!row.unit;
        el.querySelector('.m-qty').closest('label').hidden = hours || !row.unit;
        el.querySelector('.m-unit').textContent = row.unit ? `(${row.unit})` : '';
      };
      sel.addEventListener('change', () => {
        const m = lists.machines.find((x) => String(x.id) === sel.value);
        row.machine_id = m ? m.id : '';
        row.name = m ? m.name : '';
        row.unit = m ? m.unit : '';
        unitShown();
        saveSoon();
      });
      bind('.m-hours', 'hours');
      bind('.m-qty', 'qty');
      bind('.m-diesel', 'diesel');
      unitShown();
    } else if (kind === 'labor') {
      bind('.p-person', 'person');
      bind('.p-hours', 'hours');
      bind('.p-pause', 'pause_min');
    } else {
      bind('.t-text', 'text');
      bind('.t-qty', 'qty');
      bind('.t-unit', 'unit');
    }
    el.querySelector('.weg').addEventListener('click', () => {
      draft[kind].splice(i, 1);
      renderRows(kind);
      saveSoon();
    });
    box.append(el);
  });
}

function renderPhotos() {
  const box = $('fotos');
  for (const img of box.querySelectorAll('img')) URL.revokeObjectURL(img.src);
  box.textContent = '';
  draft.photos.forEach((blob, i) => {
    const fig = document.createElement('figure');
    const img = document.createElement('img');
    img.src = URL.createObjectURL(blob);
    img.alt = `Foto ${i + 1}`;
    fig.append(img);
    const weg = document.createElement('button');
    weg.type = 'button';
    weg.className = 'weg';
    weg.textContent = '✕';
    weg.setAttribute('aria-label', `Foto ${i + 1} entfernen`);
    weg.addEventListener('click', () => { draft.photos.splice(i, 1); renderPhotos(); saveSoon(); });
    fig.append(weg);
    box.append(fig);
  });
}

function renderDraft() {
  for (const [k, v] of Object.entries(draft.fields)) if ($(k)) $(k).value = v;
  fillCustomers();
  renderRows('machines');
  renderRows('labor');
  renderRows('material');
  renderPhotos();
  drawSignature();
  showJobLink();
}


// --- photos: made smaller on the phone (long side at most 1600 pixels, JPEG) --------------------
async function smaller(file) {
  const bitmap = await createImageBitmap(file);
  const scale = Math.min(1, 1600 / Math.max(bitmap.width, bitmap.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(bitmap.width * scale);
  canvas.height = Math.round(bitmap.height * scale);
  canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.85));
}

// --- signature -------------------------------------------------------------------------------
const pad = () => $('unterschrift');
let strokes = [];
function drawSignature() {
  const c = pad();
  const ctx = c.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, c.width, c.height);
  if (draft.signature) {
    const img = new Image();
    img.onload = () => ctx.drawImage(img, 0, 0);
    img.src = draft.signature;
  }
}
function setupSignature() {
  const c = pad();
  const ctx = c.getContext('2d');
  let last = null;
  const at = (e) => {
    const r = c.getBoundingClientRect();
    return [(e.clientX - r.left) * (c.width / r.width), (e.clientY - r.top) * (c.height / r.height)];
  };
  c.addEventListener('pointerdown', (e) => {
    c.setPointerCapture(e.pointerId);
    last = at(e);
    strokes.push(last);
  });
  c.addEventListener('pointermove', (e) => {
    if (!last) return;
    const p = at(e);
    ctx.strokeStyle = '#112';
    ctx.lineWidth = 3;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(last[0], last[1]);
    ctx.lineTo(p[0], p[1]);
    ctx.stroke();
    last = p;
  });
  const end = () => {
    if (!last) return;
    last = null;
    draft.signature = c.toDataURL('image/png');
    if (!draft.signedAt) draft.signedAt = new Date().toISOString();
    saveSoon();
  };
  c.addEventListener('pointerup', end);
  c.addEventListener('pointercancel', end);
  $('unterschrift-weg').addEventListener('click', () => {
    draft.signature = null;
    draft.signedAt = '';
    strokes = [];
    drawSignature();
    saveSoon();
  });
}

// --- sending ---------------------------------------------------------------------------------
function payloadOf() {
  const f = draft.fields;
  const c = lists.customers.find((x) => String(x.id) === f.customer_id);
  const s = session();
  return {
    date: f.date,
    customer_id: c ? c.id : 0,
    customer_label: c ? c.label : '',
    customer_text: f.customer_text.trim(),
    place: f.place.trim(),
    description: f.description.trim(),
    note: f.note.trim(),
    machines: draft.machines.filter((m) => m.machine_id).map((m) => ({
      machine_id: Number(m.machine_id), name: m.name, unit: m.unit, hours: num(m.hours), qty: num(m.qty),
      counter_start: '', counter_end: '', diesel: num(m.diesel), timed: false,
    })),
    labor: draft.labor.filter((p) => num(p.hours) > 0 || (p.person || '').trim()).map((p) => ({
      person: (p.person || '').trim() || (s ? s.name : ''), hours: num(p.hours), pause_min: num(p.pause_min), timed: false,
    })),
    material: draft.material.filter((m) => (m.text || '').trim()).map((m) => ({
      text: m.text.trim(), qty: num(m.qty), unit: (m.unit || '').trim(),
    })),
    // a name typed under a signature not drawn is kept as well
    signature: draft.signature || f.sign_name.trim() ? { name: f.sign_name.trim(), at: draft.signature ? draft.signedAt : '' } : null,
    job_id: draft.jobId || 0,
  };
}

// --- the day's jobs -----------------------------------------------------------------------------
function dayText(date) {
  const t = today();
  if (date === t) return 'Heute';
  const next = new Date(); next.setDate(next.getDate() + 1);
  const tomorrow = `${next.getFullYear()}-${String(next.getMonth() + 1).padStart(2, '0')}-${String(next.getDate()).padStart(2, '0')}`;
  if (date === tomorrow) return 'Morgen';
  const [y, m, d] = date.split('-');
  const weekday = ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'][new Date(Number(y), Number(m) - 1, Number(d)).getDay()];
  return `${weekday}, ${d}.${m}.${y}`;
}

function renderJobs() {
  const list = $('auftrag-liste');
  list.textContent = '';
  const reported = reportedJobs();
  for (const job of lists.jobs || []) {
    const row = $('auftrag-zeile').content.firstElementChild.cloneNode(true);
    row.querySelector('.a-wann').textContent = dayText(job.date) + (job.time ? ', ' + job.time : '') + (job.state && job.state !== 'geplant' ? ' · ' + job.state : '');
    row.querySelector('.a-wer').textContent = job.city ? `${job.customer}, ${job.city}` : job.customer;
    row.querySelector('.a-adresse').textContent = job.address || '';
    row.querySelector('.a-was').textContent = job.work + (job.quantity ? ` (${job.quantity}${job.unit ? ' ' + job.unit : ''})` : '');
    row.querySelector('.a-wo').textContent = job.place;
    row.querySelector('.a-mit').textContent = job.machines.map((m) => m.name).join(', ');
    row.querySelector('.a-notiz').textContent = job.notes;
    if (draft && draft.jobId === job.id) row.classList.add('gewaehlt');
    row.querySelector('.a-rapport').addEventListener('click', () => reportFor(job));
    const start = row.querySelector('.a-start');
    start.hidden = job.state && job.state !== 'geplant';
    start.setAttribute('aria-label', `Starten: ${job.customer}, ${job.work}`);
    start.addEventListener('click', () => startJob(job));
    row.querySelector('.a-rapport').setAttribute('aria-label', `Rapport erfassen: ${job.customer}, ${job.work}`);
    // a job reported from this phone is not offered again: the office would bill it twice
    if (reported.has(job.id) || job.state === 'rapportiert') {
      row.querySelector('.a-rapport').hidden = true;
      start.hidden = true;
      const done = row.querySelector('.a-gemeldet');
      done.hidden = false;
      done.textContent = outbox.some((i) => i.payload && i.payload.job_id === job.id) ? 'Rapport wartet auf Empfang' : 'Rapport gesendet';
    }
    list.append(row);
  }
  $('auftraege').hidden = $('rapport').hidden || !(lists.jobs || []).length;
}

// On the way to the job: the office sees it "unterwegs".
async function startJob(job) {
  // a tap by mistake tells the office a wrong thing: asked first
  if (!confirm(`Auftrag starten: ${job.customer}, ${job.work}? Das Büro sieht ihn dann «unterwegs».`)) return;
  message('rapport-fehler', '');
  try {
    await call('POST', `/app/auftraege/${encodeURIComponent(job.id)}/start`);
    job.state = 'unterwegs';
    localStorage.setItem(LISTS, JSON.stringify(lists));
    renderJobs();
  } catch (e) {
    message('rapport-fehler', e.offline ? 'Kein Empfang: der Start kann jetzt nicht gemeldet werden.' : e.message);
  }
}

// The report form filled from the job: customer, place, work, machines; the report is linked to it.
async function reportFor(job) {
  const typed = draft.fields.description.trim() || draft.machines.some((m) => m.machine_id) || draft.photos.length;
  if (typed && draft.jobId !== job.id && !confirm('Der angefangene Rapport wird durch diesen Auftrag ersetzt.')) return;
  const s = session();
  draft = newDraft();
  draft.jobId = job.id;
  const known = lists.customers.some((c) => String(c.id) === String(job.customer_id));
  draft.fields.customer_id = known ? String(job.customer_id) : '';
  draft.fields.customer_text = known ? '' : job.customer;
  draft.fields.place = job.place;
  draft.fields.description = job.work;
  draft.fields.date = job.date < today() ? job.date : today();
  draft.machines = job.machines.map((m) => ({ machine_id: String(m.id), name: m.name, unit: m.unit, hours: '', qty: '', diesel: '' }));
  draft.labor.push({ person: s ? s.name : '', hours: '', pause_min: '' });
  renderDraft();
  renderJobs();
  $('description').focus();
  await storeDraft().catch(() => {});
}

function showJobLink() {
  const job = draft && draft.jobId ? (lists.jobs || []).find((j) => j.id === draft.jobId) : null;
  message('zum-auftrag', draft && draft.jobId ? `Rapport zum Auftrag: ${job ? job.customer + ', ' + job.work : 'Nr. ' + draft.jobId}` : '');
}

// "data:image/png;base64,…" as a Blob
function blobOf(dataUrl) {
  const [head, data] = dataUrl.split(',');
  const bytes = atob(data);
  const out = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) out[i] = bytes.charCodeAt(i);
  return new Blob([out], { type: head.slice(5).split(';')[0] });
}

function filesOf() {
  const files = draft.photos.map((b) => ({ kind: 'photo', mime: b.type || 'image/jpeg', blob: b }));
  if (draft.signature) files.push({ kind: 'signature', mime: 'image/png', dataUrl: draft.signature });
  return files;
}

// --- the outbox: reports written go here first and leave in order, each once (the service
// knows a report by its client id, so one sent again after a lost answer is the same report) --
const loadOutbox = () => dbDo('readonly', (s) => s.get('ausgang')).then((o) => o || []);
const storeOutbox = (items) => dbDo('readwrite', (s) => s.put(items, 'ausgang'));
let outbox = [];

const mine = (item) => item.writer === who();
const reportsText = (n) => (n === 1 ? '1 Rapport' : `${n} Rapporte`);
// Whose reports wait on this phone, the logged-in one's not named: "2 Rapporte von Ueli Wyss warten …".
function othersWaiting(except) {
  const by = new Map();
  for (const item of outbox) if (item.writer !== except) by.set(item.writerName || '?', (by.get(item.writerName || '?') || 0) + 1);
  return [...by].map(([name, n]) => `${reportsText(n)} von ${name} ${n === 1 ? 'wartet' : 'warten'}, bis ${name} sich anmeldet.`);
}
function showOutbox() {
  const n = outbox.filter(mine).length;
  const lines = n === 0 ? [] : [`${reportsText(n)} noch nicht gesendet`];
  message('ausgang', lines.concat(othersWaiting(who())).join(' '));
  $('jetzt-senden').hidden = n === 0;
}
function showWaiting() {
  const n = outbox.length;
  message('anmelde-wartet', n === 0 ? '' : othersWaiting('').join(' '));
}
// More proofs while the phone is online and running short.
async function moreProofs() {
  const s = session();
  if (!s || (Array.isArray(s.nachweise) && s.nachweise.length >= 5)) return;
  try {
    const got = await call('POST', '/app/nachweise');
    const now = session();
    if (now && now.token === s.token) {
      now.nachweise = (now.nachweise || []).concat(got.nachweise || []);
      localStorage.setItem(SESSION, JSON.stringify(now));
    }
  } catch { /* later */ }
}

// Sends what waits, oldest first; stops at the first that cannot go (no reception: later).
// True when nothing waits any more. A call while one runs joins it.
let flushing = null;
function flush() {
  if (!session()) return Promise.resolve(false);
  if (!flushing) flushing = sendOutbox().finally(() => { flushing = null; });
  return flushing;
}
const WITHOUT_JOB = 'Der Auftrag ist dir nicht mehr zugeteilt: der Rapport ging ohne Auftrag ans Büro.';
let sentWithoutJob = false;  // the service took a report without its job (moved to someone else)
// One report of the outbox to the service, with the photos not yet there.
async function sendItem(item) {
  const files = item.files;
  if (!item.serverId) {
    message('stand', 'Rapport wird gesendet …');
    const made = await call('POST', '/app/rapporte', {
      client_id: item.clientId, payload: item.payload, files: files.map((f) => ({ kind: f.kind, mime: f.mime })),
      nachweis: item.nachweis || undefined,
    });
    item.serverId = made.id;
    if (made.ohne_auftrag) sentWithoutJob = true;
    item.fileIds = made.dateien.map((d) => d.id);
    item.uploaded = made.dateien.map((d) => !!d.angekommen);
    await storeOutbox(outbox);
  }
  for (let i = 0; i < item.fileIds.length; i++) {
    if (item.uploaded[i]) continue;
    message('stand', `Bild ${i + 1} von ${item.fileIds.length} wird gesendet …`);
    const f = files[i];
    await call('PUT', `/app/rapporte/${encodeURIComponent(item.serverId)}/dateien/${encodeURIComponent(item.fileIds[i])}`,
      f.blob || blobOf(f.dataUrl), f.mime);
    item.uploaded[i] = true;
    await storeOutbox(outbox);
  }
}

async function sendOutbox() {
  message('rapport-fehler', '');
  let at = 0;
  try {
    while (at < outbox.length) {
      // another employee's report waits for its writer; only the service knows when that one is blocked
      // (it then takes the report by its proof, under its writer's name)
      if (!mine(outbox[at]) && !outbox[at].nachweis) {
        at += 1;
        continue;
      }
      try {
        await sendItem(outbox[at]);
      } catch (e) {
        if (!mine(outbox[at]) && e.status === 409) {
          at += 1;
          continue;
        }
        // no reception, a lost login or a busy service: later, in the same order
        if (e.offline || !e.status || e.status === 401 || e.status === 429 || e.status >= 500) throw e;
        // refused for what it holds: it stays on the phone with the reason, the others go on
        message('rapport-fehler', e.message);
        at += 1;
        continue;
      }
      outbox.splice(at, 1);
      await storeOutbox(outbox);
      showOutbox();
    }
    message('stand', '');
    return outbox.filter(mine).length === 0;
  } catch (e) {
    message('stand', '');
    if (e.status === 401) {
      loggedOut(e.message);
    } else if (!e.offline) {
      message('rapport-fehler', e.message);
    }
    return false;
  } finally {
    showOutbox();
  }
}

async function send() {
  message('rapport-fehler', '');
  if (!draft.fields.date) return message('rapport-fehler', 'Bitte das Datum angeben.');
  if (!draft.fields.description.trim()) return message('rapport-fehler', 'Bitte beschreiben, welche Arbeit gemacht wurde.');
  $('senden').disabled = true;
  try {
    // into the outbox with everything it carries, then a new report on the form
    const s = session();
    const proof = s && Array.isArray(s.nachweise) ? s.nachweise.shift() : '';
    if (s) localStorage.setItem(SESSION, JSON.stringify(s));
    outbox.push({ clientId: draft.clientId, payload: payloadOf(), files: filesOf(), serverId: '', fileIds: [], uploaded: [],
                  writer: who(s), writerName: s ? s.name : '', nachweis: proof || '' });
    await storeOutbox(outbox);
    if (draft.jobId) {
      const ids = [...reportedJobs(), draft.jobId].slice(-200);
      localStorage.setItem(REPORTED, JSON.stringify([...new Set(ids)]));
    }
    moreProofs();
    await dropDraft();
    draft = newDraft();
    draft.labor.push({ person: s ? s.name : '', hours: '', pause_min: '' });
    $('kunde-suche').value = '';  // the next report starts with the whole list
    renderDraft();
    renderJobs();
    showOutbox();
  } finally {
    $('senden').disabled = false;
  }
  let done = await flush();
  if (done && outbox.filter(mine).length) done = await flush();  // queued while a run was ending
  if (done) {
    message('gesendet-hinweis', sentWithoutJob ? WITHOUT_JOB : '');
    sentWithoutJob = false;
    show('gesendet');
  } else if (sentWithoutJob) {
    message('rapport-fehler', WITHOUT_JOB);
    sentWithoutJob = false;
  }
  if (!done && outbox.filter(mine).length && !$('rapport-fehler').textContent)
    message('stand', 'Kein Empfang: der Rapport bleibt auf dem Handy und wird gesendet, sobald es wieder Empfang hat.');
}

// --- start -----------------------------------------------------------------------------------
// The session ended (a new PIN, a blocked access, expired): the login page says why and what waits.
function loggedOut(why) {
  // what was typed last stays the writer's
  clearTimeout(saveTimer);
  if (draft) storeDraft().catch(() => {});
  localStorage.removeItem(SESSION);
  show('anmeldung');
  const n = outbox.length;
  message('anmelde-fehler', why + (n === 0 ? '' : n === 1 ? ' 1 Rapport wartet.' : ` ${n} Rapporte warten.`));
}

// The lists from the service, in the background: the page works with the last ones meanwhile.
let refreshing = null;
function refreshLists() {
  if (refreshing) return refreshing;
  refreshing = call('GET', '/app/listen', undefined, undefined, 20000).then((fresh) => {
    lists = fresh;
    localStorage.setItem(LISTS, JSON.stringify(lists));
    if (!$('rapport').hidden && draft) {
      fillCustomers();
      renderRows('machines');
      renderJobs();
      showJobLink();
      // the job left this employee's list meanwhile (given to someone else, or reported already): the service
      // decides on receipt, and says so
      if (draft.jobId && !(lists.jobs || []).some((j) => j.id === draft.jobId))
        message('zum-auftrag', 'Der Auftrag steht nicht mehr in deiner Liste – einem anderen zugeteilt oder schon rapportiert.');
    }
  }).catch((e) => {
    if (e.status === 401) loggedOut(e.message);
    // without reception the last lists serve
  }).finally(() => { refreshing = null; });
  return refreshing;
}

async function startReport() {
  try { lists = JSON.parse(localStorage.getItem(LISTS)) || lists; } catch { /* keep */ }
  outbox = await loadOutbox().catch(() => []);
  // reports and a draft of a version that did not know their writers: the one logged in now wrote them
  let adopted = false;
  for (const item of outbox) if (!item.writer) { item.writer = who(); item.writerName = session() ? session().name : ''; adopted = true; }
  if (adopted) await storeOutbox(outbox).catch(() => {});
  const old = await dbDo('readonly', (s) => s.get('aktuell')).catch(() => null);
  if (old) {
    await dbDo('readwrite', (s) => s.delete('aktuell')).catch(() => {});
    if (!(await loadDraft().catch(() => null))) { draft = old; await storeDraft().catch(() => {}); }
  }
  draft = (await loadDraft().catch(() => null)) || newDraft();
  if (draft.serverId) {
    // half sent by an earlier version of this page: it goes on from the outbox
    outbox.unshift({ clientId: draft.clientId, payload: draft.payload, files: filesOf(), serverId: draft.serverId,
                     fileIds: draft.fileIds, uploaded: draft.uploaded });
    await storeOutbox(outbox);
    await dropDraft();
    draft = newDraft();
  }
  if (!draft.labor.length && !draft.serverId) {
    const s = session();
    draft.labor.push({ person: s ? s.name : '', hours: '', pause_min: '' });
  }
  renderDraft();
  show('rapport');
  renderJobs();
  showOutbox();
  refreshLists();
  moreProofs();
  if (outbox.length) flush();
}

function wire() {
  $('anmelde-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    message('anmelde-fehler', '');
    try {
      const code = $('code').value.trim().toUpperCase();
      const s = await call('POST', '/app/anmelden', { code, login: $('login').value, pin: $('pin').value });
      s.code = code;
      localStorage.setItem(SESSION, JSON.stringify(s));
      localStorage.setItem(LAST, JSON.stringify({ code, login: s.login }));
      $('pin').value = '';
      await startReport();
    } catch (err) {
      message('anmelde-fehler', err.message);
    }
  });
  $('abmelden').addEventListener('click', async () => {
    // what was typed stays, the writer's own, for that writer's next login
    clearTimeout(saveTimer);
    await storeDraft().catch(() => {});
    await call('POST', '/app/abmelden', undefined, undefined, 5000).catch(() => {});
    localStorage.removeItem(SESSION);
    draft = null;
    show('anmeldung');
  });
  for (const id of Object.keys(newDraft().fields)) {
    $(id).addEventListener('input', () => { draft.fields[id] = $(id).value; saveSoon(); });
    $(id).addEventListener('change', () => { draft.fields[id] = $(id).value; saveSoon(); });
  }
  $('kunde-suche').addEventListener('input', fillCustomers);
  $('plus-maschine').addEventListener('click', () => {
    draft.machines.push({ machine_id: '', name: '', unit: '', hours: '', qty: '', diesel: '' });
    renderRows('machines');
    saveSoon();
  });
  $('plus-person').addEventListener('click', () => {
    draft.labor.push({ person: '', hours: '', pause_min: '' });
    renderRows('labor');
    saveSoon();
  });
  $('plus-material').addEventListener('click', () => {
    draft.material.push({ text: '', qty: '', unit: '' });
    renderRows('material');
    saveSoon();
  });
  $('foto-wahl').addEventListener('change', async (e) => {
    for (const file of e.target.files) {
      try {
        draft.photos.push(await smaller(file));
      } catch {
        message('rapport-fehler', 'Dieses Bild kann das Handy nicht lesen.');
      }
    }
    e.target.value = '';
    renderPhotos();
    await storeDraft();
  });
  $('rapport-form').addEventListener('submit', (e) => { e.preventDefault(); send(); });
  $('neuer-rapport').addEventListener('click', () => startReport());
  setupSignature();
  // what waits goes when the phone is online again
  $('jetzt-senden').addEventListener('click', () => flush());
  window.addEventListener('online', () => { if (outbox.length) flush(); });
  // the jobs follow the office's plan while the page is open
  const refreshShown = () => { if (session() && !$('rapport').hidden) refreshLists(); };
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') refreshShown(); });
  window.addEventListener('focus', refreshShown);
  setInterval(refreshShown, 180000);
  setInterval(() => { if (outbox.length && navigator.onLine) flush(); }, 30000);
}

wire();
// the page opens also without reception (its files kept on the phone), and installs as an app
if ('serviceWorker' in navigator) navigator.serviceWorker.register('/sw.js').catch(() => {});
if (session()) startReport().catch(() => { localStorage.removeItem(SESSION); show('anmeldung'); });
else loadOutbox().then((o) => { outbox = o; }).catch(() => {}).finally(() => show('anmeldung'));
