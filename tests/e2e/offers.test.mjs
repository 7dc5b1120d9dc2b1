// An offer as a user writes it: free address, positions with the live total, save, list, PDF.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startProgram, startBrowser, firstRun, shot } from "./harness.mjs";

test("write an offer to a free address and print it", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  page.on("dialog", (d) => d.accept());
  try {
    await firstRun(page, prog.url);
    await page.goto(prog.url + "offerten");
    assert.match(await page.locator("body").innerText(), /Noch keine Offerten\./);
    await page.getByRole("link", { name: "+ Neue Offerte" }).click();
    await page.waitForURL(/\/offerten\/bearbeiten/, { waitUntil: "load" });
    await page.getByLabel("Oder Empfängeradresse (eine Zeile pro Adresszeile)").fill("Gemeinde Ried\nDorfplatz 1\n3454 Ried");
    await page.getByLabel("Titel").fill("Offerte Winterdienst");
    const rows = page.locator("#pos tbody tr.posrow");
    await rows.nth(0).getByLabel("Art").selectOption("service");
    await rows.nth(0).getByLabel("Text").fill("Schneeräumung pauschal");
    await rows.nth(0).getByLabel("Menge").fill("1");
    await rows.nth(0).getByLabel("Ansatz").fill("1'500");
    await page.getByRole("button", { name: "+ manuelle Position" }).click();
    await rows.nth(1).getByLabel("Text").fill("Salzen");
    await rows.nth(1).getByLabel("Menge").fill("4");
    await rows.nth(1).getByLabel("Ansatz").fill("35.50");
    assert.equal(await page.locator("#pos-total").innerText(), "CHF 1'642.00");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=Offerte\+gespeichert/);
    assert.match(await page.locator("h1").innerText(), /^Offerte O-\d{4}-001$/);
    await shot(page, "offerte");

    await page.goto(prog.url + "offerten");
    const row = page.locator("#offerten tbody tr").first();
    assert.match(await row.innerText(), /Gemeinde Ried\s+Offerte Winterdienst[\s\S]*1'642\.00/);
    const href = await row.getByRole("link", { name: "PDF" }).getAttribute("href");
    const res = await page.request.get(new URL(href, page.url()).toString());
    assert.equal(res.status(), 200);
    assert.equal(res.headers()["content-type"], "application/pdf");
    assert.match(res.headers()["content-disposition"], /Offerte_O-\d{4}-001_Gemeinde_Ried\.pdf$/);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
