// Starts the program on a fresh data folder and drives Debian's Chromium with Playwright.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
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
export async function startProgram({ root } = {}) {
  root = root || mkdtempSync(join(tmpdir(), "tv3-e2e-"));
  const dataDir = join(root, "daten");
  const env = { ...process.env, TARVOLIN3_DATEN: dataDir, HOME: join(root, "home"), XDG_CONFIG_HOME: join(root, "config"),
                XDG_DATA_HOME: join(root, "share"),
                // nothing leaves this machine: the cloud address points at a closed local port
                TARVOLIN3_CLOUD: "http://127.0.0.1:9" };
  // nor does the update check: this computer's settings point it at a closed local port
  const local = join(dataDir, "tarvolin-3.json");
  if (!existsSync(local)) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(local, JSON.stringify({ update_ort: "http://127.0.0.1:9" }, null, 2) + "\n");
  }
  const proc = spawn(BIN, ["--ohne-browser"], { env, stdio: "ignore" });
  const log = join(dataDir, "protokoll.txt");
  const before = existsSync(log) ? readFileSync(log, "utf8").length : 0;
  let url = "";
  for (let i = 0; i < 200 && !url; i++) {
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
      if (proc.exitCode === null) proc.kill("SIGTERM");
      await exited;
      if (!keep) rmSync(root, { recursive: true, force: true });
    },
  };
}

// The consent and welcome pages of a new user, ending on the overview.
export async function firstRun(page, url) {
  await page.goto(url);
  await page.getByLabel("Ich habe die AGB gelesen und akzeptiere sie.").check();
  await page.getByLabel("Ich habe die Datenschutzerklärung gelesen.").check();
  await page.getByRole("button", { name: "Akzeptieren und weiter" }).click();
  await page.getByLabel("Betrieb / Firma (optional)").fill("Hof Sonnegg");
  await page.getByRole("button", { name: "Los geht's" }).click();
  await page.waitForURL((u) => u.pathname === "/");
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

// A customer with only a last name, made through the customer form.
export async function addCustomer(page, url, last) {
  await page.goto(url + "kunden/bearbeiten");
  await page.getByLabel("Nachname").fill(last);
  await page.getByRole("button", { name: "Speichern" }).click();
  await page.waitForURL(/ok=/);
}
