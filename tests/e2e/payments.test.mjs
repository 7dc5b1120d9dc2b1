// Payments in as a new user meets them: the bank's camt.054 file marks the paid invoices in one
// confirmation, a second read books nothing, a partial payment leaves its rest open, and the
// overdue invoice gets a reminder whose QR code asks for the open amount under its reference.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startProgram, startBrowser, shot, firstRun, addCustomer, decodeQR, camt054, BILL_SENDER } from "./harness.mjs";

const ANNA = { first: "Anna", street: "Dorfstrasse 5", zip: "3000", city: "Bern" };

// An overdue invoice of one position, made from a rental; its page's address.
async function overdueInvoice(page, url, text, qty, rate) {
  await page.goto(url + "vermietungen/bearbeiten?kunde=1", { waitUntil: "load" });
  const row = page.locator("#pos tbody tr.posrow").first();
  await row.getByLabel("Art").selectOption("service");
  await row.getByLabel("Text").fill(text);
  await row.getByLabel("Menge").fill(String(qty));
  await row.getByLabel("Ansatz").fill(String(rate));
  await page.getByRole("button", { name: "Speichern und Rechnung erstellen" }).click();
  await page.waitForURL(/\/rechnungen\/neu\?kunde=1/, { waitUntil: "load" });
  await page.getByLabel("Rechnungsdatum").fill("2026-10-01");
  await page.getByLabel("Zahlbar bis").fill("2026-10-31");
  await page.getByRole("button", { name: "Rechnung erstellen" }).click();
  await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/);
  return page.url();
}

// The QR code of the PDF behind the first "PDF" link in `scope` (the page or a part of it), as lines.
async function billLines(page, scope, work) {
  const href = await scope.getByRole("link", { name: "PDF" }).first().getAttribute("href");
  const res = await page.request.get(new URL(href, page.url()).toString());
  assert.equal(res.status(), 200);
  return decodeQR(await res.body(), work).split("\n");
}

test("read the bank's file, book it once, keep the rest open and remind the late payer", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  const work = mkdtempSync(join(tmpdir(), "tv3-pay-"));
  try {
    await firstRun(page, prog.url, BILL_SENDER);
    await addCustomer(page, prog.url, "Kühn", ANNA);
    await overdueInvoice(page, prog.url, "Pflügen", 3, 123.45);   // 370.35
    const refFirst = (await billLines(page, page, work))[28];
    const second = await overdueInvoice(page, prog.url, "Mähen", 1, 200);       // 200.00
    const refSecond = (await billLines(page, page, work))[28];
    assert.match(refFirst, /^\d{27}$/);

    // the bank's file: the first invoice whole, 80 francs of the second
    const file = join(work, "camt054.xml");
    writeFileSync(file, camt054([{ amount: "370.35", ref: refFirst }, { amount: "80.00", ref: refSecond }]));
    await page.goto(prog.url + "rechnungen");
    await page.getByRole("link", { name: "Zahlungen einlesen" }).click();
    await page.getByLabel("Datei der Bank").setInputFiles(file);
    await page.getByRole("button", { name: "Einlesen" }).click();
    const rows = page.locator("#zahlungen tbody tr");
    await rows.first().waitFor();
    assert.equal(await rows.count(), 2);
    assert.match(await rows.nth(0).innerText(), /370\.35[\s\S]*\d{4}-0001[\s\S]*Anna Kühn[\s\S]*passt/);
    assert.match(await rows.nth(1).innerText(), /80\.00[\s\S]*\d{4}-0002[\s\S]*Betrag weicht ab, Teilzahlung, Rest CHF 120\.00/);
    assert.ok(await page.getByLabel("Zahlung 0 buchen").isChecked());
    await shot(page, "zahlungen");
    // a double click books once and answers with what the first click booked
    await page.getByRole("button", { name: "Angekreuzte Zahlungen buchen" }).dblclick();
    await page.waitForURL(/\/rechnungen\?ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "2 Zahlungen gebucht, 1 Rechnung jetzt bezahlt.");
    const list = page.locator("#rechnungen tbody tr");
    assert.match(await list.filter({ hasText: "-0001" }).innerText(), /bezahlt/);
    assert.match(await list.filter({ hasText: "-0002" }).innerText(), /überfällig[\s\S]*Rest 120\.00/);
    await shot(page, "rechnungen_teilzahlung", false);

    // the same file again books nothing
    await page.goto(prog.url + "zahlungen");
    await page.getByLabel("Datei der Bank").setInputFiles(file);
    await page.getByRole("button", { name: "Einlesen" }).click();
    await rows.first().waitFor();
    assert.equal(await page.locator("#zahlungen .badge", { hasText: "schon eingelesen" }).count(), 2);
    assert.equal(await page.getByRole("button", { name: "Angekreuzte Zahlungen buchen" }).count(), 0);

    // the overview lists the overdue invoice with its rest, not yet reminded
    await page.goto(prog.url);
    const late = await page.locator("#ueberfaellig").innerText();
    assert.match(late, /Überfällige Rechnungen \(1\)[\s\S]*-0002[\s\S]*120\.00\s+–/);
    await shot(page, "uebersicht_ueberfaellig", false);

    // the second invoice: payment and rest on its page, then a reminder over the rest
    await page.goto(second);
    assert.match(await page.locator("#zahlungen").innerText(), /80\.00[\s\S]*Noch offen\s+120\.00/);
    // a reminder needs an invoice the customer has: marked sent first
    await page.getByRole("button", { name: "Als verschickt markieren" }).click();
    await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/, { waitUntil: "load" });
    await page.getByRole("link", { name: "Zahlungserinnerung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/mahnen\?id=\d+/, { waitUntil: "load" });
    assert.equal(await page.getByLabel("Mahngebühr CHF").inputValue(), "0", "the first reminder costs nothing");
    await shot(page, "mahnung_vorschau");
    await page.getByRole("button", { name: "Zahlungserinnerung erstellen" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Zahlungserinnerung erstellt.");
    await shot(page, "rechnung_gemahnt");
    const reminder = await billLines(page, page.locator("#mahnungen"), work);
    assert.equal(reminder.length, 32, "the bill with the invoice's billing information");
    assert.equal(reminder[18], "120.00");
    assert.equal(reminder[27], "QRR");
    assert.equal(reminder[28], refSecond);

    // the reminder's own period runs: the overview no longer lists the invoice as overdue
    await page.goto(prog.url);
    assert.equal(await page.locator("#ueberfaellig").count(), 0);
  } finally {
    await browser.close();
    await prog.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
