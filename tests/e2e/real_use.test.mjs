// A season's worth of real work: a rental with a hundred rows, saves that keep every number,
// a customer search that never switches the customer, an invoice button clicked twice.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startProgram, startBrowser, firstRun, shot, addCustomer } from "./harness.mjs";

const data = (prog) => JSON.parse(readFileSync(join(prog.dataDir, "daten.json"), "utf8"));

test("a hundred rows, unchanged saves, customer search and a double-clicked invoice", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  try {
    await firstRun(page, prog.url);
    await addCustomer(page, prog.url, "Muster");
    await addCustomer(page, prog.url, "Riedweg");

    await page.goto(prog.url + "vermietungen/bearbeiten?kunde=1", { waitUntil: "load" });
    const rows = page.locator("#pos tbody tr.posrow");
    await rows.nth(0).getByLabel("Art").selectOption("service");
    // two rows as the user types them, the other 98 filled the same way by the page script
    await page.getByRole("button", { name: "+ Dienstleistung / freie Position" }).click();
    for (let i = 0; i < 2; i++) {
      const row = rows.nth(i);
      await row.getByLabel("Text").fill(`Fuhre ${i + 1} Mist ab Hof zum Feld am Waldrand`);
      await row.getByLabel("Menge").fill(i === 0 ? "1000" : "2.125");
      await row.getByLabel("Ansatz").fill(i === 0 ? "1.005" : "0.3333");
      await row.getByLabel("Bemerkung").fill("mit Ladewagen und Fahrer");
    }
    await page.evaluate(() => {
      for (let i = 3; i <= 100; i++) {
        const row = addPos("service");
        const set = (name, v) => { row.querySelector(`[name="${name}"]`).value = v; };
        set("p_text", `Fuhre ${i} Mist ab Hof zum Feld am Waldrand`);
        set("p_qty", "2.125");
        set("p_rate", "0.3333");
        set("p_note", "mit Ladewagen und Fahrer");
      }
      posCalc();
    });
    assert.equal(await rows.count(), 100);
    assert.equal(await page.locator("#pos-total").innerText(), "CHF 1'075.29");
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForURL(/\/vermietungen\/bearbeiten\?id=\d+&ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Vermietung gespeichert.");
    let positions = data(prog).rentals[0].positions;
    assert.equal(positions.length, 100);
    assert.deepEqual([positions[0].quantity, positions[0].rate, positions[99].quantity, positions[99].rate],
                     [1000, 1.005, 2.125, 0.3333]);

    // the editor shows the stored numbers; saving it unchanged stores exactly the same
    assert.equal(await rows.nth(0).getByLabel("Ansatz").inputValue(), "1.005");
    assert.equal(await rows.nth(1).getByLabel("Menge").inputValue(), "2.125");
    const before = JSON.stringify(data(prog).rentals[0].positions);
    // typing in the customer search does not switch the chosen customer
    await page.getByPlaceholder("🔍 Kunde suchen …").fill("Ried");
    assert.equal(await page.locator("#kunde-wahl").inputValue(), "1");
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForURL(/ok=/);
    assert.equal(JSON.stringify(data(prog).rentals[0].positions), before);
    assert.equal(data(prog).rentals[0].customer_id, 1);

    // a double click on the invoice button makes one invoice
    await page.goto(prog.url + "rechnungen/neu?kunde=1", { waitUntil: "load" });
    assert.equal(await page.locator("input[name=pos]:checked").count(), 100);
    await page.getByRole("button", { name: "Rechnung erstellen" }).dblclick();
    await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+&ok=/);
    await shot(page, "rechnung_100_zeilen");
    assert.equal(data(prog).invoices.length, 1);
    assert.equal(data(prog).invoices[0].items.length, 100);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
