#!/usr/bin/env python3
"""Speed of the program on a data file, each figure beside its anchor measured in the same run.

pages.py PROGRAM MAKE_DATA [40|2|offen]  -- prints the table for the 40 MB file, the 2 MB file and
the 40 MB file with half of its 10,000 invoices neither sent nor paid, each ten-year figure held
against its goal; a missed goal is named at the end and the run ends with status 1.
Every figure is the median of 15 requests (starts: of 5 starts). The program serves on the
fixed port 8733, so nothing else may use it meanwhile.
"""
import http.client
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PORT = 8733
RUNS = 15
# every page of the menu, and the years' lists of rentals and invoices
VISITED = ["/", "/kunden", "/maschinen", "/vermietungen", "/rechnungen", "/offerten", "/rapporte", "/qr-meldungen",
           "/jahr", "/mwst", "/fat", "/mitarbeiter", "/einstellungen", "/daten", "/updates", "/info",
           "/vermietungen?alle=1", "/rechnungen?alle=1"]
TERMS = "2026-10-20.4"


def median_ms(samples):
    return statistics.median(samples) * 1000


def request(method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=120)
    headers = {}
    if body is not None:
        headers = {"Content-Type": "application/x-www-form-urlencoded", "Origin": f"http://127.0.0.1:{PORT}"}
    t = time.perf_counter()
    conn.request(method, path, body=body, headers=headers)
    res = conn.getresponse()
    data = res.read()
    d = time.perf_counter() - t
    conn.close()
    return res.status, data, d


def timed_get(path):
    samples, size = [], 0
    for _ in range(RUNS):
        status, data, d = request("GET", path)
        if status != 200:
            raise SystemExit(f"{path}: status {status}")
        samples.append(d)
        size = len(data)
    return median_ms(samples), size


