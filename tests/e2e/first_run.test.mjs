// A new user: consent, welcome form, the frame with its navigation, then stopping the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startProgram, startBrowser, shot } from "./harness.mjs";

test("a new user accepts the terms, starts fresh and stops the program", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  try {
    await page.goto(prog.url + "?von=start");
    assert.match(page.url(), /\/zustimmung\?weiter=%2f%3fvon%3dstart$/);
    await assert.doesNotReject(page.getByRole("heading", { name: "Willkommen bei Tarvolin" }).waitFor());
    await shot(page, "zustimmung");

    // without the ticks the browser keeps the form (required boxes)
    await page.getByLabel("Ich habe die AGB gelesen und akzeptiere sie.").check();
    await page.getByLabel("Ich habe die Datenschutzerklärung gelesen.").check();
    await page.getByRole("button", { name: "Akzeptieren und weiter" }).click();
    // the way back leads to the overview, which needs data: the welcome page
    await page.waitForURL(/\/willkommen$/);
    await shot(page, "willkommen");

    await page.getByLabel("Dein Name").fill("Hans <Muster>");
    await page.getByLabel("Betrieb / Firma (optional)").fill("Hof Sonnegg");
    await page.getByLabel("Strasse").fill("Dorfstrasse");
    await page.getByLabel("Nr.").fill("4");
    await page.getByLabel("PLZ").fill("3454");
    await page.getByLabel("Ort").fill("Sumiswald");
    await page.getByLabel("IBAN für den QR-Zahlteil (optional, später möglich)").fill("CH44 3199 9123 0008 8901 3");
    await page.getByRole("button", { name: "Los geht's" }).click();
    await page.waitForURL(/\/willkommen\?.*fehler=/);
    assert.equal(await page.locator(".flash.err").innerText(), "Die IBAN ist ungültig (Prüfziffer stimmt nicht).");

    // what was typed is still there; only the IBAN is mended
    assert.equal(await page.getByLabel("Dein Name").inputValue(), "Hans <Muster>");
    assert.equal(await page.getByLabel("Ort").inputValue(), "Sumiswald");
    await page.getByLabel("IBAN für den QR-Zahlteil (optional, später möglich)").fill("CH44 3199 9123 0008 8901 2");
    await page.getByRole("button", { name: "Los geht's" }).click();
    await page.waitForURL((u) => u.pathname === "/" && u.searchParams.has("ok"));
    assert.equal(
      await page.locator(".flash.ok").innerText(),
      "Willkommen bei Tarvolin! Als Nächstes: Maschinen und Kunden erfassen. Dein Logo kannst du unter Einstellungen → Logos hochladen.",
    );
    for (const label of ["Übersicht", "Kunden", "Maschinen", "Vermietung/Lohnarbeit", "Rechnungen", "Einstellungen", "Daten & Sicherung"]) {
      assert.ok(await page.locator(".nav a", { hasText: label }).first().isVisible(), label);
    }
    assert.equal(await page.locator(".nav a.active").innerText(), "Übersicht");
    await shot(page, "uebersicht");

    // asked once, then the goodbye page without the menu
    let asked = 0;
    page.on("dialog", (d) => { asked++; d.accept(); });
    await page.getByRole("button", { name: "⏻ Programm beenden" }).click();
    await page.getByRole("heading", { name: "Tarvolin ist beendet" }).waitFor();
    assert.equal(asked, 1);
    assert.equal(await page.locator(".nav").count(), 0);
    await shot(page, "beendet", false);
    assert.equal(await prog.exited, 0);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
