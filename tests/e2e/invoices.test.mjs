// Invoices as a user makes them from rentals: tick positions, watch the running sum, create,
// edit, switch, delete with release.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startProgram, startBrowser, firstRun, shot } from "./harness.mjs";

async function rental(page, url, rows) {
  await page.goto(url + "vermietungen/bearbeiten?kunde=1", { waitUntil: "load" });
  for (let i = 0; i < rows.length; i++) {
    if (i > 0) await page.getByRole("button", { name: "+ Dienstleistung / freie Position" }).click();
    const row = page.locator("#pos tbody tr.posrow").nth(i);
    if (i === 0) await row.getByLabel("Art").selectOption("service");
    const [date, text, qty, rate] = rows[i];
    await row.getByLabel("Datum").fill(date);
    await row.getByLabel("Text").fill(text);
    await row.getByLabel("Menge").fill(qty);
    await row.getByLabel("Ansatz").fill(rate);
  }
  await page.getByRole("button", { name: "Speichern", exact: true }).click();
  await page.waitForURL(/ok=/);
}

test("make invoices from rentals, edit, switch and delete them", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  page.on("dialog", (d) => d.accept());
  try {
    await firstRun(page, prog.url);
    await page.goto(prog.url + "kunden/bearbeiten");
    await page.getByLabel("Nachname").fill("Beispiel");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=/);
    await rental(page, prog.url, [["2026-03-02", "Pflügen", "2", "100"], ["2026-04-10", "Eggen", "1", "1200"]]);
    // fifty francs as the Swiss write them
    await rental(page, prog.url, [["2025-10-01", "Mähen", "3", "50.–"]]);

    await page.goto(prog.url + "rechnungen");
    await page.getByLabel("Kunde für neue Rechnung").selectOption({ label: "Beispiel" });
    await page.getByRole("button", { name: "+ Neue Rechnung" }).click();
    await page.waitForURL(/\/rechnungen\/neu\?kunde=/, { waitUntil: "load" });
    assert.equal(await page.locator("#sel-total").innerText(), "CHF 1'550.00");
    // the due date follows the invoice date until it is set by hand
    await page.getByLabel("Rechnungsdatum").fill("2026-01-10");
    assert.equal(await page.getByLabel("Zahlbar bis").inputValue(), "2026-02-09");
    await page.getByLabel("Zahlbar bis").fill("2026-03-31");
    await page.getByLabel("Rechnungsdatum").fill("2026-01-12");
    assert.equal(await page.getByLabel("Zahlbar bis").inputValue(), "2026-03-31");
    await page.getByLabel(/Position \d+-2/).uncheck();
    assert.equal(await page.locator("#sel-total").innerText(), "CHF 350.00");
    await shot(page, "rechnung_neu");
    await page.getByRole("button", { name: "Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+&ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Rechnung erstellt.");
    assert.match(await page.locator("h1").innerText(), /^Rechnung 2026-0001$/);
    assert.match(await page.locator("tr.total").innerText(), /350\.00/);

    // the annual invoice of 2026 offers only the rest of the first rental
    await page.goto(prog.url + "rechnungen/neu?kunde=1");
    await page.getByLabel("Art der Rechnung").selectOption({ label: "Jahresrechnung 2026" });
    await page.waitForURL(/jahr=2026/, { waitUntil: "load" });
    assert.equal(await page.locator("input[name=pos]").count(), 2);
    assert.match(await page.locator("body").innerText(), /steht bereits auf 2026-0001/);
    assert.equal(await page.locator("#sel-total").innerText(), "CHF 1'200.00");
    // dated in May: it is paid in May below (a payment before the invoice's date is refused)
    await page.getByLabel("Rechnungsdatum").fill("2026-05-01");
    await page.getByRole("button", { name: "Rechnung erstellen" }).click();
    await page.waitForURL(/ok=/);
    assert.match(await page.locator("h1").innerText(), /^Jahresrechnung 2026 2026-0002$/);

    await page.getByRole("link", { name: "Bearbeiten" }).click();
    await page.getByLabel("Text der Position 0").fill("Eggen mit Kreiselegge");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=Rechnung\+gespeichert/);
    assert.match(await page.locator("table").innerText(), /Eggen mit Kreiselegge/);
    // each switch answers with the same page again
    await Promise.all([page.waitForEvent("load"),
      page.getByRole("button", { name: "✗ Noch nicht verschickt – klicken zum Markieren" }).click()]);
    // marked paid on the day the user confirms: the open rest is recorded as a payment
    await page.getByLabel("Zahlungsdatum").fill("2026-05-20");
    await Promise.all([page.waitForEvent("load"), page.getByRole("button", { name: "als bezahlt markieren" }).click()]);
    assert.ok(await page.getByRole("button", { name: "✓ Gedruckt und verschickt" }).isVisible());
    assert.ok(await page.getByRole("button", { name: "bezahlt am 20.05.2026", exact: true }).isVisible());
    assert.match(await page.locator("#zahlungen").innerText(), /20\.05\.2026[\s\S]*von Hand als bezahlt markiert[\s\S]*1'200\.00/);
    // sent and paid, it is a record: no deletion, no taking over of amounts
    assert.equal(await page.getByRole("button", { name: "Rechnung löschen" }).count(), 0);
    await shot(page, "rechnung");

    await page.goto(prog.url + "rechnungen");
    assert.equal(await page.locator("#rechnungen tbody tr").count(), 2);
    assert.match(await page.locator("#rechnungen tbody tr").first().innerText(), /2026-0002[\s\S]*✓ Gedruckt und verschickt[\s\S]*bezahlt/);
    await shot(page, "rechnungen");

    // only the rental taken whole onto one invoice was marked; deleting the first invoice sets
    // both of its rentals back to "nicht verrechnet"
    await page.goto(prog.url + "vermietungen");
    assert.equal(await page.getByRole("button", { name: "✓ verrechnet" }).count(), 1);
    await page.goto(prog.url + "rechnungen");
    await page.getByRole("link", { name: "2026-0001" }).click();
    await page.getByRole("button", { name: "Rechnung löschen" }).click();
    await page.waitForURL(/\/rechnungen\?ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Rechnung 2026-0001 gelöscht.");
    await page.goto(prog.url + "vermietungen");
    assert.equal(await page.getByRole("button", { name: "nicht verrechnet" }).count(), 2);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
