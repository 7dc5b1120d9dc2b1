// The same steps through the same forms on the Linux and on the Windows program (under Wine):
// first run, a customer with an umlaut, a rental, an invoice, its PDF (qpdf and a QR decoder),
// the bank's ZIP of its payment read and booked, "Programm beenden". Both data files must then say the same, apart from the moments of saving.
// Usage: node tests/e2e/tools/same_steps.mjs LINUX_PROGRAM WINDOWS_PROGRAM  (Wine's prefix set up by the caller)
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBrowser, firstRun, addCustomer, decodeQR, BILL_SENDER } from "../harness.mjs";

const [linuxBin, windowsBin] = process.argv.slice(2);

async function start(kind, root) {
  // a data folder with an umlaut in its name, as a user's may have
  const dataDir = join(root, "Daten Müller");
  mkdirSync(dataDir, { recursive: true });
  // nothing leaves this machine: update check and cloud point at a closed local port
  writeFileSync(join(dataDir, "tarvolin-3.json"), JSON.stringify({ update_ort: "http://127.0.0.1:9" }, null, 2) + "\n");
  const env = { ...process.env, TARVOLIN3_CLOUD: "http://127.0.0.1:9" };
  let proc;
  if (kind === "windows") {
    env.TARVOLIN3_DATEN = "Z:" + dataDir.replaceAll("/", "\\");
    proc = spawn("wine", [windowsBin, "--ohne-browser"], { env, stdio: "ignore" });
  } else {
    Object.assign(env, { TARVOLIN3_DATEN: dataDir, HOME: join(root, "home"), XDG_CONFIG_HOME: join(root, "config"),
                         XDG_DATA_HOME: join(root, "share") });
    proc = spawn(linuxBin, ["--ohne-browser"], { env, stdio: "ignore" });
  }
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  const log = join(dataDir, "protokoll.txt");
  let url = "";
  for (let i = 0; i < 600 && !url; i++) {
    await new Promise((r) => setTimeout(r, 100));
    const m = existsSync(log) && readFileSync(log, "utf8").match(/Oberfläche: (\S+)/);
    if (m) url = m[1];
  }
  if (!url) throw new Error(kind + " program did not start: " + (existsSync(log) ? readFileSync(log, "utf8") : "no log"));
  const ping = await (await fetch(url + "api/ping")).json();
  assert.deepEqual(ping, { app: "Tarvolin 3", version: ping.version });
  return { url, dataDir, proc, exited };
}

