// Invoices by mail as a new user meets them: the mail account set up and tested, an invoice sent
// from its page in the customer's language with its PDF attached, the page showing when and to
// whom; ticked invoices sent one by one with their progress; a wrong password sends nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startProgram, startBrowser, shot, firstRun, addCustomer, decodeQR, BILL_SENDER } from "./harness.mjs";

const SUPPORT = resolve(dirname(fileURLToPath(import.meta.url)), "../support");

// The test's SMTP server (STARTTLS, login hof/geheim) in a folder of its own.
async function smtpServer(folder) {
  const proc = spawn("/usr/bin/python3", [join(SUPPORT, "smtp_server.py"), folder, "hof", "geheim"], { stdio: ["ignore", "pipe", "ignore"] });
  const port = await new Promise((res) => proc.stdout.once("data", (d) => res(Number(String(d).trim()))));
  return {
    port, cert: join(folder, "cert.pem"), stop: () => proc.kill("SIGTERM"),
    message(n) {
      const file = join(folder, n + ".eml");
      if (!existsSync(file)) return null;
      return JSON.parse(execFileSync("/usr/bin/python3", [join(SUPPORT, "mail_parts.py"), file, join(folder, "parts" + n)]).toString());
    },
  };
}

async function invoiceFor(page, url, customer, text) {
  await page.goto(url + "vermietungen/bearbeiten?kunde=" + customer, { waitUntil: "load" });
  const row = page.locator("#pos tbody tr.posrow").first();
  await row.getByLabel("Art").selectOption("service");
  await row.getByLabel("Text").fill(text);
  await row.getByLabel("Menge").fill("2");
  await row.getByLabel("Ansatz").fill("100");
  await page.getByRole("button", { name: "Speichern und Rechnung erstellen" }).click();
  await page.waitForURL(/\/rechnungen\/neu\?kunde=/, { waitUntil: "load" });
  await page.getByRole("button", { name: "Rechnung erstellen" }).click();
  await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/);
}

test("an invoice by mail in the customer's language, the batch with its progress, a wrong password first", async () => {
  const work = mkdtempSync(join(tmpdir(), "tv3-mail-"));
  const smtp = await smtpServer(work);
  process.env.TARVOLIN3_MAIL_CA = smtp.cert;
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  try {
    await firstRun(page, prog.url, BILL_SENDER);
    await addCustomer(page, prog.url, "Dubois", { first: "Anne", street: "Rue du Pont 2", zip: "1700", city: "Fribourg" });
    await page.goto(prog.url + "kunden/bearbeiten?id=1");
    await page.getByLabel("E-Mail").fill("anne@dubois.ch");
    await page.getByLabel(/Sprache der Dokumente/).selectOption("fr");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=/);
    await addCustomer(page, prog.url, "Ohnemail", { first: "Otto", street: "Weg 1", zip: "3000", city: "Bern" });

    // the account, with a wrong password first: the test mail says so and nothing goes out
    await page.goto(prog.url + "einstellungen");
    const account = page.locator("#email");
    await account.getByLabel("SMTP-Server", { exact: true }).fill("127.0.0.1");
    await account.getByLabel("Port", { exact: true }).fill(String(smtp.port));
    await account.getByLabel("Benutzer", { exact: true }).fill("hof");
    await account.getByLabel(/^Passwort/).fill("falsch");
    await account.getByLabel("Absender-Adresse", { exact: true }).fill("hof@sonnegg.ch");
    await account.getByLabel("Absender-Name", { exact: true }).fill("Hof Sonnegg");
    await account.getByRole("button", { name: "Test-E-Mail senden" }).click();
    await page.waitForURL(/fehler=/);
    assert.match(await page.locator(".flash").innerText(), /Anmeldung abgelehnt: Benutzer oder Passwort falsch/);
    assert.equal(smtp.message(1), null);
    await page.locator("#email").getByLabel(/^Passwort/).fill("geheim");
    await page.locator("#email").getByRole("button", { name: "Test-E-Mail senden" }).click();
    await page.waitForURL(/ok=/);
    assert.match(await page.locator(".flash").innerText(), /Test-E-Mail an hof@sonnegg\.ch gesendet/);
    assert.equal(smtp.message(1).subject, "Test-E-Mail von Tarvolin");
    assert.ok(!readFileSync(join(prog.dataDir, "tarvolin-3.json"), "utf8").includes("geheim"), "the password is kept protected");

    // the invoice from its page, in French, with its PDF
    await invoiceFor(page, prog.url, 1, "Labour");
    const invoiceUrl = page.url();
    await page.getByRole("link", { name: "Per E-Mail senden" }).click();
    assert.equal(await page.getByLabel(/^An/).inputValue(), "anne@dubois.ch");
    assert.match(await page.getByLabel("Betreff").inputValue(), /^Facture \d{4}-0001 de Hof Sonnegg$/);
    assert.match(await page.getByLabel("Text").inputValue(), /CHF 200\.00/);
    await shot(page, "mail_senden");
    await page.getByRole("button", { name: "Senden" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(page.url().split("?")[0], invoiceUrl.split("?")[0]);
    assert.match(await page.locator("#mails").innerText(), /anne@dubois\.ch\s+Facture \d{4}-0001 de Hof Sonnegg/);
    const mail = smtp.message(2);
    assert.equal(mail.from, "Hof Sonnegg <hof@sonnegg.ch>");
    assert.equal(mail.attachments.length, 1);
    assert.match(mail.attachments[0].name, /^Facture_\d{4}-0001_Anne_Dubois\.pdf$/);
    const qr = decodeQR(readFileSync(mail.attachments[0].file), work).split("\n");
    assert.equal(qr[18], "200.00", "the attached bill asks for the invoice's amount");


    // two more invoices ticked on the list: one customer has no address
    await invoiceFor(page, prog.url, 1, "Transport");
    await invoiceFor(page, prog.url, 2, "Mähen");
    await page.goto(prog.url + "rechnungen");
    await page.getByRole("button", { name: "alle noch nicht verschickten ankreuzen" }).click();
    await page.getByRole("button", { name: "Per E-Mail senden" }).click();
    await page.waitForURL(/\/rechnungen\/stapel\/senden/);
    await page.getByRole("button", { name: /Rechnungen senden/ }).click();
    await page.locator("#stapel-stand", { hasText: "Rechnungen gesendet" }).waitFor();
    assert.match(await page.locator("#stapel-stand").innerText(), /^1 von 2 Rechnungen gesendet\. Ohne E-Mail-Adresse: Otto Ohnemail\.$/);
    assert.match(await page.locator("#stapel-mails tbody").innerText(), /Anne Dubois\s+anne@dubois\.ch\s+gesendet/);
    await shot(page, "mail_stapel");
    assert.match(smtp.message(3).subject, /^Facture \d{4}-0002 de Hof Sonnegg$/);
    assert.equal(smtp.message(4), null);
  } finally {
    delete process.env.TARVOLIN3_MAIL_CA;
    await browser.close();
    await prog.stop();
    smtp.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
