// Machines and the tariff catalogue as a user handles them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startProgram, startBrowser, firstRun, shot } from "./harness.mjs";

test("create, edit and delete machines; put a catalogue rate on a machine", async () => {
  let prog = await startProgram();
  let { browser, page } = await startBrowser();
  page.on("dialog", (d) => d.accept());
  try {
    await firstRun(page, prog.url);
    for (const [name, cat, unit, rate, min] of [["Pflug", "Bodenbearbeitung", "ha", "85.50", "1'200"],
                                                ["Mulcher", "Pflege", "h", "95", ""]]) {
      await page.goto(prog.url + "maschinen");
      await page.getByRole("link", { name: "+ Neue Maschine" }).click();
      await page.getByLabel("Bezeichnung", { exact: true }).fill(name);
      await page.getByLabel("Kategorie", { exact: true }).fill(cat);
      await page.getByLabel("Einheit", { exact: true }).fill(unit);
      await page.getByLabel("Tarif CHF pro Einheit").fill(rate);
      await page.getByLabel("Mindestmiete CHF").fill(min);
      await page.getByRole("button", { name: "Speichern" }).click();
      await page.waitForURL(/\/maschinen\?ok=/);
      assert.equal(await page.locator(".flash.ok").innerText(), "Maschine gespeichert.");
    }
    const pflug = page.locator("#maschinen tbody tr", { hasText: "Pflug" });
    assert.match(await pflug.innerText(), /85\.50\s+ha\s+1'200\.00/);
    assert.match(await page.locator("body").innerText(), /2 Maschinen und Geräte/);
    await page.getByPlaceholder("🔍 Suchen: Bezeichnung, Kategorie …").fill("pflege");
    assert.equal(await page.locator("#maschinen tbody tr:visible").count(), 1);
    await shot(page, "maschinen");

    // The unit field suggests the billing units.
    await page.getByRole("link", { name: "Mulcher" }).click();
    assert.equal(await page.locator("datalist#einheiten option").count(), 13);
    await page.getByLabel("aktiv (in Auswahllisten anbieten)").uncheck();
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/\/maschinen\?ok=/);
    assert.match(await page.locator("#maschinen tbody tr.dim").innerText(), /Mulcher[\s\S]*inaktiv/);
    await page.getByRole("link", { name: "Mulcher" }).click();
    await page.getByRole("button", { name: "Maschine löschen" }).click();
    await page.waitForURL(/\/maschinen\?ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Maschine gelöscht.");
    assert.equal(await page.locator("#maschinen tbody tr").count(), 1);

    // A catalogue comes with a taken-over data file; put it into the data file while the program is stopped.
    await browser.close();
    await prog.stop({ keep: true });
    const file = join(prog.dataDir, "daten.json");
    const data = JSON.parse(readFileSync(file, "utf8"));
    data.fat_source = "Agroscope Maschinenkosten 2025";
    data.fat_catalog = [
      { category: "Bodenbearbeitung", code: "1.10", name: "Pflug 3-scharig", performance: "0.6 ha/h",
        purchase_price: 32000, rate_125: 112.5, rate_75: 67.5, rate_hour: 80 },
      { category: "Futterernte", code: "3.02", name: "Kreiselheuer", rate_hour: 41.2 },
    ];
    writeFileSync(file, JSON.stringify(data));
    prog = await startProgram({ root: prog.root });
    ({ browser, page } = await startBrowser());

    await page.goto(prog.url + "fat");
    assert.match(await page.locator("body").innerText(), /Die ersten 2 von 2 Einträgen/);
    await page.getByRole("searchbox").fill("pflug");
    await page.getByRole("button", { name: "Suchen" }).click();
    assert.match(await page.locator("body").innerText(), /1 Treffer/);
    const row = page.locator("tbody tr", { hasText: "Pflug 3-scharig" });
    await row.getByRole("combobox").selectOption({ label: "Pflug" });
    assert.equal(await row.getByLabel("Tarif", { exact: true }).inputValue(), "112.5");
    await row.getByRole("button", { name: "OK" }).click();
    await page.waitForURL(/\/fat\?q=pflug&ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "FAT-Tarif CHF 112.50 bei «Pflug» hinterlegt.");
    await shot(page, "fat");
    await page.goto(prog.url + "maschinen");
    assert.match(await page.locator("#maschinen tbody tr", { hasText: "Pflug" }).innerText(), /85\.50\s+ha\s+1'200\.00\s+112\.50/);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
