// Saving a backup and bringing it back, as the owner does it on the data page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, rmSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startProgram, startBrowser, firstRun, shot } from "./harness.mjs";

test("download a backup, change something, restore the backup; the ZIP and the automatic backups too", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  const work = mkdtempSync(join(tmpdir(), "tv3-backup-"));
  try {
    await firstRun(page, prog.url);
    await page.goto(prog.url + "kunden/bearbeiten");
    await page.getByLabel("Nachname").fill("Bleibt");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=/);

    await page.getByRole("link", { name: "Daten & Sicherung" }).click();
    const [download] = await Promise.all([page.waitForEvent("download"),
      page.getByRole("link", { name: "Nur die Datendatei" }).click()]);
    assert.match(download.suggestedFilename(), /^Tarvolin-Sicherung-\d{4}-\d\d-\d\d\.json$/);
    const file = join(work, download.suggestedFilename());
    await download.saveAs(file);
    assert.equal(readFileSync(file, "utf8"), readFileSync(join(prog.dataDir, "daten.json"), "utf8"));

    await page.goto(prog.url + "kunden");
    await page.getByRole("link", { name: "Bleibt" }).click();
    page.once("dialog", (d) => d.accept());
    await page.getByRole("button", { name: "Kunde löschen" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator("#kunden tbody tr").count(), 0);

    await page.goto(prog.url + "daten");
    assert.match(await page.locator("body").innerText(), /Achtung: Das Zurückholen ersetzt den jetzigen Stand/);
    await page.getByLabel("Sicherungsdatei").setInputFiles(file);
    await page.locator('form[action="/daten/hochladen"] button').click();
    await page.waitForURL((u) => u.pathname === "/");
    assert.equal(await page.locator(".flash.ok").innerText(), "Sicherung übernommen. Der vorherige Stand wurde vorher gesichert.");
    await page.goto(prog.url + "kunden");
    assert.ok(await page.getByRole("link", { name: "Bleibt" }).isVisible());
    await page.goto(prog.url + "daten");
    assert.match(await page.locator("body").innerText(), /Automatische Sicherungen[\s\S]*vor-Uebernahme/);
    await shot(page, "daten");

    // everything in one ZIP, brought back with its logo
    const [zipDownload] = await Promise.all([page.waitForEvent("download"),
      page.goto(prog.url + "daten").then(() => page.getByRole("link", { name: "Alles sichern (ZIP)" }).click())]);
    assert.match(zipDownload.suggestedFilename(), /^Tarvolin-Sicherung-\d{4}-\d\d-\d\d\.zip$/);
    const zip = join(work, zipDownload.suggestedFilename());
    await zipDownload.saveAs(zip);
    await page.getByLabel("Sicherungsdatei").setInputFiles(zip);
    await page.locator('form[action="/daten/hochladen"] button').click();
    await page.waitForURL((u) => u.pathname === "/");
    assert.match(await page.locator(".flash.ok").innerText(), /^Sicherung (mit Logos )?übernommen\./);

    // an automatic backup with one click: the state before the first restore had no customer
    await page.goto(prog.url + "daten");
    const before = page.locator("#sicherungen tr", { hasText: "vor-Uebernahme" }).last();
    page.once("dialog", (d) => d.accept());
    await before.getByRole("button", { name: /zurückholen/ }).click();
    await page.waitForURL((u) => u.pathname === "/");
    assert.match(await page.locator(".flash.ok").innerText(), /^Sicherung «.*vor-Uebernahme.*» zurückgeholt\./);
    await page.goto(prog.url + "kunden");
    assert.equal(await page.getByRole("link", { name: "Bleibt" }).count(), 0);
  } finally {
    await browser.close();
    await prog.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