async function steps(kind, root, browser) {
  const prog = await start(kind, root);
  const page = await browser.newPage();
  page.on("dialog", (d) => d.accept());
  try {
    await firstRun(page, prog.url, BILL_SENDER);
    await addCustomer(page, prog.url, "Kühn", { first: "Anna", street: "Dorfstrasse 5", zip: "3000", city: "Bern" });

    await page.goto(prog.url + "vermietungen/bearbeiten?kunde=1", { waitUntil: "load" });
    const row = page.locator("#pos tbody tr.posrow").first();
    await row.getByLabel("Art").selectOption("service");
    await row.getByLabel("Datum").fill("2026-03-02");
    await row.getByLabel("Text").fill("Pflügen");
    await row.getByLabel("Menge").fill("3");
    await row.getByLabel("Ansatz").fill("123.45");
    await page.getByRole("button", { name: "Speichern und Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/neu\?kunde=1/, { waitUntil: "load" });
    await page.getByRole("button", { name: "Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/);

    const href = await page.getByRole("link", { name: "PDF" }).getAttribute("href");
    const res = await page.request.get(new URL(href, page.url()).toString());
    assert.equal(res.status(), 200, kind + ": PDF");
    const work = join(root, "pdf");
    mkdirSync(work);
    const pdf = join(work, "rechnung.pdf");
    writeFileSync(pdf, await res.body());
    execFileSync("qpdf", ["--check", pdf], { stdio: "pipe" });
    const lines = decodeQR(await res.body(), work).split("\n");
    assert.deepEqual(lines.slice(0, 6), ["SPC", "0200", "1", "CH4431999123000889012", "S", "Hof Sonnegg"], kind + ": QR bill");
    assert.equal(lines[18], "370.35", kind + ": amount");
    assert.deepEqual(lines.slice(20, 27), ["S", "Anna Kühn", "Dorfstrasse 5", "", "3000", "Bern", "CH"], kind + ": debtor");
    assert.equal(lines[27], "QRR");

    // the bank's notice of the payment, in a ZIP as banks send it: read, booked, the invoice paid
    const xml = join(work, "camt054.xml");
    writeFileSync(xml, `<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.054.001.08"><BkToCstmrDbtCdtNtfctn>
<GrpHdr><MsgId>GLEICH-1</MsgId><CreDtTm>2026-03-20T18:00:00</CreDtTm></GrpHdr>
<Ntfctn><Id>GLEICH-1-1</Id><Ntry><Amt Ccy="CHF">370.35</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts>
<BookgDt><Dt>2026-03-20</Dt></BookgDt><AcctSvcrRef>GLEICH-0001</AcctSvcrRef><NtryDtls><TxDtls>
<Amt Ccy="CHF">370.35</Amt><RmtInf><Strd><CdtrRefInf><Ref>${lines[28]}</Ref></CdtrRefInf></Strd></RmtInf>
</TxDtls></NtryDtls></Ntry></Ntfctn></BkToCstmrDbtCdtNtfctn></Document>
`);
    const zip = join(work, "zahlungen.zip");
    execFileSync("python3", ["-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED).write(sys.argv[2], 'camt054.xml')", zip, xml]);
    await page.goto(prog.url + "zahlungen");
    await page.getByLabel("Datei der Bank").setInputFiles(zip);
    await page.getByRole("button", { name: "Einlesen" }).click();
    await page.locator("#zahlungen .badge", { hasText: "passt" }).waitFor();
    await page.getByRole("button", { name: "Angekreuzte Zahlungen buchen" }).click();
    await page.waitForURL(/\/rechnungen\?ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "1 Zahlung gebucht, 1 Rechnung jetzt bezahlt.", kind + ": payment");

    await page.getByRole("button", { name: "Programm beenden" }).click();
    await page.getByText("Tarvolin ist beendet").waitFor();
    const code = await Promise.race([prog.exited, new Promise((r) => setTimeout(() => r("läuft noch"), 30000))]);
    assert.equal(code, 0, kind + ": program ended after \"Programm beenden\"");
    const log = readFileSync(join(prog.dataDir, "protokoll.txt"), "utf8");
    assert.match(log, /Tarvolin beendet\r?\n$/, kind + ": log ends with the orderly stop");
    return readFileSync(join(prog.dataDir, "daten.json"), "utf8");
  } finally {
    await page.close();
    if (prog.proc.exitCode === null) prog.proc.kill();
  }
}

// the moments of saving differ from run to run, and with them the journal's chain of hashes over
// its entries (each entry names its moment); everything else must not, the document's hash too
const comparable = (text) =>
  text
    .replace(/"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d)?"/g, '"<Zeitpunkt>"')
    .replace(/\\"zeit\\":\\"[^"\\]*\\"/g, '\\"zeit\\":\\"<Zeitpunkt>\\"')
    .replace(/\\"(hash|vorgaenger)\\":\\"[0-9a-f]{64}\\"/g, '\\"$1\\":\\"<Kette>\\"');

const root = mkdtempSync(join(tmpdir(), "tv3-gleiche-schritte-"));
const { browser } = await startBrowser();
try {
  const today = () => new Date().toISOString().slice(0, 10);
  let linux, windows;
  // both runs on the same day, so that invoice and due dates agree
  for (let attempt = 0; attempt < 2; attempt++) {
    rmSync(join(root, "linux"), { recursive: true, force: true });
    rmSync(join(root, "windows"), { recursive: true, force: true });
    const day = today();
    linux = await steps("linux", join(root, "linux"), browser);
    windows = await steps("windows", join(root, "windows"), browser);
    if (today() === day) break;
  }
  if (comparable(linux) !== comparable(windows)) {
    writeFileSync(join(tmpdir(), "daten-linux.json"), linux);
    writeFileSync(join(tmpdir(), "daten-windows.json"), windows);
    throw new Error("the data files differ: see " + join(tmpdir(), "daten-linux.json") + " and daten-windows.json");
  }
  console.log("same steps: Linux and Windows wrote the same data file (" + linux.length + " bytes)");
} finally {
  await browser.close();
  rmSync(root, { recursive: true, force: true });
}
