// Customers as a user handles them: create, find, edit, delete.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startProgram, startBrowser, firstRun, shot } from "./harness.mjs";

test("create, search, edit and delete customers", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  page.on("dialog", (d) => d.accept());
  try {
    await firstRun(page, prog.url);
    for (const [first, last, city] of [["Anna", "Beispiel", "Ried"], ["Hans", "<script>x</script>", "Sumiswald"]]) {
      await page.goto(prog.url + "kunden");
      await page.getByRole("link", { name: "+ Neuer Kunde" }).click();
      await page.getByLabel("Vorname").fill(first);
      await page.getByLabel("Nachname").fill(last);
      await page.getByLabel("Ort").fill(city);
      await page.getByRole("button", { name: "Speichern" }).click();
      await page.waitForURL(/\/kunden\/ansehen\?id=\d+&ok=/);
      assert.equal(await page.locator(".flash.ok").innerText(), "Kunde gespeichert.");
    }
    await shot(page, "kunde");
    await page.goto(prog.url + "kunden");
    await page.getByPlaceholder("🔍 Suchen: Name, Betrieb, Ort, Telefon …").fill("ried");
    const visible = await page.locator("#kunden tbody tr:visible").allInnerTexts();
    assert.equal(visible.length, 1);
    assert.match(visible[0], /Anna Beispiel/);
    await page.getByPlaceholder("🔍 Suchen: Name, Betrieb, Ort, Telefon …").fill("");
    assert.ok(await page.getByRole("link", { name: "Hans <script>x</script>" }).isVisible());
    await shot(page, "kunden");

    await page.getByRole("link", { name: "Anna Beispiel" }).click();
    await page.getByRole("link", { name: "Bearbeiten" }).click();
    await page.getByLabel("Betrieb / Firma").fill("Hof Ried");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.getByRole("heading", { name: "Anna Beispiel – Hof Ried" }).waitFor();
    await page.getByRole("button", { name: "Kunde löschen" }).click();
    await page.waitForURL(/\/kunden\?ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Kunde gelöscht.");
    assert.equal(await page.locator("#kunden tbody tr").count(), 1);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
