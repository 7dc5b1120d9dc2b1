// Starts the program on a fresh data folder and drives Debian's Chromium with Playwright.
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

const here = new URL(".", import.meta.url).pathname;
export const BIN = resolve(here, process.env.TARVOLIN_BIN || "../../build-test/tarvolin");
export const SHOTS = resolve(here, "screenshots");

// The flags this machine's closed network needs: no background connections at all.
const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// With `root` the program starts again on the folders of an earlier run (stopped with keep).
// With `cloud` the program links to that cloud service instead of a closed port.
export async function startProgram({ root, cloud } = {}) {
  root = root || mkdtempSync(join(tmpdir(), "tv3-e2e-"));
  const dataDir = join(root, "daten");
  // with TARVOLIN_WINDOWS_EXE the Windows program runs under Wine (its prefix set by the caller)
  const windowsExe = process.env.TARVOLIN_WINDOWS_EXE;
  const env = { ...process.env, TARVOLIN3_DATEN: dataDir, HOME: join(root, "home"), XDG_CONFIG_HOME: join(root, "config"),
                XDG_DATA_HOME: join(root, "share"),
                // nothing leaves this machine: the cloud address points at a closed local port
                TARVOLIN3_CLOUD: cloud || "http://127.0.0.1:9" };
  if (windowsExe) {
    Object.assign(env, { TARVOLIN3_DATEN: "Z:" + dataDir.replaceAll("/", "\\"), HOME: process.env.HOME,
                         XDG_CONFIG_HOME: process.env.XDG_CONFIG_HOME, XDG_DATA_HOME: process.env.XDG_DATA_HOME });
    for (const k of ["XDG_CONFIG_HOME", "XDG_DATA_HOME"]) if (env[k] === undefined) delete env[k];
  }
  // nor does the update check: this computer's settings point it at a closed local port
  const local = join(dataDir, "tarvolin-3.json");
  if (!existsSync(local)) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(local, JSON.stringify({ update_ort: "http://127.0.0.1:9" }, null, 2) + "\n");
  }
  const proc = windowsExe ? spawn("wine", [windowsExe, "--ohne-browser"], { env, stdio: "ignore" })
                          : spawn(BIN, ["--ohne-browser"], { env, stdio: "ignore" });
  const log = join(dataDir, "protokoll.txt");
  const before = existsSync(log) ? readFileSync(log, "utf8").length : 0;
  let url = "";
  for (let i = 0; i < (windowsExe ? 1200 : 200) && !url; i++) {
    await new Promise((r) => setTimeout(r, 50));
    if (existsSync(log)) {
      const m = readFileSync(log, "utf8").slice(before).match(/Oberfläche: (\S+)/);
      if (m) url = m[1];
    }
  }
  if (!url) throw new Error("program did not start: " + (existsSync(log) ? readFileSync(log, "utf8") : "no log"));
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  return {
    url, root, dataDir, proc, exited,
    async stop({ keep = false } = {}) {
      if (proc.exitCode === null) {
        // Windows has no stop signal: the program ends as its own "Programm beenden" ends it
        if (windowsExe) await fetch(url + "beenden", { method: "POST", headers: { Origin: new URL(url).origin } }).catch(() => {});
        else proc.kill("SIGTERM");
      }
      await exited;
      if (!keep) rmSync(root, { recursive: true, force: true });
    },
  };
}

// The consent and welcome pages of a new user, ending on the overview; `sender` may add the
// postcode, place and IBAN that an invoice's payment part needs.
export async function firstRun(page, url, sender = {}) {
  await page.goto(url);
  await page.getByLabel("Ich habe die AGB gelesen und akzeptiere sie.").check();
  await page.getByLabel("Ich habe die Datenschutzerklärung gelesen.").check();
  await page.getByRole("button", { name: "Akzeptieren und weiter" }).click();
  await page.getByLabel("Betrieb / Firma (optional)").fill("Hof Sonnegg");
  if (sender.zip) await page.getByLabel("PLZ").fill(sender.zip);
  if (sender.city) await page.getByLabel("Ort").fill(sender.city);
  if (sender.iban) await page.getByLabel(/IBAN/).fill(sender.iban);
  await page.getByRole("button", { name: "Los geht's" }).click();
  await page.waitForURL((u) => u.pathname === "/");
}