class Program:
    def __init__(self, exe, datafile):
        self.exe = exe
        self.root = tempfile.mkdtemp(prefix="tv3-bench-")
        self.data = os.path.join(self.root, "daten")
        os.makedirs(self.data)
        shutil.copy(datafile, os.path.join(self.data, "daten.json"))
        with open(os.path.join(self.data, "tarvolin-3.json"), "w") as f:
            json.dump({"update_ort": "http://127.0.0.1:9", "agb_datenschutz_version": TERMS,
                       "agb_datenschutz_am": "2026-01-01T00:00:00+01:00"}, f)
        self.env = dict(os.environ, TARVOLIN3_DATEN=self.data, HOME=os.path.join(self.root, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_DATA_HOME=os.path.join(self.root, "share"), TARVOLIN3_CLOUD="http://127.0.0.1:9")
        self.proc = None

    def start(self):
        t = time.perf_counter()
        self.proc = subprocess.Popen([self.exe, "--ohne-browser"], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        while True:
            try:
                status, _, _ = request("GET", "/api/ping")
                if status == 200:
                    return time.perf_counter() - t
            except OSError:
                pass
            if self.proc.poll() is not None:
                raise SystemExit("the program ended at start")
            time.sleep(0.002)

    def rss(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=60)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def anchors(datafile):
    loads = []
    for _ in range(5):
        t = time.perf_counter()
        with open(datafile) as f:
            json.load(f)
        loads.append(time.perf_counter() - t)
    copies = []
    target = datafile + ".kopie"
    for _ in range(5):
        t = time.perf_counter()
        shutil.copyfile(datafile, target)
        fd = os.open(target, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
        copies.append(time.perf_counter() - t)
    os.remove(target)
    return median_ms(loads), median_ms(copies)


def measure(exe, datafile, label, judged):
    size = os.path.getsize(datafile)
    with open(datafile) as f:
        data = json.load(f)
    rental = data["rentals"][len(data["rentals"]) // 2]["id"]
    customer = data["customers"][len(data["customers"]) // 2]["id"]
    invoice = data["invoices"][0]["id"]
    del data
    load_ms, copy_ms = anchors(datafile)

    prog = Program(exe, datafile)
    try:
        starts = []
        for _ in range(4):
            starts.append(prog.start())
            prog.stop()
        starts.append(prog.start())
        start_ms = median_ms(starts)
        rss = prog.rss()
        ping_ms, _ = timed_get("/api/ping")
        rows = []

        def mib_s(ms, nbytes):
            return nbytes / (1024 * 1024) / (ms / 1000)

        rows.append(("start to first /api/ping", f"{start_ms:.0f} ms", f"json.load {load_ms:.0f} ms",
                     f"{start_ms / load_ms:.2f} ×", "≤ 0.5 ×", start_ms / load_ms <= 0.5))
        for name, path, goal in [("/ overview", "/", "ping"),
                                 ("/kunden", "/kunden", "mib"),
                                 ("/vermietungen (all)", "/vermietungen", "mib"),
                                 ("/rechnungen", "/rechnungen", "mib"),
                                 ("rental editor", f"/vermietungen/bearbeiten?id={rental}", "ping"),
                                 ("invoice creation page", f"/rechnungen/neu?kunde={customer}", "ping")]:
            ms, nbytes = timed_get(path)
            if goal == "ping":
                most = 20 if path == "/" else 40
                rows.append((name, f"{ms:.1f} ms", f"ping {ping_ms:.2f} ms", f"{ms / ping_ms:.0f} × ping", f"≤ {most} ×",
                             ms / ping_ms <= most))
            else:
                rows.append((name, f"{ms:.1f} ms", f"{nbytes / 1024:.0f} KiB", f"{mib_s(ms, nbytes):.1f} MiB/s",
                             "≥ 50 MiB/s", mib_s(ms, nbytes) >= 50))
        saves = []
        for i in range(RUNS):
            status, _, d = request("POST", "/rechnungen/bezahlt", f"id={invoice}&v={i % 2}")
            if status not in (200, 303):
                raise SystemExit(f"save: status {status}")
            saves.append(d)
        save_ms = median_ms(saves)
        # the change's entry in the journal is written and synced with it
        rows.append(("save after one small change", f"{save_ms:.0f} ms", f"cp + fsync {copy_ms:.0f} ms",
                     f"{save_ms / copy_ms:.2f} ×", "≤ 1.2 ×", save_ms / copy_ms <= 1.2))
        rows.append(("memory after start", f"{rss / 2**20:.0f} MiB", f"file {size / 2**20:.1f} MiB",
                     f"{rss / size:.2f} ×", "≤ 2 ×", rss / size <= 2))
        # every page of the menu and the biggest lists once more, then a moment's rest
        for path in VISITED:
            timed_get(path)
        time.sleep(1.5)
        rss_pages = prog.rss()
        rows.append(("memory after every page", f"{rss_pages / 2**20:.0f} MiB", f"file {size / 2**20:.1f} MiB",
                     f"{rss_pages / size:.2f} ×", "≤ 2 ×", rss_pages / size <= 2))
    finally:
        prog.stop()
        prog.remove()

    print(f"\n{label}: {size / 2**20:.1f} MiB")
    widths = [30, 12, 22, 16, 12, 4]
    head = ("what", "figure", "anchor", "ratio", "goal", "held")
    print("  ".join(h.ljust(w) for h, w in zip(head, widths)))
    for r in rows:
        held = ("yes" if r[5] else "NO") if judged else "–"
        print("  ".join(str(c).ljust(w) for c, w in zip(r[:5] + (held,), widths)))
    return [f"{label}: {r[0]} {r[3]} (goal {r[4]})" for r in rows if judged and not r[5]]


def main():
    exe, make_data = sys.argv[1], sys.argv[2]
    only = sys.argv[3:]  # "40" or "2" for one of the two files
    work = tempfile.mkdtemp(prefix="tv3-bench-data-")
    missed = []
    try:
        for label, divisor, name in [("generated file, ten years", 1, "40"), ("realistic file", 20, "2"),
                                     ("ten years, half the invoices open and unsent", 1, "offen")]:
            if only and name not in only:
                continue
            folder = os.path.join(work, name)
            extra = ["offen"] if name == "offen" else []
            subprocess.run([make_data, folder, str(divisor)] + extra, check=True)
            # the goals are the ten-year files'; the small file's figures are shown beside them
            missed += measure(exe, os.path.join(folder, "daten.json"), label, name != "2")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if missed:
        print("\ngoals missed:\n  " + "\n  ".join(missed))
        sys.exit(1)


if __name__ == "__main__":
    main()
