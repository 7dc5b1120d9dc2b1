// The books as a fiduciary checks them: a sent invoice keeps its document, a correction is a
// cancellation and a new invoice, and the journal shows every step with its chain intact.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startProgram, startBrowser, firstRun, addCustomer, shot } from "./harness.mjs";

test("a sent invoice stays as issued; the correction and the journal", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  page.on("dialog", (d) => d.accept());
  try {
    await firstRun(page, prog.url);
    await addCustomer(page, prog.url, "Kühn");
    const id = new URL(page.url()).searchParams.get("id");
    await page.goto(prog.url + "vermietungen/bearbeiten?kunde=" + id, { waitUntil: "load" });
    const row = page.locator("#pos tbody tr.posrow").first();
    await row.getByLabel("Art").selectOption("service");
    await row.getByLabel("Text").fill("Mähen");
    await row.getByLabel("Menge").fill("2");
    await row.getByLabel("Ansatz").fill("60");
    await page.getByRole("button", { name: "Speichern und Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/neu\?kunde=\d+/, { waitUntil: "load" });
    // no due date typed: the invoice gets its date plus the payment period
    await page.getByLabel("Zahlbar bis").fill("");
    await page.getByRole("button", { name: "Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/);
    assert.match(await page.locator("main").innerText(), /Zahlbar bis|fällig/i);
    const invoiceUrl = page.url().split("&")[0];

    // sent: the edit form offers only the internal note
    await page.getByRole("button", { name: /Noch nicht verschickt/ }).click();
    await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/, { waitUntil: "load" });
    await page.getByRole("link", { name: "Bearbeiten" }).click();
    await page.waitForURL(/\/rechnungen\/bearbeiten\?id=\d+/, { waitUntil: "load" });
    assert.equal(await page.getByLabel("Rechnungsdatum").count(), 0);
    assert.match(await page.locator("main").innerText(), /Stornieren und neu ausstellen/);
    await page.getByLabel("Interne Notiz (wird nicht gedruckt)").fill("Kunde ruft zurück");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=Rechnung\+gespeichert/);

    // the correction: cancelled and a new draft with the same position
    await page.getByRole("button", { name: "Stornieren und neu ausstellen" }).click();
    await page.waitForURL(/\/rechnungen\/bearbeiten\?id=\d+&ok=/, { waitUntil: "load" });
    assert.match(await page.locator(".flash.ok").innerText(), /storniert; die neue Rechnung ist ein Entwurf/);
    assert.equal(await page.getByLabel("Text der Position 0").inputValue(), "Mähen");
    await page.goto(invoiceUrl, { waitUntil: "load" });
    assert.match(await page.locator("h1").innerText(), /storniert am/);

    // the journal: every step, the chain intact
    await page.getByRole("link", { name: "Journal" }).first().click();
    await page.waitForURL(/\/journal/, { waitUntil: "load" });
    assert.match(await page.locator("#journal-state").innerText(), /^Journal lückenlos \(\d+ Einträge\)$/);
    const text = await page.locator("main").innerText();
    for (const what of ["Rechnung erstellt", "Rechnung ausgestellt", "Als verschickt markiert", "Interne Notiz geändert",
                        "Rechnung storniert"])
      assert.ok(text.includes(what), what);
    assert.ok(!text.includes("Entwurf geändert"), "issuing is no change of the draft");
    await shot(page, "journal");
  } finally {
    await browser.close();
    await prog.stop();
  }
});