// The sender of the document tests: a QR-IBAN and an address.
export const BILL_SENDER = { zip: "3454", city: "Sumiswald", iban: "CH44 3199 9123 0008 8901 2" };

// The QR code on page 1 or 2 of a PDF as a banking app reads it ("" when there is none).
export function decodeQR(pdf, work) {
  const file = join(work, "doc.pdf");
  writeFileSync(file, pdf);
  execFileSync("pdftoppm", ["-r", "300", "-png", "-f", "1", "-l", "2", file, join(work, "p")]);
  for (const page of ["p-1.png", "p-2.png"]) {
    try {
      const out = execFileSync("ZXingReader", ["-bytes", "-format", "QRCode", join(work, page)]);
      if (out.length) return out.toString("utf8");
    } catch { /* no such page */ }
  }
  return "";
}

// The cloud service as it runs: two instances on a PostgreSQL cluster of their own, behind nginx
// with the project's configuration (scripts/cloud-front); all made and removed together.
export const CLOUD_BIN = resolve(here, process.env.TARVOLIN_CLOUD_BIN || "../../build-test/tarvolin-cloud");
async function freePort() {
  return new Promise((res) => {
    const srv = createServer().listen(0, "127.0.0.1", () => {
      const p = srv.address().port;
      srv.close(() => res(p));
    });
  });
}
async function answers(url) {
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch(url + "/api/health")).ok) return true;
    } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}
export async function startCloud() {
  const root = mkdtempSync(join(tmpdir(), "tv3-cloud-"));
  chmodSync(root, 0o755);  // the cluster's owner (not root) must reach its folder
  const pg = join(root, "pg");
  const conninfo = execFileSync(resolve(here, "../../scripts/pg-cluster"), ["start", pg], {
    env: { ...process.env, PG_FSYNC: "off" },
  }).toString().trim();
  const instances = [];
  for (let i = 0; i < 2; i++) {
    const port = await freePort();
    const proc = spawn(CLOUD_BIN, [], {
      env: { ...process.env, TARVOLIN_CLOUD_DB: conninfo, TARVOLIN_CLOUD_ADRESSE: `127.0.0.1:${port}`,
             TARVOLIN_CLOUD_PROXY: "127.0.0.1" },
      stdio: ["ignore", "ignore", "inherit"],
    });
    instances.push({ port, proc, exited: new Promise((r) => proc.on("exit", (code) => r(code))) });
    await answers(`http://127.0.0.1:${port}`);
  }
  const front = join(root, "nginx");
  const port = await freePort();
  execFileSync(resolve(here, "../../scripts/cloud-front"),
    ["start", front, String(port), ...instances.map((i) => `127.0.0.1:${i.port}`)], { stdio: ["ignore", "ignore", "inherit"] });
  const url = `http://127.0.0.1:${port}`;
  await answers(url);
  return {
    url, conninfo, instances,
    async stop() {
      execFileSync(resolve(here, "../../scripts/cloud-front"), ["stop", front]);
      for (const i of instances) {
        if (i.proc.exitCode === null) i.proc.kill("SIGTERM");
        await i.exited;
      }
      execFileSync(resolve(here, "../../scripts/pg-cluster"), ["stop", pg]);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Tries `fn` every 200 ms until it gives something true, and gives that.
export async function until(what, fn, tries = 100) {
  for (let i = 0; i < tries; i++) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error("gave up waiting for " + what);
}

// A login on the phone's page (which is open), up to its report form; an empty code or user name keeps
// what the form holds.
export async function phoneLogin(phone, code, user, pin) {
  if (code) await phone.getByLabel("Betriebs-Code").fill(code);
  if (user) await phone.getByLabel("Benutzername").fill(user);
  await phone.getByLabel("PIN").fill(pin);
  await phone.getByRole("button", { name: "Anmelden" }).click();
  await phone.locator("#rapport:not([hidden])").waitFor();
}

// A second browser for the phones (the service worker and the phone's storage need their own).
export function startPhoneBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
}

export async function startBrowser() {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  return { browser, page };
}

export async function shot(page, name, fullPage = true) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name + ".png"), fullPage });
}

