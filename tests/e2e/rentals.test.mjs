// The rental editor as a user fills it in: live amounts with the minimum rent, saving, the list
// toggle, the overview and the year view.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startProgram, startBrowser, firstRun, shot, addCustomer, addMachine } from "./harness.mjs";

test("rental editor: live amounts, save, billed toggle, overview and year view", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  page.on("dialog", (d) => d.accept());
  try {
    await firstRun(page, prog.url);
    await addCustomer(page, prog.url, "Beispiel");
    await addMachine(page, prog.url, "Mulcher", "h", "20", "50");
    await addMachine(page, prog.url, "Kreiselegge", "ha", "95", "");

    await page.goto(prog.url + "vermietungen");
    await page.getByRole("link", { name: "+ Neue Vermietung" }).click();
    await page.waitForURL(/\/vermietungen\/bearbeiten/, { waitUntil: "load" });
    await page.getByPlaceholder("🔍 Kunde suchen …").fill("beisp");
    assert.equal(await page.locator("#kunde-wahl").inputValue(), "", "the search only narrows the choice");
    await page.locator("#kunde-wahl").selectOption({ label: "Beispiel" });
    await page.getByLabel("Beschreibung (erscheint auf der Rechnung als eigene Zeile)").fill("Heuet Juni");

    const rows = page.locator("#pos tbody tr.posrow");
    const row0 = rows.nth(0);
    const today = await page.evaluate(() => document.body.dataset.today);
    assert.equal(await row0.getByLabel("Datum").inputValue(), today);
    await row0.getByLabel("Maschine").selectOption({ label: "Mulcher" });
    assert.equal(await row0.getByLabel("Einheit").inputValue(), "h");
    assert.equal(await row0.getByLabel("Ansatz").inputValue(), "20");
    await row0.getByLabel("Menge").fill("2");
    // 2 h × 20 = 40 is raised to the minimum rent of 50
    assert.equal(await row0.locator(".amt").innerText(), "50.00\nMindestmiete 50.00");
    await row0.getByLabel("Datum").fill("2026-06-02");

    await page.getByRole("button", { name: "+ Mannstunden" }).click();
    const row1 = rows.nth(1);
    assert.equal(await row1.getByLabel("Datum").inputValue(), "2026-06-02", "a new row takes the date of the row above");
    assert.equal(await row1.getByLabel("Einheit").inputValue(), "Std.");
    assert.ok(!(await row1.getByLabel("Maschine").isVisible()));
    await row1.getByLabel("Text").fill("Fahrer");
    await row1.getByLabel("Menge").fill("1,5");
    await row1.getByLabel("Ansatz").fill("62.35");
    assert.equal(await row1.locator(".amt").innerText(), "93.53");

    await page.getByRole("button", { name: "+ Dienstleistung / freie Position" }).click();
    const row2 = rows.nth(2);
    await row2.getByLabel("Text").fill("Transport");
    await row2.getByLabel("Menge").fill("1");
    await row2.getByLabel("Einheit").fill("pauschal");
    await row2.getByLabel("Ansatz").fill("1'200");
    assert.equal(await page.locator("#pos-total").innerText(), "CHF 1'343.53");
    await shot(page, "vermietung_neu");

    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForURL(/\/vermietungen\/bearbeiten\?id=\d+&ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Vermietung gespeichert.");
    // after saving, the page shows the server's amounts and the same total
    assert.equal(await rows.count(), 3);
    assert.equal(await rows.nth(0).locator(".amt").innerText(), "50.00\nMindestmiete 50.00");
    assert.equal(await page.locator("#pos-total").innerText(), "CHF 1'343.53");
    const data = JSON.parse(readFileSync(join(prog.dataDir, "daten.json"), "utf8"));
    const saved = data.rentals[0].positions;
    assert.deepEqual(saved.map((p) => [p.kind, p.quantity, p.rate]), [["machine", 2, 20], ["labor", 1.5, 62.35], ["service", 1, 1200]]);

    // a removed row disappears from the total
    await rows.nth(2).getByRole("button", { name: "Zeile entfernen" }).click();
    assert.equal(await page.locator("#pos-total").innerText(), "CHF 143.53");
    await page.goto(prog.url + "vermietungen");
    const listRow = page.locator("#vermietungen tbody tr").first();
    assert.match(await listRow.innerText(), /Mulcher, Transport \+ 1\.5 Mannstd\./);
    await listRow.getByRole("button", { name: "nicht verrechnet" }).click();
    await page.waitForURL(/\/vermietungen$/);
    assert.match(await page.locator("#vermietungen tbody tr").first().innerText(), /✓ verrechnet/);
    await shot(page, "vermietungen");

    await page.goto(prog.url);
    assert.match(await page.locator(".figures").innerText(), /Nicht verrechnete Vermietungen\s+0\s+CHF 0\.00/);
    assert.match(await page.locator("body").innerText(), /Mulcher \+ 1\.5 Fahrer \+ 1 Transport/);
    await shot(page, "uebersicht");
    await page.goto(prog.url + "jahr?year=2026");
    // the year view counts the amounts as the rental does, the minimum rent included: 50 + 93.53 + 1200
    assert.match(await page.locator(".figures").innerText(), /Leistungen 2026\s+1'343\.53\s+CHF netto · 1 Vermietungen/);
    assert.match(await page.locator(".figures").innerText(), /Mannstunden\s+1\.5/);
    await shot(page, "jahr");
  } finally {
    await browser.close();
    await prog.stop();
  }
});

test("rental editor: a number that is no number comes back as typed; double click and back make one rental", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  try {
    await firstRun(page, prog.url);
    await addCustomer(page, prog.url, "Beispiel");
    await page.goto(prog.url + "vermietungen/bearbeiten?kunde=1", { waitUntil: "load" });
    await page.getByLabel("Beschreibung (erscheint auf der Rechnung als eigene Zeile)").fill("Pressen Juli");
    const row = page.locator("#pos tbody tr.posrow").first();
    await row.getByLabel("Art").selectOption("service");
    await row.getByLabel("Text").fill("Rundballen");
    await row.getByLabel("Menge").fill("abc");
    await row.getByLabel("Ansatz").fill("1.250,50");
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForLoadState("load");
    assert.equal(await page.locator(".flash.err").innerText(), "Position 1, Menge: «abc» ist keine gültige Zahl.");
    assert.equal(await row.getByLabel("Menge").inputValue(), "abc");
    assert.equal(await row.getByLabel("Ansatz").inputValue(), "1.250,50");
    assert.equal(await row.getByLabel("Text").inputValue(), "Rundballen");
    assert.equal(await page.getByLabel("Beschreibung (erscheint auf der Rechnung als eigene Zeile)").inputValue(), "Pressen Juli");
    await shot(page, "vermietung_zahl_abgelehnt");
    let data = JSON.parse(readFileSync(join(prog.dataDir, "daten.json"), "utf8"));
    assert.equal((data.rentals || []).length, 0, "nothing stored");

    // corrected, then sent with a double click: one rental, at the rate as meant
    await row.getByLabel("Menge").fill("2");
    assert.equal(await row.locator(".amt").innerText(), "2'501.00");
    await page.getByRole("button", { name: "Speichern", exact: true }).dblclick();
    await page.waitForURL(/\/vermietungen\/bearbeiten\?id=\d+&ok=/);
    const saved = page.url();
    // back to the form it was sent from, and save again: still the one rental
    await page.goBack({ waitUntil: "load" });
    assert.match(page.url(), /\/vermietungen\/bearbeiten\?id=\d+/, "going back leads to the rental it made");
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForURL(/ok=/);
    data = JSON.parse(readFileSync(join(prog.dataDir, "daten.json"), "utf8"));
    assert.equal(data.rentals.length, 1, saved);
    assert.equal(data.rentals[0].positions[0].rate, 1250.5);
    assert.equal(data.rentals[0].positions[0].quantity, 2);
  } finally {
    await browser.close();
    await prog.stop();
  }
});

