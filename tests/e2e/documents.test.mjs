// Documents as a user gets them: logos placed on the logo page, the invoice PDF with a QR bill
// that a banking app can read, and the preview with and without an IBAN.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { startProgram, startBrowser, shot, firstRun, addCustomer, decodeQR, BILL_SENDER } from "./harness.mjs";

const ANNA = { first: "Anna", street: "Dorfstrasse 5", zip: "3000", city: "Bern" };

const FIXTURES = resolve(new URL(".", import.meta.url).pathname, "../fixtures");

test("invoice PDF with logos and a readable QR bill; preview with and without IBAN", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  const work = mkdtempSync(join(tmpdir(), "tv3-doc-"));
  try {
    // first run with a QR-IBAN and an address
    await firstRun(page, prog.url, BILL_SENDER);

    // preview with the IBAN from the first run
    let preview = await page.request.get(prog.url + "einstellungen/logos/vorschau.pdf");
    assert.equal(preview.headers()["content-type"], "application/pdf");
    assert.match(decodeQR(await preview.body(), work), /^SPC\n0200\n1\nCH4431999123000889012\n[\s\S]*\n100\.00\nCHF\n[\s\S]*Vorschau \. nicht einzahlen\nEPD$/,
      "the en dash lies outside the bill's character set");

    // a customer's document shows the business, not the program: its logo is off on a fresh install
    await page.goto(prog.url + "einstellungen/logos");
    assert.equal(await page.getByLabel("Tarvolin-Logo zeigen").isChecked(), false);
    // company logo on the left
    await page.getByLabel("Logodatei").setInputFiles(join(FIXTURES, "logo.jpg"));
    await page.getByRole("button", { name: "Logo hochladen" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Firmenlogo hochgeladen und eingeschaltet.");
    await page.getByLabel("oben links").check();
    await page.getByLabel("gross").check();
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=Logo-Einstellungen/);
    assert.ok(await page.getByLabel("oben links").isChecked());
    assert.ok(await page.locator("img.logo-preview").isVisible());
    await shot(page, "logos");

    // a customer, a rental, an invoice
    await addCustomer(page, prog.url, "Kühn", ANNA);
    await page.goto(prog.url + "vermietungen/bearbeiten?kunde=1", { waitUntil: "load" });
    const row = page.locator("#pos tbody tr.posrow").first();
    await row.getByLabel("Art").selectOption("service");
    await row.getByLabel("Text").fill("Pflügen");
    await row.getByLabel("Menge").fill("3");
    await row.getByLabel("Ansatz").fill("123.45");
    await page.getByRole("button", { name: "Speichern und Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/neu\?kunde=1/, { waitUntil: "load" });
    await page.getByRole("button", { name: "Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/);
    const pdfLink = page.getByRole("link", { name: "PDF" });
    const href = await pdfLink.getAttribute("href");
    const res = await page.request.get(new URL(href, page.url()).toString());
    assert.equal(res.status(), 200);
    assert.match(res.headers()["content-disposition"], /^inline; filename\*=UTF-8''Rechnung_\d{4}-0001_Anna_K%C3%BChn\.pdf$/);
    const payload = decodeQR(await res.body(), work);
    const lines = payload.split("\n");
    assert.equal(lines.length, 32);
    assert.deepEqual(lines.slice(0, 6), ["SPC", "0200", "1", "CH4431999123000889012", "S", "Hof Sonnegg"]);
    assert.equal(lines[18], "370.35");
    assert.deepEqual(lines.slice(20, 27), ["S", "Anna Kühn", "Dorfstrasse 5", "", "3000", "Bern", "CH"]);
    assert.equal(lines[27], "QRR");
    assert.match(lines[28], /^\d{27}$/);
    assert.match(lines[29], /^Rechnung \d{4}-0001$/);
    assert.equal(lines[30], "EPD");
    assert.match(lines[31], /^\/\/S1\/10\/\d{4}-0001\/11\/\d{6}(\/[0-9]{2}\/[^/]*)*$/, "the invoice's data for the payer's software");
    writeFileSync(join(work, "inv.pdf"), await res.body());
    execFileSync("pdftoppm", ["-r", "50", "-png", "-f", "1", "-l", "1", join(work, "inv.pdf"), join(resolve(new URL(".", import.meta.url).pathname, "screenshots"), "rechnung_pdf")]);
  } finally {
    await browser.close();
    await prog.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
