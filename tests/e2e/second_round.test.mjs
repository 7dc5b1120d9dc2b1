// Real use, second round, as a new user meets it: an accepted offer becomes a rental and an
// invoice without retyping; twenty unsent invoices print as one PDF and are marked sent together;
// a customer who is gone disappears from the choices but keeps the history.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startProgram, startBrowser, shot, firstRun, addCustomer, BILL_SENDER } from "./harness.mjs";

const ANNA = { first: "Anna", street: "Dorfstrasse 5", zip: "3000", city: "Bern" };

test("an accepted offer becomes work and an invoice; invoices in a batch; a customer who is gone", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  const work = mkdtempSync(join(tmpdir(), "tv3-second-"));
  page.on("dialog", (d) => d.accept());
  try {
    await firstRun(page, prog.url, BILL_SENDER);
    await addCustomer(page, prog.url, "Kühn", ANNA);

    // the offer to the customer, accepted, then taken over
    await page.goto(prog.url + "offerten/bearbeiten?kunde=1", { waitUntil: "load" });
    await page.getByLabel("Titel").fill("Frühjahrsarbeiten");
    const row = page.locator("#pos tbody tr.posrow").first();
    await row.getByLabel("Art").selectOption("service");
    await row.getByLabel("Text").fill("Pflügen");
    await row.getByLabel("Menge").fill("4");
    await row.getByLabel("Ansatz").fill("95.50");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=Offerte\+gespeichert/);
    assert.match(await page.locator("#offer-state").innerText(), /Status:\s+offen/);
    await page.getByRole("button", { name: "als «angenommen» markieren" }).click();
    await page.waitForURL(/ok=/);
    await page.goto(prog.url + "offerten?status=angenommen");
    assert.match(await page.locator("#offerten tbody").innerText(), /Frühjahrsarbeiten[\s\S]*angenommen/);
    await page.locator("#offerten tbody a").first().click();
    await page.getByRole("button", { name: "In Vermietung übernehmen" }).click();
    await page.waitForURL(/\/vermietungen\/bearbeiten\?id=\d+/);
    assert.match(await page.locator("main").innerText(), /Aus Offerte O-\d{4}-001 übernommen/);
    const taken = page.locator("#pos tbody tr.posrow").first();
    assert.equal(await taken.getByLabel("Text").inputValue(), "Pflügen");
    assert.equal(await taken.getByLabel("Ansatz").inputValue(), "95.5");
    await shot(page, "vermietung_aus_offerte");
    await page.getByRole("button", { name: "Speichern und Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/neu\?kunde=1/, { waitUntil: "load" });
    await page.getByRole("button", { name: "Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/);
    assert.match(await page.locator("main").innerText(), /Pflügen[\s\S]*382\.00/);

    // nineteen more invoices, none sent yet
    for (let i = 1; i <= 19; i++) {
      await page.goto(prog.url + "vermietungen/bearbeiten?kunde=1", { waitUntil: "load" });
      const r = page.locator("#pos tbody tr.posrow").first();
      await r.getByLabel("Art").selectOption("service");
      await r.getByLabel("Text").fill("Mähen " + i);
      await r.getByLabel("Menge").fill("1");
      await r.getByLabel("Ansatz").fill(String(100 + i));
      await page.getByRole("button", { name: "Speichern und Rechnung erstellen" }).click();
      await page.waitForURL(/\/rechnungen\/neu\?kunde=1/, { waitUntil: "load" });
      await page.getByRole("button", { name: "Rechnung erstellen" }).click();
      await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+/);
    }
    await page.goto(prog.url + "rechnungen?f=unversandt");
    await page.getByRole("button", { name: "alle noch nicht verschickten ankreuzen" }).click();
    assert.equal(await page.locator('input[form="stapel"]:checked').count(), 20);
    await shot(page, "rechnungen_stapel");
    // the form as the browser sends it for the PDF (it opens in a tab of its own)
    const ids = await page.$$eval('input[form="stapel"]:checked', (els) => els.map((e) => e.value));
    assert.equal(await page.locator("#stapel").getAttribute("target"), "_blank");
    const res = await page.request.post(prog.url + "rechnungen/stapel", {
      headers: { "Content-Type": "application/x-www-form-urlencoded", Origin: new URL(prog.url).origin },
      data: ids.map((id) => "id=" + id).join("&") + "&back=%2Frechnungen",
    });
    assert.equal(res.status(), 200);
    assert.equal(res.headers()["content-type"], "application/pdf");
    const file = join(work, "stapel.pdf");
    writeFileSync(file, await res.body());
    const info = execFileSync("pdfinfo", [file]).toString();
    assert.match(info, /Pages:\s+20\b/, "twenty invoices of one page each");
    const text = execFileSync("pdftotext", ["-layout", file, "-"]).toString();
    assert.equal(text.split("Zahlteil").length - 1, 20, "each with its payment part");
    await page.getByRole("button", { name: "Als verschickt markieren" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "20 Rechnungen als verschickt markiert.");
    assert.equal(await page.locator("#rechnungen tbody tr").count(), 0);

    // the customer is gone: out of the choices, history kept, back at will
    await page.goto(prog.url + "kunden/ansehen?id=1");
    await page.getByRole("button", { name: "Kunde inaktiv setzen" }).click();
    await page.waitForURL(/ok=/);
    await page.goto(prog.url + "vermietungen/bearbeiten", { waitUntil: "load" });
    assert.equal(await page.locator('select[name="customer_id"] option[value="1"]').count(), 0);
    await page.goto(prog.url + "kunden/ansehen?id=1");
    assert.match(await page.locator("main").innerText(), /inaktiv[\s\S]*Rechnungen/);
    assert.equal(await page.locator("main table").first().locator("tbody tr").count(), 20);
    await page.getByRole("button", { name: "Kunde wieder aktivieren" }).click();
    await page.waitForURL(/ok=/);
    await page.goto(prog.url + "vermietungen/bearbeiten", { waitUntil: "load" });
    assert.equal(await page.locator('select[name="customer_id"] option[value="1"]').count(), 1);
  } finally {
    await browser.close();
    await prog.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
