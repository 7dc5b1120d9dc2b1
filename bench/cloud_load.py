#!/usr/bin/env python3
"""The cloud service under the loads strangers and busy days bring, through nginx; called by
bench/cloud with the front's address, a business (secret, code, an employee's session) and the
instances' process ids. Prints one row per figure:

  four form bombs   another client's static file answered within 1 s while four anonymous
                    7.9 MiB form posts are in flight
  login flood       80 logins with unknown codes from 8 addresses: no 503, an employee's list
                    within 2 s meanwhile
  upload bursts     five bursts of 24 parallel 15 MiB photos: each instance's memory at rest
                    afterwards at most twice its memory after start
"""
import http.client
import json
import sys
import threading
import time

host, port = sys.argv[1], int(sys.argv[2])
secret, code, token = sys.argv[3], sys.argv[4], sys.argv[5]
pids = [int(p) for p in sys.argv[6].split(",")]
start_rss = [int(v) for v in sys.argv[7].split(",")]


def request(method, path, body=None, headers=None, source="127.0.0.1", timeout=120):
    c = http.client.HTTPConnection(host, port, timeout=timeout, source_address=(source, 0))
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        return r.status, data
    finally:
        c.close()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def timed(fn):
    t = time.monotonic()
    out = fn()
    return time.monotonic() - t, out


def while_running(load, probe):
    """Runs the load threads and probes again and again until they end; the slowest probe."""
    threads = [threading.Thread(target=f) for f in load]
    for t in threads:
        t.start()
    slowest, probes = 0.0, 0
    while any(t.is_alive() for t in threads):
        took, _ = timed(probe)
        slowest = max(slowest, took)
        probes += 1
        time.sleep(0.05)
    for t in threads:
        t.join()
    return slowest, probes


rows = []

# four form bombs
bomb = b"&a" * (int(7.9 * 1024 * 1024) // 2)
bomb_status = []
slowest, probes = while_running(
    [lambda: bomb_status.append(request("PUT", "/api/admin/lists", bomb,
                                        {"Content-Type": "application/x-www-form-urlencoded"})[0])] * 4,
    lambda: request("GET", "/app.js"))
rows.append(("four form bombs", f"app.js slowest {slowest * 1000:.0f} ms over {probes}",
             "< 1000 ms", f"bombs answered {sorted(bomb_status)}"))

# login flood
flood_status = []
lock = threading.Lock()


def one_login(i):
    s, _ = request("POST", "/app/anmelden", json.dumps({"code": "XXXXXX", "login": "hans", "pin": "0000"}),
                   {"Content-Type": "application/json"}, source=f"127.0.0.{2 + i % 8}")
    with lock:
        flood_status.append(s)


slowest, probes = while_running(
    [lambda i=i: one_login(i) for i in range(80)],
    lambda: request("GET", "/app/listen", headers={"Authorization": "Bearer " + token}))
rows.append(("login flood", f"list slowest {slowest * 1000:.0f} ms over {probes}", "< 2000 ms, no 503",
             f"503: {flood_status.count(503)}, {len(flood_status)} answered"))

# upload bursts
photo = b"\xff\xd8\xff\xe0" + b"x" * (15 * 1024 * 1024 - 4)
auth = {"Authorization": "Bearer " + token}
for burst in range(5):
    targets = []
    for r in range(6):
        s, data = request("POST", "/app/rapporte",
                          json.dumps({"client_id": f"burst-{burst}-{r}", "payload": {"datum": "2026-06-01"},
                                      "files": [{"kind": "photo", "mime": "image/jpeg"}] * 4}),
                          {**auth, "Content-Type": "application/json"})
        made = json.loads(data)
        targets += [(made["id"], f["id"]) for f in made["dateien"]]
    status = []
    threads = [threading.Thread(target=lambda rid=rid, fid=fid: status.append(
        request("PUT", f"/app/rapporte/{rid}/dateien/{fid}", photo, {**auth, "Content-Type": "image/jpeg"})[0]))
        for rid, fid in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for rid in {rid for rid, _ in targets}:
        request("POST", f"/api/admin/rapports/{rid}/done", headers={"Authorization": "Bearer " + secret})
    if status.count(200) != len(status):
        rows.append((f"burst {burst + 1}", f"{status.count(200)} of {len(status)} stored", "all", "!"))
time.sleep(3)
rest = [rss_kib(p) for p in pids]
ratios = [r / s for r, s in zip(rest, start_rss)]
rows.append(("upload bursts (5 x 24 x 15 MiB)",
             "MiB at rest " + ", ".join(f"{r / 1024:.0f}" for r in rest) + " after start " +
             ", ".join(f"{s / 1024:.0f}" for s in start_rss),
             "<= 2 x", " ".join(f"{x:.2f} x" for x in ratios)))

for name, figure, goal, note in rows:
    print(f"{name:32} {figure:44} {goal:18} {note}")
