// The VAT return and the accountant's files as a new user meets them at the end of a quarter:
// invoices at both rates, one cancelled, one partly paid; the page's figures by invoice date and by
// payment, the invoices behind a figure, the ESTV file against the published schema, the CSV in
// a spreadsheet's eyes, the bookings for Banana balanced and remembered; the year's bars.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startProgram, startBrowser, shot, firstRun, addCustomer, decodeQR, camt054, BILL_SENDER } from "./harness.mjs";

const SCHEMA = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/ech0217/eCH-0217-2-0-0.xsd");
const ANNA = { first: "Anna", street: "Dorfstrasse 5", zip: "3000", city: "Bern" };

// An invoice of service rows [text, quantity, rate, VAT class] dated `date`; its page's address.
async function invoice(page, url, date, rows) {
  await page.goto(url + "vermietungen/bearbeiten?kunde=1", { waitUntil: "load" });
  for (let i = 0; i < rows.length; i++) {
    if (i > 0) await page.getByRole("button", { name: "+ Dienstleistung / freie Position" }).click();
    const row = page.locator("#pos tbody tr.posrow").nth(i);
    const [text, qty, rate, vat] = rows[i];
    await row.getByLabel("Art").selectOption("service");
    await row.getByLabel("Text").fill(text);
    await row.getByLabel("Menge").fill(String(qty));
    await row.getByLabel("Ansatz").fill(String(rate));
    await row.getByLabel("MWST").selectOption(vat);
  }
  await page.getByRole("button", { name: "Speichern und Rechnung erstellen" }).click();
  await page.waitForURL(/\/rechnungen\/neu\?kunde=1/, { waitUntil: "load" });
  await page.getByLabel("Rechnungsdatum").fill(date);
  await page.getByRole("button", { name: "Rechnung erstellen" }).click();
  await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/);
  return page.url();
}

// The figure rows of the VAT page as [label, revenue, tax].
async function figures(page) {
  return page.locator("#mwst-zahlen tbody tr").evaluateAll((rows) =>
    rows.map((r) => [...r.querySelectorAll("td")].slice(1).map((td) => td.innerText.trim())));
}

async function download(page, click, work) {
  const [file] = await Promise.all([page.waitForEvent("download"), click()]);
  const path = join(work, file.suggestedFilename());
  await file.saveAs(path);
  return { name: file.suggestedFilename(), path, text: readFileSync(path, "utf8") };
}

