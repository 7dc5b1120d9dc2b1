#!/usr/bin/env python3
"""The encrypted cloud copy, each figure beside its anchor measured in the same run.

copy.py PROGRAM MAKE_DATA SERVICE_URL SERVICE_PIDS WORK  (started by bench/copy, which runs the service)

1. The ten-year file (40 MB) and ten years of archived documents: the program's time to pack and
   seal a copy (from its log, median of 3 copies) against `gzip -1` of the same bytes.
2. The overview and the customer list while the first copy goes up, against /api/ping at rest.
3. The service's memory (both instances together) during ten parallel uploads of 100 MB through
   nginx, against its memory at rest.
"""
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pages import Program, request, timed_get, median_ms, PORT  # noqa: E402

DOCS_PER_YEAR = 1000
DOC_BYTES = 12 * 1024


def archive(folder):
    """Ten years of issued invoices as the archive keeps them: PDFs of some 12 KB, mostly deflated streams."""
    paths = []
    for year in range(2016, 2026):
        d = os.path.join(folder, "Archiv", str(year))
        os.makedirs(d, exist_ok=True)
        for n in range(1, DOCS_PER_YEAR + 1):
            p = os.path.join(d, f"Rechnung_{year}-{n:04d}_Kunde.pdf")
            with open(p, "wb") as f:
                f.write(b"%PDF-1.4\n% Rechnung " + str(n).encode() + b"\n" + os.urandom(DOC_BYTES - 200) + b"\n%%EOF\n")
            paths.append(p)
    return paths


def gzip_ms(paths):
    runs = []
    for _ in range(3):
        t = time.perf_counter()
        p = subprocess.Popen(["gzip", "-1", "-c"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        for path in paths:
            with open(path, "rb") as f:
                p.stdin.write(f.read())
        p.stdin.close()
        p.wait()
        runs.append(time.perf_counter() - t)
    return median_ms(runs)


def post(path, fields):
    body = urllib.parse.urlencode(fields)
    c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=600)
    c.request("POST", path, body, {"Content-Type": "application/x-www-form-urlencoded",
                                   "Origin": f"http://127.0.0.1:{PORT}"})
    r = c.getresponse()
    data = r.read().decode("utf-8", "replace")
    c.close()
    return r.status, data, r.getheader("Location") or ""


def copies_logged(log):
    with open(log, encoding="utf-8") as f:
        return [tuple(int(x) for x in m) for m in
                re.findall(r"Cloud-Sicherung gesendet: (\d+) KB, gepackt in (\d+) ms, verschlüsselt in (\d+) ms, übertragen in (\d+) ms", f.read())]


def rss_of(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1]) * 1024
    return total


def uploads(service, pids):
    url = urllib.parse.urlparse(service)
    secrets = []
    for i in range(10):
        c = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
        c.request("POST", "/api/register", json.dumps({"version": "3.8.1", "kennung": f"bench-copy-{i:012d}", "name": f"Hof {i}"}),
                  {"Content-Type": "application/json"})
        secrets.append(json.loads(c.getresponse().read())["secret"])
        c.close()
    time.sleep(1)
    rest = rss_of(pids)
    body = os.urandom(100 * 1000 * 1000)
    peak = [rest]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_of(pids))
            time.sleep(0.02)

    statuses = []

    def one(secret):
        c = http.client.HTTPConnection(url.hostname, url.port, timeout=600)
        c.request("PUT", "/api/admin/sicherungen", body, {"Authorization": "Bearer " + secret,
                                                           "Content-Type": "application/octet-stream"})
        r = c.getresponse()
        r.read()
        statuses.append(r.status)
        c.close()

    sampler = threading.Thread(target=sample)
    sampler.start()
    t = time.perf_counter()
    threads = [threading.Thread(target=one, args=(s,)) for s in secrets]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    took = time.perf_counter() - t
    done.set()
    sampler.join()
    if statuses != [201] * 10:
        raise SystemExit(f"uploads answered {statuses}")
    return rest, peak[0], took


def main():
    exe, make_data, service, pids, work = sys.argv[1:6]
    pids = [int(p) for p in pids.split(",")]
    folder = os.path.join(work, "daten-40")
    subprocess.run([make_data, folder, "1"], check=True)
    datafile = os.path.join(folder, "daten.json")
    prog = Program(exe, datafile)
    prog.env["TARVOLIN3_CLOUD"] = service
    docs = archive(prog.data)
    gz_ms = gzip_ms([datafile] + docs)
    rows = []
    try:
        prog.start()
        ping_ms, _ = timed_get("/api/ping")
        log = os.path.join(prog.data, "protokoll.txt")
        # linked to the service a moment after the start
        for _ in range(100):
            if "Bei der Tarvolin Cloud angemeldet" in open(log, encoding="utf-8").read():
                break
            time.sleep(0.1)
        status, page, _ = post("/einstellungen/cloud-sicherung", {"schritt": "einschalten"})
        code = "".join(re.search(r'id="wiederherstellungscode"><span>([^<]*)</span><span>([^<]*)</span>', page).groups())
        status, _, where = post("/einstellungen/cloud-sicherung", {"schritt": "bestaetigen", "letzte_gruppe": code[-4:]})
        if "ok=" not in where:
            raise SystemExit("the copy was not switched on: " + where)
        # the first copy goes up by itself now: the pages meanwhile
        overview, customers = [], []
        while len(copies_logged(log)) < 1:
            ms, _ = timed_get("/")
            overview.append(ms)
            ms, size = timed_get("/kunden")
            customers.append((ms, size))
        for _ in range(2):
            status, _, where = post("/einstellungen/cloud-sicherung/jetzt", {})
            if "ok=" not in where:
                raise SystemExit("Jetzt sichern: " + urllib.parse.unquote(where))
        logged = copies_logged(log)
        pack_ms = statistics.median(c[1] + c[2] for c in logged)
        rows.append(("pack + seal, 40 MB file + archive", f"{pack_ms:.0f} ms", f"gzip -1 {gz_ms:.0f} ms",
                     f"{pack_ms / gz_ms:.2f} ×", "≤ 1.5 ×"))
        rows.append(("  of it: sealing", f"{statistics.median(c[2] for c in logged):.0f} ms",
                     f"{logged[-1][0] / 1024:.0f} MiB sealed", "", ""))
        if overview:
            o = statistics.median(overview)
            rows.append((f"overview during the copy ({len(overview)}×)", f"{o:.1f} ms", f"ping {ping_ms:.2f} ms",
                         f"{o / ping_ms:.0f} × ping", "≤ 40 ×"))
            k = statistics.median(ms for ms, _ in customers)
            nbytes = customers[0][1]
            rows.append(("/kunden during the copy", f"{k:.1f} ms", f"{nbytes / 1024:.0f} KiB",
                         f"{nbytes / 2**20 / (k / 1000):.1f} MiB/s", "≥ 50 MiB/s"))
    finally:
        prog.stop()
        prog.remove()
    rest, peak, took = uploads(service, pids)
    rows.append(("service, 10 × 100 MB uploads", f"{peak / 2**20:.0f} MiB", f"at rest {rest / 2**20:.0f} MiB",
                 f"{peak / rest:.2f} ×", "< 2 ×"))
    rows.append(("  their time together", f"{took:.1f} s", "", "", ""))
    widths = [36, 12, 22, 14, 10]
    head = ("what", "figure", "anchor", "ratio", "goal")
    print("\nthe encrypted cloud copy")
    print("  ".join(h.ljust(w) for h, w in zip(head, widths)))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))


if __name__ == "__main__":
    main()