// A customer made through the customer form: a last name, and what `more` adds.
export async function addCustomer(page, url, last, more = {}) {
  await page.goto(url + "kunden/bearbeiten");
  if (more.first) await page.getByLabel("Vorname").fill(more.first);
  await page.getByLabel("Nachname").fill(last);
  if (more.street) await page.getByLabel("Strasse und Nr.").fill(more.street);
  if (more.zip) await page.getByLabel("PLZ").fill(more.zip);
  if (more.city) await page.getByLabel("Ort").fill(more.city);
  await page.getByRole("button", { name: "Speichern" }).click();
  await page.waitForURL(/ok=/);
}

// A machine made through the machine form; the fields not given keep the form's defaults.
export async function addMachine(page, url, name, unit, rate, min, vat) {
  await page.goto(url + "maschinen/bearbeiten");
  await page.getByLabel("Bezeichnung", { exact: true }).fill(name);
  if (unit !== undefined) await page.getByLabel("Einheit", { exact: true }).fill(unit);
  if (rate !== undefined) await page.getByLabel("Tarif CHF pro Einheit").fill(rate);
  if (min !== undefined) await page.getByLabel("Mindestmiete CHF").fill(min);
  if (vat) await page.getByLabel("MWST-Satz", { exact: true }).selectOption(vat);
  await page.getByRole("button", { name: "Speichern" }).click();
  await page.waitForURL(/ok=/);
}

// The business code the employees' page shows once the program has registered with the cloud
// (by itself, at once after the first run and a few seconds after a start).
export function businessCode(page, url, tries = 100) {
  return until("the business code", async () => {
    await page.goto(url + "mitarbeiter");
    const c = page.locator(".big-code");
    return (await c.count()) ? (await c.innerText()).trim() : "";
  }, tries);
}

// An employee with a phone login made on the employees' page (which is open).
export async function addEmployee(page, name, login, pin) {
  const form = page.locator("form", { has: page.getByRole("button", { name: "Mitarbeiter anlegen" }) });
  await form.getByLabel("Name", { exact: true }).fill(name);
  await form.getByLabel("Benutzername").fill(login);
  await form.getByLabel("PIN (4–12 Ziffern)").fill(pin);
  await form.getByRole("button", { name: "Mitarbeiter anlegen" }).click();
  await page.waitForURL(/ok=/);
}

// A camt.054 file of the bank with QR-referenced credits ({ amount: "80.00", ref }), booked on 1.12.2026.
export function camt054(credits) {
  const entries = credits.map((c, i) => `
      <Ntry>
        <Amt Ccy="CHF">${c.amount}</Amt>
        <CdtDbtInd>CRDT</CdtDbtInd>
        <Sts>BOOK</Sts>
        <BookgDt><Dt>2026-12-01</Dt></BookgDt>
        <ValDt><Dt>2026-12-01</Dt></ValDt>
        <AcctSvcrRef>E2E-${i + 1}</AcctSvcrRef>
        <NtryDtls><TxDtls>
          <Amt Ccy="CHF">${c.amount}</Amt>
          <CdtDbtInd>CRDT</CdtDbtInd>
          <RmtInf><Strd><CdtrRefInf><Tp><CdOrPrtry><Prtry>QRR</Prtry></CdOrPrtry></Tp><Ref>${c.ref}</Ref></CdtrRefInf></Strd></RmtInf>
        </TxDtls></NtryDtls>
      </Ntry>`).join("");
  return `<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.054.001.08">
  <BkToCstmrDbtCdtNtfctn>
    <GrpHdr><MsgId>E2E</MsgId><CreDtTm>2026-12-01T18:00:00</CreDtTm></GrpHdr>
    <Ntfctn>
      <Id>E2E-1</Id>
      <Acct><Id><IBAN>CH4431999123000889012</IBAN></Id></Acct>${entries}
    </Ntfctn>
  </BkToCstmrDbtCdtNtfctn>
</Document>
`;
}