test("a quarter's VAT return, the ESTV file, the accountant's files and the year's bars", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  const work = mkdtempSync(join(tmpdir(), "tv3-vat-"));
  page.on("dialog", (d) => d.accept());
  try {
    await firstRun(page, prog.url, BILL_SENDER);
    await page.goto(prog.url + "einstellungen");
    await page.getByLabel("MWST-Nummer (leer = keine MWST)").fill("CHE-123.456.788");
    await page.getByLabel("MWST-Satz % (normaler Satz)").fill("8.1");
    await page.getByRole("button", { name: "Speichern" }).first().click();
    await page.waitForURL(/ok=/);
    await addCustomer(page, prog.url, "Kühn", ANNA);

    // A: both rates, paid whole; B: the normal rate, 100 of 216.20 paid; C: reduced, cancelled
    const a = await invoice(page, prog.url, "2026-10-05", [["Pflügen", 10, 100, "reduziert"], ["Transport", 5, 100, "normal"]]);
    await page.getByLabel("Zahlungsdatum").fill("2026-12-10");
    await page.getByRole("button", { name: "als bezahlt markieren" }).click();
    await page.getByRole("button", { name: "bezahlt am 10.12.2026", exact: true }).waitFor();
    await invoice(page, prog.url, "2026-11-02", [["Mähen", 2, 100, "normal"]]);
    const pdf = await page.request.get(new URL(await page.getByRole("link", { name: "PDF" }).first().getAttribute("href"), page.url()).toString());
    const refB = decodeQR(await pdf.body(), work).split("\n")[28];
    await invoice(page, prog.url, "2026-11-20", [["Eggen", 3, 100, "reduziert"]]);
    // sent, then cancelled (an unsent one would simply be deleted)
    await page.getByRole("button", { name: /Noch nicht verschickt/ }).click();
    await page.getByRole("button", { name: "Stornieren", exact: true }).click();
    await page.waitForURL(/ok=/);
    const camt = join(work, "camt054.xml");
    writeFileSync(camt, camt054([{ amount: "100.00", ref: refB }]));
    await page.goto(prog.url + "zahlungen");
    await page.locator("input[type=file]").setInputFiles(camt);
    await page.getByRole("button", { name: "Einlesen", exact: true }).click();
    await page.locator("#zahlungen tbody tr").first().waitFor();
    await page.getByRole("button", { name: "Angekreuzte Zahlungen buchen" }).click();
    await page.waitForURL(/ok=/);

    // by invoice date: A and B; C counted and counted back in the same quarter
    await page.getByRole("link", { name: "MWST-Abrechnung" }).click();
    await page.locator("select[name=jahr]").selectOption("2026");
    await page.getByLabel("Periode").selectOption("Q4");
    await page.getByRole("button", { name: "Anzeigen" }).click();
    assert.deepEqual(await figures(page), [
      ["Total der Entgelte (ohne MWST)", "1'700.00", ""],
      ["Leistungen ohne MWST (von der Steuer ausgenommen)", "0.00", ""],
      ["Steuerbarer Gesamtumsatz", "1'700.00", ""],
      ["Steuerbare Leistungen zu 2.6 % (reduzierter Satz)", "1'000.00", "26.00"],
      ["Steuerbare Leistungen zu 8.1 %", "700.00", "56.70"],
      ["Total geschuldete Steuer", "", "82.70"],
      ["Total Vorsteuer", "", "0.00"],
      ["Zu bezahlender Betrag", "", "82.70"],
    ]);
    await shot(page, "mwst_vereinbart");
    // the invoices behind the reduced rate: A, C and C's cancellation, summing to the figure
    await page.getByRole("link", { name: "Steuerbare Leistungen zu 2.6 % (reduzierter Satz)" }).click();
    const behind = await page.locator("#rechnungen tbody tr").evaluateAll((rows) => rows.map((r) => r.innerText.split("\t").map((s) => s.trim())));
    assert.deepEqual(behind.map((r) => [r[3], r[4]]), [["Rechnung", "1'000.00"], ["Rechnung", "300.00"], ["Storno", "–300.00"]]);
    assert.match(await page.locator("#rechnungen tfoot").innerText(), /Summe\s+1'000\.00\s+26\.00/);

    // by payment: A whole, B's 100.00 split as B is
    await page.getByLabel("Abrechnungsart").selectOption("vereinnahmt");
    await page.getByRole("button", { name: "Anzeigen" }).click();
    const received = await figures(page);
    assert.deepEqual(received[0], ["Total der Entgelte (ohne MWST)", "1'592.51", ""]);
    assert.deepEqual(received[4], ["Steuerbare Leistungen zu 8.1 %", "592.51", "47.99"]);
    assert.deepEqual(received.at(-1), ["Zu bezahlender Betrag", "", "73.99"]);

    // the ESTV file validates against the published schema and carries the same figures
    const xml = await download(page, () => page.getByRole("link", { name: "ESTV-Datei herunterladen (XML)" }).click(), work);
    assert.equal(xml.name, "MWST-Abrechnung_2026-Q4.xml");
    execFileSync("xmllint", ["--noout", "--nonet", "--schema", SCHEMA, xml.path], { stdio: "pipe" });
    assert.match(xml.text, /<eCH-0217:formOfReporting>2<\/eCH-0217:formOfReporting>/);
    assert.match(xml.text, /<eCH-0217:totalConsideration>1592\.51<\/eCH-0217:totalConsideration>/);
    assert.match(xml.text, /<eCH-0217:payableTax>73\.99<\/eCH-0217:payableTax>/);

    // the invoices as a spreadsheet reads them: BOM, semicolons, the umlaut intact
    await page.goto(prog.url + "mwst?jahr=2026&periode=Q4");
    const csv = await download(page, () => page.getByRole("link", { name: "Rechnungen (CSV)" }).click(), work);
    assert.ok(csv.text.startsWith("\uFEFFNummer;Datum;Kunde;Netto 2.6 %;MWST 2.6 %;Netto 8.1 %;MWST 8.1 %;Ohne MWST;Rundung;Total;Status;Bezahlt am\r\n"));
    const lines = csv.text.slice(1).trim().split("\r\n").map((l) => l.split(";"));
    assert.deepEqual(lines.slice(1).map((l) => [l[2], l[9], l[10]]),
                     [["Anna Kühn", "1566.50", "bezahlt"], ["Anna Kühn", "216.20", "teilweise bezahlt"], ["Anna Kühn", "307.80", "storniert"],
                      ["Anna Kühn", "-307.80", "Storno"]]);

    // the bookings for Banana with an account of the user's chart; balanced, summing to the invoices
    await page.getByLabel("Debitoren").fill("1105");
    const banana = await download(page, () => page.getByRole("button", { name: "Buchungen herunterladen (Banana)" }).click(), work);
    const rows = banana.text.trim().split("\n").map((l) => l.split("\t"));
    assert.deepEqual(rows[0], ["Date", "Doc", "Description", "AccountDebit", "AccountCredit", "Amount", "VatCode", "VatAccount"]);
    let debtors = 0;
    for (const r of rows.slice(1)) {
      assert.notEqual(r[3], r[4], "each booking has two sides");
      assert.match(r[5], /^\d+\.\d\d$/);
      if (r[3] === "1105") debtors += Number(r[5]);
      if (r[4] === "1105") debtors -= Number(r[5]);
    }
    // what the debtors still owe: B's 116.20 (A paid, C cancelled)
    assert.equal(debtors.toFixed(2), "116.20");
    assert.ok(rows.some((r) => r[2].startsWith("Storno Rechnung") && r[6] === "-V26"));
    await page.goto(prog.url + "mwst");
    assert.equal(await page.getByLabel("Debitoren").inputValue(), "1105", "the accounts are remembered");

    // the year's bars show the figures of the table under them
    await page.goto(prog.url + "jahr?year=2026");
    const chart = page.locator("#umsatz-monate");
    const tips = await chart.locator("rect.bar title").allTextContents();
    assert.ok(tips.includes("Okt 2026: CHF 1'500.00"), tips.join(" | "));
    // C issued in November and cancelled in December
    assert.ok(tips.includes("Nov 2026: CHF 500.00"), tips.join(" | "));
    assert.ok(tips.includes("Dez 2026: CHF –300.00"), tips.join(" | "));
    const table = await chart.locator("table tbody tr").evaluateAll((trs) => trs.map((tr) => tr.innerText.split("\t").map((s) => s.trim())));
    assert.deepEqual(table[9], ["Okt", "1'500.00", "0.00"]);
    assert.deepEqual(table[10], ["Nov", "500.00", "0.00"]);
    assert.deepEqual(table[11], ["Dez", "–300.00", "0.00"]);
    assert.match(await chart.locator("tfoot").innerText(), /Total\s+1'700\.00\s+0\.00/);
    assert.match(await page.locator("#offen-alter table").innerText(), /noch nicht fällig|Tage überfällig/);
    await shot(page, "jahr_diagramme");
  } finally {
    await browser.close();
    await prog.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