test("rental editor: each row's VAT class follows its machine, labour follows the machine above", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  try {
    await firstRun(page, prog.url);
    await addCustomer(page, prog.url, "Beispiel");
    await addMachine(page, prog.url, "Kreiselegge", "ha", "95", "", "reduziert");
    await addMachine(page, prog.url, "Anhänger", "h", "40", "");

    await page.goto(prog.url + "vermietungen/bearbeiten");
    await page.locator("#kunde-wahl").selectOption({ label: "Beispiel" });
    const rows = page.locator("#pos tbody tr.posrow");
    const row0 = rows.nth(0);
    await row0.getByLabel("Maschine").selectOption({ label: "Kreiselegge" });
    assert.equal(await row0.getByLabel("MWST").inputValue(), "reduziert", "the machine's class is preselected");
    await row0.getByLabel("Menge").fill("3");

    await page.getByRole("button", { name: "+ Mannstunden" }).click();
    const row1 = rows.nth(1);
    assert.equal(await row1.getByLabel("MWST").inputValue(), "reduziert", "the driver's hours follow the machine above");
    await row1.getByLabel("Text").fill("Fahrer");
    await row1.getByLabel("Menge").fill("2");
    await row1.getByLabel("Ansatz").fill("60");

    await page.getByRole("button", { name: "+ Dienstleistung / freie Position" }).click();
    const row2 = rows.nth(2);
    assert.equal(await row2.getByLabel("MWST").inputValue(), "normal");
    await row2.getByLabel("Text").fill("Transport");
    await row2.getByLabel("Menge").fill("1");
    await row2.getByLabel("Ansatz").fill("80");

    // the user changes the machine row by hand: its labour follows, other rows keep theirs
    await row0.getByLabel("MWST").selectOption("normal");
    assert.equal(await row1.getByLabel("MWST").inputValue(), "normal");
    await row0.getByLabel("MWST").selectOption("reduziert");
    assert.equal(await row1.getByLabel("MWST").inputValue(), "reduziert");
    await row1.getByLabel("MWST").selectOption("befreit");
    await row0.getByLabel("Maschine").selectOption({ label: "Anhänger" });
    assert.equal(await row0.getByLabel("MWST").inputValue(), "normal");
    assert.equal(await row1.getByLabel("MWST").inputValue(), "befreit", "a class chosen by hand stays");
    await row0.getByLabel("Maschine").selectOption({ label: "Kreiselegge" });
    await row0.getByLabel("Menge").fill("3");
    await shot(page, "vermietung_mwst");

    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForURL(/\/vermietungen\/bearbeiten\?id=\d+&ok=/);
    const data = JSON.parse(readFileSync(join(prog.dataDir, "daten.json"), "utf8"));
    assert.deepEqual(data.rentals[0].positions.map((p) => [p.kind, p.vat]),
                     [["machine", "reduziert"], ["labor", "befreit"], ["service", "normal"]]);
    assert.deepEqual(data.machines.map((m) => [m.name, m.vat]), [["Kreiselegge", "reduziert"], ["Anhänger", "normal"]]);
    // shown again as saved
    assert.equal(await rows.nth(1).getByLabel("MWST").inputValue(), "befreit");
  } finally {
    await browser.close();
    await prog.stop();
  }
});
