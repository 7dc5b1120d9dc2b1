// Documents in the customer's language, as a contractor near the language border uses them: a
// French, an Italian and an English customer each get an invoice, a reminder and an offer whose
// headings and labels are in their language, with a payment part worded as the bill's guidelines
// give it and a code the independent checker accepts; an offer to a free address takes the
// language chosen on its form. The program's own pages stay German.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startProgram, startBrowser, shot, firstRun, decodeQR, BILL_SENDER } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

const BILL = {
  fr: ["Récépissé", "Section paiement", "Compte / Payable à", "Référence", "Informations supplémentaires",
       "Payable par", "Monnaie", "Montant", "Point de dépôt", "A détacher avant le versement"],
  it: ["Ricevuta", "Sezione pagamento", "Conto / Pagabile a", "Riferimento", "Informazioni supplementari",
       "Pagabile da", "Valuta", "Importo", "Punto di accettazione", "Da staccare prima del versamento"],
  en: ["Receipt", "Payment part", "Account / Payable to", "Reference", "Additional information",
       "Payable by", "Currency", "Amount", "Acceptance point", "Separate before paying in"],
};
const CUSTOMERS = [
  { lang: "fr", choice: "Français", last: "Rochat", street: "Rue du Lac 12", zip: "1003", city: "Lausanne",
    invoice: ["Facture", "Numéro de facture", "Date de facture", "Payable jusqu'au", "N° client", "Désignation",
              "Quantité", "Unité", "Prix CHF", "Montant CHF", "Total CHF", "Nous vous remercions de votre mandat."],
    reminder: ["Rappel de paiement", "Numéro de facture", "Facture", "À payer CHF", "Nous vous prions de régler"],
    offer: ["Offre", "Numéro d'offre", "Valable jusqu'au", "Désignation", "Total CHF", "Nous nous réjouissons"] },
  { lang: "it", choice: "Italiano", last: "Rossi", street: "Via Cantonale 3", zip: "6500", city: "Bellinzona",
    invoice: ["Fattura", "Numero fattura", "Data fattura", "Pagabile entro il", "N. cliente", "Descrizione",
              "Quantità", "Unità", "Prezzo CHF", "Importo CHF", "Totale CHF", "Vi ringraziamo per il vostro incarico."],
    reminder: ["Promemoria di pagamento", "Numero fattura", "Fattura", "Da pagare CHF", "Vi preghiamo di pagare"],
    offer: ["Offerta", "Numero offerta", "Valida fino al", "Descrizione", "Totale CHF", "Saremo lieti"] },
  { lang: "en", choice: "English", last: "Miller", street: "Baarerstrasse 8", zip: "6300", city: "Zug",
    invoice: ["Invoice", "Invoice number", "Invoice date", "Due date", "Customer no.", "Description", "Quantity",
              "Unit", "Rate CHF", "Amount CHF", "Total CHF", "Thank you for your order."],
    reminder: ["Payment reminder", "Invoice number", "Invoice", "To pay CHF", "Please pay the open amount"],
    offer: ["Quotation", "Quotation number", "Valid until", "Description", "Total CHF", "We look forward"] },
];
const GERMAN = ["Rechnungsnummer", "Rechnungsdatum", "Bezeichnung", "Menge", "Empfangsschein", "Zahlteil", "Zahlbar",
                "Offertnummer", "Gültig bis", "Kunden-Nr."];

async function pdfOf(page, href) {
  const res = await page.request.get(new URL(href, page.url()).toString());
  assert.equal(res.status(), 200);
  assert.equal(res.headers()["content-type"], "application/pdf");
  return res.body();
}

function textOf(pdf, work) {
  const file = join(work, "text.pdf");
  writeFileSync(file, pdf);
  return execFileSync("pdftotext", ["-layout", file, "-"]).toString("utf8");
}

// The code read from the page and the independent checker's verdict on it.
function checkedCode(pdf, work, name) {
  const payload = decodeQR(pdf, work);
  assert.ok(payload, `${name}: no QR code found`);
  const file = join(work, name + ".txt");
  writeFileSync(file, payload);
  const verdict = execFileSync("node", [join(here, "tools", "check-bills.mjs"), file]).toString();
  assert.match(verdict, /: OK$/m, `${name}: ${verdict}`);
  return payload.split("\n");
}

function expectWords(text, words, what) {
  for (const w of words) assert.ok(text.includes(w), `${what}: «${w}» missing\n${text}`);
}

