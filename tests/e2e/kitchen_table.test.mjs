// The forms as a farmer meets them at the kitchen table: the positions on a 1024 px screen, every mistake
// named and marked at once, Enter that never saves half a rental, and a VAT number with 0 % asked once.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startProgram, startBrowser, firstRun, shot, addCustomer, addMachine } from "./harness.mjs";

const red = (color) => /^rgb\((1[5-9]\d|2\d\d), \d{1,2}, \d{1,2}\)$/.test(color);

test("rental form: fits at 1024 px, all mistakes marked, Enter moves on and Ctrl+Enter saves", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  try {
    await firstRun(page, prog.url);
    await addCustomer(page, prog.url, "Beispiel");
    await addMachine(page, prog.url, "Kreiselegge mit Walze", "ha", "95", "");

    await page.setViewportSize({ width: 1024, height: 768 });
    await page.goto(prog.url + "vermietungen/bearbeiten");
    await page.getByRole("button", { name: "+ Dienstleistung / freie Position" }).click();
    await page.getByRole("button", { name: "+ Maschine" }).click();
    const rows = page.locator("#pos tbody tr.posrow");
    // nothing to scroll sideways; quantity, unit, rate, VAT class and amount side by side on screen
    const fit = await page.evaluate(() => {
      const t = document.getElementById("pos");
      return { table: t.getBoundingClientRect().right, page: document.documentElement.clientWidth,
               scroll: t.closest(".scroll").scrollWidth - t.closest(".scroll").clientWidth };
    });
    assert.equal(fit.scroll, 0, "the positions need no sideways scrolling");
    assert.ok(fit.table <= fit.page, `the table ends at ${fit.table} of ${fit.page} px`);
    const row1 = rows.nth(1);
    const boxes = [];
    for (const label of ["Menge", "Einheit", "Ansatz", "MWST", "Zeile entfernen"])
      boxes.push(await row1.getByLabel(label, { exact: true }).boundingBox());
    boxes.push(await row1.locator(".amt").boundingBox());
    for (const b of boxes) assert.ok(b && b.x + b.width <= 1024 && b.y < 768, JSON.stringify(b));
    assert.ok(Math.max(...boxes.map((b) => b.y)) - Math.min(...boxes.map((b) => b.y)) < 12, "in one line");
    await shot(page, "positionen_1024", false);

    // Enter in a quantity moves on to the next field; nothing is saved
    await row1.getByLabel("Text").fill("Mähen");
    await row1.getByLabel("Menge").fill("zwei");
    await row1.getByLabel("Menge").press("Enter");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Einheit");
    assert.match(page.url(), /\/vermietungen\/bearbeiten$/);
    await row1.getByLabel("Ansatz").fill("60");
    await rows.nth(2).getByLabel("Menge").fill("3");
    await rows.nth(2).getByLabel("Ansatz").fill("neunzig");

    // Ctrl+Enter saves: refused with every mistake, rows counted as the user counts them (the empty first
    // row is none of them), each field named by its label and marked
    await rows.nth(2).getByLabel("Ansatz").press("Control+Enter");
    await page.waitForSelector(".flash.err");
    await page.waitForLoadState("load");  // the page's script has marked the fields
    assert.equal(await page.locator(".flash.err").textContent(),
                 "Bitte einen Kunden wählen.\nPosition 1, Menge: «zwei» ist keine gültige Zahl.\n" +
                 "Position 2, Ansatz: «neunzig» ist keine gültige Zahl.\nPosition 2: bitte eine Maschine wählen.");
    const shown = page.locator("#pos tbody tr.posrow");
    const marked = async (locator) => [await locator.getAttribute("aria-invalid"),
                                       red(await locator.evaluate((e) => getComputedStyle(e).borderTopColor))];
    assert.deepEqual(await marked(page.locator("#kunde-wahl")), ["true", true]);
    assert.deepEqual(await marked(shown.nth(1).getByLabel("Menge")), ["true", true]);
    assert.deepEqual(await marked(shown.nth(2).getByLabel("Ansatz")), ["true", true]);
    assert.deepEqual(await marked(shown.nth(2).getByLabel("Maschine")), ["true", true]);
    assert.equal(await shown.nth(1).getByLabel("Ansatz").getAttribute("aria-invalid"), null, "a right field stays plain");
    assert.equal(await shown.nth(1).getByLabel("Menge").inputValue(), "zwei", "typed text stays");
    await shot(page, "positionen_fehler", false);

    // corrected, the marks go and the rental is saved with Ctrl+Enter
    await page.locator("#kunde-wahl").selectOption({ label: "Beispiel" });
    await shown.nth(1).getByLabel("Menge").fill("2");
    assert.equal(await shown.nth(1).getByLabel("Menge").getAttribute("aria-invalid"), null);
    await shown.nth(2).getByLabel("Maschine").selectOption({ label: "Kreiselegge mit Walze" });
    await shown.nth(2).getByLabel("Menge").fill("3");
    await shown.nth(2).getByLabel("Menge").press("Control+Enter");
    await page.waitForURL(/ok=/);
    const data = JSON.parse(readFileSync(join(prog.dataDir, "daten.json"), "utf8"));
    assert.deepEqual(data.rentals[0].positions.map((p) => [p.text || "", p.quantity, p.rate]), [["Mähen", 2, 60], ["", 3, 95]]);
  } finally {
    await browser.close();
    await prog.stop();
  }
});

test("machine form names the field as it reads; settings ask once for a VAT number with 0 %", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  try {
    await firstRun(page, prog.url);
    await page.goto(prog.url + "maschinen/bearbeiten");
    await page.getByLabel("Tarif CHF pro Einheit").fill("neunzig");
    await page.getByLabel("Mindestmiete CHF").fill("50.–");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForSelector(".flash.err");
    await page.waitForLoadState("load");  // the page's script has marked the fields
    assert.equal(await page.locator(".flash.err").textContent(),
                 "Tarif CHF pro Einheit: «neunzig» ist keine gültige Zahl.\nBitte eine Bezeichnung eintragen.");
    assert.equal(await page.getByLabel("Tarif CHF pro Einheit").getAttribute("aria-invalid"), "true");
    assert.equal(await page.getByLabel("Bezeichnung", { exact: true }).getAttribute("aria-invalid"), "true");
    assert.equal(await page.getByLabel("Mindestmiete CHF").getAttribute("aria-invalid"), null);

    await page.goto(prog.url + "einstellungen");
    const rate = page.getByLabel("MWST-Satz % (normaler Satz)");
    assert.equal(await rate.inputValue(), "8.1", "a fresh install has the rate of the law");
    await page.getByLabel("MWST-Nummer (leer = keine MWST)").fill("CHE-123.456.788");
    await rate.fill("0");
    const save = page.locator("form[action='/einstellungen']").getByRole("button", { name: "Speichern", exact: true });
    await save.click();
    await page.waitForSelector(".flash.err");
    await page.waitForLoadState("load");
    assert.match(await page.locator(".flash.err").textContent(), /^Mit MWST-Nummer, aber 0 % – stimmt das\?/);
    assert.equal(await rate.getAttribute("aria-invalid"), "true");
    assert.equal(await rate.inputValue(), "0");
    await save.click();
    await page.waitForURL(/ok=/);
    const data = JSON.parse(readFileSync(join(prog.dataDir, "daten.json"), "utf8"));
    assert.equal(data.settings.vat_rate, 0);
    assert.equal(data.settings.vat_no, "CHE-123.456.788");
  } finally {
    await browser.close();
    await prog.stop();
  }
});
