// Settings as the owner changes them, and the info page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startProgram, startBrowser, firstRun, shot } from "./harness.mjs";

test("change the business settings and read the info page", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  try {
    await firstRun(page, prog.url);
    await page.getByRole("link", { name: "Einstellungen" }).click();
    // a payment part needs the sender's postal code and town
    // a refused save comes back with everything typed, nothing stored
    await page.getByLabel("IBAN (für den QR-Zahlteil)").fill("ch44 3199 9123 0008 8901 2");
    await page.getByLabel("Ansatz Mannstunden CHF").fill("62,50");
    await page.getByLabel("MWST-Nummer (leer = keine MWST)").fill("CHE-123.456.788 MWST");
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForLoadState("load");
    assert.equal(await page.locator(".flash.err").innerText(), "Für den QR-Zahlteil braucht es Name, PLZ und Ort des Absenders.");
    assert.equal(await page.getByLabel("IBAN (für den QR-Zahlteil)").inputValue(), "ch44 3199 9123 0008 8901 2");
    assert.equal(await page.getByLabel("Ansatz Mannstunden CHF").inputValue(), "62,50");
    // a rate that is no number is named, the rest stays as typed
    await page.getByLabel("MWST-Satz %").fill("acht");
    await page.getByLabel("PLZ").fill("3454");
    await page.getByLabel("Ort", { exact: true }).fill("Sumiswald");
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForLoadState("load");
    assert.equal(await page.locator(".flash.err").innerText(), "MWST-Satz %: «acht» ist keine gültige Zahl.");
    assert.equal(await page.getByLabel("PLZ").inputValue(), "3454");
    await page.getByLabel("MWST-Satz %").fill("8,1");
    await page.getByLabel("Total auf 5 Rappen runden").uncheck();
    await page.getByLabel("Datumsformat").selectOption("dd.mm.yy");
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForURL(/ok=Einstellungen\+gespeichert/);
    assert.equal(await page.getByLabel("IBAN (für den QR-Zahlteil)").inputValue(), "CH44 3199 9123 0008 8901 2");
    assert.equal(await page.getByLabel("Ansatz Mannstunden CHF").inputValue(), "62.5");
    assert.equal(await page.getByLabel("MWST-Satz %").inputValue(), "8.1");
    assert.equal(await page.getByLabel("MWST-Nummer (leer = keine MWST)").inputValue(), "CHE-123.456.788");
    assert.ok(!(await page.getByLabel("Total auf 5 Rappen runden").isChecked()));
    await shot(page, "einstellungen");

    await page.getByLabel("IBAN (für den QR-Zahlteil)").fill("CH45 3199 9123 0008 8901 2");
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForLoadState("load");
    assert.equal(await page.locator(".flash.bad, .flash.err").innerText(), "Die IBAN ist ungültig (Prüfziffer stimmt nicht).");

    await page.getByRole("link", { name: "Über Tarvolin" }).click();
    assert.match(await page.locator("body").innerText(), /Version\s+3\.8\.1/);
    assert.match(await page.locator("body").innerText(), /akzeptiert am \d\d\.\d\d\.\d{4}, \d\d:\d\d/);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