test("invoices, reminders and offers in French, Italian and English", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  const work = mkdtempSync(join(tmpdir(), "tv3-lang-"));
  try {
    await firstRun(page, prog.url, BILL_SENDER);
    for (const c of CUSTOMERS) {
      // the customer with the language of the documents
      await page.goto(prog.url + "kunden/bearbeiten");
      await page.getByLabel("Nachname").fill(c.last);
      await page.getByLabel("Strasse und Nr.").fill(c.street);
      await page.getByLabel("PLZ").fill(c.zip);
      await page.getByLabel("Ort").fill(c.city);
      await page.getByLabel(/Sprache der Dokumente/).selectOption(c.lang);
      await page.getByRole("button", { name: "Speichern" }).click();
      await page.waitForURL(/\/kunden\/ansehen\?id=\d+/);
      const id = new URL(page.url()).searchParams.get("id");
      assert.match(await page.locator("main").innerText(), new RegExp(`Sprache der Dokumente: ${c.choice}`));

      // an overdue invoice from a rental, in the pages' German
      await page.goto(prog.url + "vermietungen/bearbeiten?kunde=" + id, { waitUntil: "load" });
      const row = page.locator("#pos tbody tr.posrow").first();
      await row.getByLabel("Art").selectOption("service");
      await row.getByLabel("Text").fill("Mähen Ökowiese");
      await row.getByLabel("Menge").fill("2");
      await row.getByLabel("Ansatz").fill("123.45");
      await page.getByRole("button", { name: "Speichern und Rechnung erstellen" }).click();
      await page.waitForURL(/\/rechnungen\/neu\?kunde=\d+/, { waitUntil: "load" });
      await page.getByLabel("Rechnungsdatum").fill("2026-10-01");
      await page.getByLabel("Zahlbar bis").fill("2026-10-31");
      await page.getByRole("button", { name: "Rechnung erstellen" }).click();
      await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/);
      // overdue but not yet sent: marked sent first, then it can be reminded
      assert.match(await page.locator("main").innerText(), /aber noch nicht verschickt/);
      await page.getByRole("button", { name: "Als verschickt markieren" }).click();
      await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/, { waitUntil: "load" });
      assert.match(await page.locator("main").innerText(), /Zahlungserinnerung erstellen/, "the page stays German");
      const invoicePdf = await pdfOf(page, await page.getByRole("link", { name: "PDF" }).first().getAttribute("href"));
      const invoiceText = textOf(invoicePdf, work);
      expectWords(invoiceText, [...c.invoice, ...BILL[c.lang]], `${c.lang} invoice`);
      for (const w of GERMAN) assert.ok(!invoiceText.includes(w), `${c.lang} invoice: German «${w}»`);
      const code = checkedCode(invoicePdf, work, c.lang + "-invoice");
      assert.equal(code[18], "246.90");

      // the reminder over it
      await page.getByRole("link", { name: "Zahlungserinnerung erstellen" }).click();
      await page.waitForURL(/\/rechnungen\/mahnen\?id=\d+/, { waitUntil: "load" });
      assert.equal(await page.getByLabel("Mahngebühr CHF").inputValue(), "0", "the first reminder costs nothing");
      assert.ok((await page.locator("#mahntext").innerText()).includes(c.reminder[4]), "the preview's text in the language");
      await page.getByRole("button", { name: "Zahlungserinnerung erstellen" }).click();
      await page.waitForURL(/ok=/);
      const reminderPdf = await pdfOf(page, await page.locator("#mahnungen").getByRole("link", { name: "PDF" }).first().getAttribute("href"));
      const reminderText = textOf(reminderPdf, work);
      expectWords(reminderText, [...c.reminder, ...BILL[c.lang]], `${c.lang} reminder`);
      for (const w of GERMAN) assert.ok(!reminderText.includes(w), `${c.lang} reminder: German «${w}»`);
      const reminderCode = checkedCode(reminderPdf, work, c.lang + "-reminder");
      assert.equal(reminderCode[28], code[28], "the reminder asks under the invoice's reference");

      // an offer to the customer
      await page.goto(prog.url + "offerten/bearbeiten?kunde=" + id, { waitUntil: "load" });
      const pos = page.locator("#pos tbody tr.posrow").first();
      await pos.getByLabel("Art").selectOption("service");
      await pos.getByLabel("Text").fill("Winterdienst");
      await pos.getByLabel("Einheit").fill("Saisonpauschale");
      await pos.getByLabel("Menge").fill("1");
      await pos.getByLabel("Ansatz").fill("1500");
      await page.getByRole("button", { name: "Speichern" }).click();
      await page.waitForURL(/ok=Offerte\+gespeichert/);
      await page.goto(prog.url + "offerten");
      const offerRow = page.locator("#offerten tbody tr", { hasText: c.last });
      const offerText = textOf(await pdfOf(page, await offerRow.getByRole("link", { name: "PDF" }).getAttribute("href")), work);
      expectWords(offerText, [...c.offer, "Saisonpauschale", "1'500.00"], `${c.lang} offer`);
      for (const w of GERMAN) assert.ok(!offerText.includes(w), `${c.lang} offer: German «${w}»`);
    }
    // the list names the languages other than German
    await page.goto(prog.url + "kunden");
    for (const c of CUSTOMERS)
      assert.match(await page.locator("#kunden tbody tr", { hasText: c.last }).innerText(), new RegExp(c.choice));
    await shot(page, "kunden_sprachen");

    // an offer to a free address in the language chosen on its form
    await page.goto(prog.url + "offerten/bearbeiten", { waitUntil: "load" });
    await page.getByLabel("Oder Empfängeradresse (eine Zeile pro Adresszeile)").fill("Azienda agricola Bernasconi\nVia ai Monti 4\n6600 Locarno");
    await page.getByLabel(/Sprache der Offerte/).selectOption("it");
    const free = page.locator("#pos tbody tr.posrow").first();
    await free.getByLabel("Art").selectOption("service");
    await free.getByLabel("Text").fill("Trinciatura");
    await free.getByLabel("Menge").fill("3");
    await free.getByLabel("Ansatz").fill("80");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=Offerte\+gespeichert/);
    assert.equal(await page.getByLabel(/Sprache der Offerte/).inputValue(), "it");
    await shot(page, "offerte_sprache");
    await page.goto(prog.url + "offerten");
    const freeRow = page.locator("#offerten tbody tr", { hasText: "Bernasconi" });
    const freeText = textOf(await pdfOf(page, await freeRow.getByRole("link", { name: "PDF" }).getAttribute("href")), work);
    expectWords(freeText, ["Offerta", "Numero offerta", "Descrizione", "Totale CHF", "240.00"], "free offer");
  } finally {
    await browser.close();
    await prog.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
