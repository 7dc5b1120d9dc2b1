// A work report from the phone taken over into a rental, as the owner does it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startProgram, startBrowser, firstRun, shot } from "./harness.mjs";

test("take a work report over into a rental", async () => {
  let prog = await startProgram();
  let { browser, page } = await startBrowser();
  try {
    await firstRun(page, prog.url);
    await browser.close();
    await prog.stop({ keep: true });
    // a report as the fetch stores it, a customer and a machine
    const file = join(prog.dataDir, "daten.json");
    const data = JSON.parse(readFileSync(file, "utf8"));
    data.customers = [{ id: 1, last_name: "Beispiel", city: "Ried" }];
    data.machines = [{ id: 2, name: "Kreiselegge", unit: "ha", rate: 95, active: true }];
    data.next_id = 3;
    data.rapports = [{
      id: "r-100", user_name: "Fritz", received: "2026-06-02T17:00:00", date: "2026-06-02", customer_id: 1,
      customer_text: "", customer_label: "", place: "Parzelle Ost", description: "Eggen nach Regen", note: "",
      machines: [{ machine_id: 2, name: "Kreiselegge", unit: "ha", hours: 3, qty: 0, counter_start: "", counter_end: "", diesel: 18, timed: false }],
      labor: [{ person: "Fritz", hours: 3.25, pause_min: 15, timed: true }],
      material: [], sign_name: "", sign_at: "", files: [], status: "new", fetched_at: "2026-06-02T17:05:00",
    }];
    data.settings.labor_rate = 60;
    writeFileSync(file, JSON.stringify(data));
    prog = await startProgram({ root: prog.root });
    ({ browser, page } = await startBrowser());

    await page.goto(prog.url + "rapporte");
    const row = page.locator("#rapporte tbody tr", { hasText: "Beispiel" });
    assert.match(await row.innerText(), /Kreiselegge[\s\S]*3 Std\.[\s\S]*3\.25 Std\.[\s\S]*Fritz[\s\S]*neu/);
    await row.getByRole("link", { name: "Übernehmen" }).click();
    await page.waitForURL(/\/vermietungen\/bearbeiten\?rapport=r-100/, { waitUntil: "load" });
    const body = await page.locator("main").innerText();
    assert.match(body, /Aus Arbeitsrapport von Fritz übernommen/);
    assert.match(body, /Kreiselegge: im Rapport 3 Std\. erfasst, Einheit ist «ha» – bitte Menge prüfen/);
    assert.match(body, /Kreiselegge: 18 l Diesel/);
    assert.equal(await page.locator("#kunde-wahl").inputValue(), "1");
    const rows = page.locator("#pos tbody tr.posrow");
    assert.equal(await rows.count(), 2);
    assert.equal(await rows.nth(1).getByLabel("Ansatz").inputValue(), "60");
    await rows.nth(0).getByLabel("Menge").fill("2.4");
    assert.equal(await page.locator("#pos-total").innerText(), "CHF 423.00");
    await shot(page, "rapport_uebernahme");
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForURL(/ok=Rapport/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Rapport übernommen und Vermietung gespeichert.");

    await page.goto(prog.url + "rapporte");
    assert.match(await page.locator("body").innerText(), /Keine Rapporte\./);
    await page.goto(prog.url + "rapporte?show=all");
    assert.match(await page.locator("#rapporte tbody tr").first().innerText(), /übernommen/);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
