// The planned job on the driver's phone: the owner plans it on the board for an employee, the
// phone lists it under "Meine Aufträge", the report is filled from it and sent, and the program
// shows the job as reported once it fetched the report.
import { test } from "node:test";
import assert from "node:assert/strict";
import { resolve } from "node:path";
import { startProgram, startBrowser, startCloud, firstRun, addCustomer, addMachine, addEmployee, businessCode, shot, until, startPhoneBrowser, phoneLogin } from "./harness.mjs";

const PHOTO = resolve(new URL(".", import.meta.url).pathname, "../fixtures/pictures/progressive.jpg");

test("a job planned on the board is reported from the phone", { timeout: 240000 }, async () => {
  const cloud = await startCloud();
  const prog = await startProgram({ cloud: cloud.url });
  const { browser, page } = await startBrowser();
  const phoneBrowser = await startPhoneBrowser();
  try {
    await firstRun(page, prog.url);
    await addCustomer(page, prog.url, "Kühn", { first: "Anna", street: "Hinterdorf 5", zip: "3454", city: "Sumiswald" });
    await addMachine(page, prog.url, "Mähwerk", "ha", "90");
    const code = await businessCode(page, prog.url);
    await addEmployee(page, "Fritz Gerber", "fritz", "4711");

    // the owner plans today's job on the board
    await page.goto(prog.url + "einsatzplan");
    const today = await page.locator("table.board td.slot.today").first().getAttribute("data-date");
    const row = page.locator("table.board tbody tr", { hasText: "Mähwerk" });
    await row.locator(`td.slot[data-date='${today}'] a.slot-add`).click();
    await page.locator("#kunde-wahl").selectOption({ label: "Anna Kühn (Sumiswald)" });
    await page.getByLabel("Arbeit", { exact: true }).fill("Emd mähen");
    await page.getByLabel("Ort / Parzelle").fill("Hinterfeld");
    await page.getByLabel("Geplante Menge").fill("4");
    await page.getByLabel("Einheit", { exact: true }).fill("ha");
    await page.getByLabel("Fritz Gerber", { exact: true }).check();
    await page.getByLabel("Notizen für den Fahrer").fill("Zufahrt über den Feldweg");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=Auftrag/);
    await page.goto(prog.url + "mitarbeiter");
    await page.getByRole("button", { name: "Mit Server abgleichen" }).click();
    await page.waitForURL(/ok=/);

    // the phone lists it under "Meine Aufträge"
    const phone = await phoneBrowser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const asked = [];
    phone.on("dialog", (d) => { asked.push(d.message()); d.accept(); });  // "Starten" asks first
    await phone.goto(cloud.url + "/");
    await phoneLogin(phone, code, "fritz", "4711");
    await phone.locator("#auftraege").waitFor();
    const job = phone.locator("#auftrag-liste li");
    assert.equal(await job.count(), 1);
    assert.match(await job.innerText(), /Heute[\s\S]*Anna Kühn, Sumiswald[\s\S]*Emd mähen \(4 ha\)[\s\S]*Hinterfeld[\s\S]*Mähwerk[\s\S]*Zufahrt über den Feldweg/);
    assert.doesNotMatch(await job.innerText(), /CHF/);
    assert.equal(await job.locator(".a-adresse").innerText(), "Hinterdorf 5, 3454 Sumiswald");
    assert.equal(await phone.evaluate(() => dayText("2030-01-04")), "Fr, 04.01.2030", "a later day with its weekday");
    // gloved hands: every button of the list and the header at least 44 px
    for (const button of [phone.getByRole("button", { name: "Abmelden" }), job.getByRole("button", { name: /Starten/ }),
                          job.getByRole("button", { name: /Rapport erfassen/ })]) {
      const box = await button.boundingBox();
      assert.ok(box.height >= 44 && box.width >= 44, JSON.stringify(box));
    }
    await shot(phone, "handy_auftraege");

    // the page installs as an app and opens without reception, the jobs as last fetched
    const manifest = await phone.evaluate(async () => {
      const r = await fetch("/manifest.webmanifest");
      return { type: r.headers.get("content-type"), body: await r.json() };
    });
    assert.equal(manifest.type, "application/manifest+json");
    assert.equal(manifest.body.display, "standalone");
    await phone.evaluate(async () => { await navigator.serviceWorker.ready; });
    await until("the page's files kept on the phone", () =>
      phone.evaluate(async () => (await caches.keys()).length > 0 && (await (await caches.open((await caches.keys())[0])).keys()).length >= 5));
    await phone.context().setOffline(true);
    await phone.reload();
    await phone.locator("#auftraege").waitFor();
    assert.match(await phone.locator("#auftrag-liste li").innerText(), /Emd mähen/);
    await phone.context().setOffline(false);

    // on the way: the office sees the job "unterwegs" once it fetched what came in
    await job.getByRole("button", { name: /Starten/ }).click();
    await until("the start", async () => /unterwegs/.test(await job.innerText()));
    assert.deepEqual(asked, ["Auftrag starten: Anna Kühn, Emd mähen? Das Büro sieht ihn dann «unterwegs»."]);
    assert.ok(await job.getByRole("button", { name: /Starten/ }).isHidden());
    await page.goto(prog.url + "rapporte");
    await page.getByRole("button", { name: "Neue Rapporte abholen" }).click();
    await page.waitForURL(/rapporte/);
    await page.goto(prog.url + "einsatzplan");
    assert.match(await row.locator(`td.slot[data-date='${today}'] .job`).innerText(), /unterwegs/);

    // the report filled from the job
    await job.getByRole("button", { name: /Rapport erfassen/ }).click();
    assert.equal(await phone.getByLabel("Arbeit").inputValue(), "Emd mähen");
    assert.equal(await phone.getByLabel("Ort / Parzelle").inputValue(), "Hinterfeld");
    assert.equal(await phone.getByLabel("Datum").inputValue(), today);
    assert.match(await phone.locator("#customer_id option:checked").innerText(), /Anna Kühn/);
    assert.match(await phone.locator("#maschinen .m-id option:checked").innerText(), /Mähwerk/);
    assert.match(await phone.locator("#zum-auftrag").innerText(), /Rapport zum Auftrag: Anna Kühn, Emd mähen/);
    await phone.locator("#maschinen .m-qty").fill("4,2");
    await phone.locator("#personen .p-hours").fill("3");
    await phone.getByRole("button", { name: "Rapport senden" }).click();
    await phone.locator("#gesendet:not([hidden])").waitFor();
    // the job is not offered for a second report: the office would bill it twice
    await phone.getByRole("button", { name: "Neuer Rapport" }).click();
    await phone.locator("#rapport").waitFor();
    assert.ok(await job.getByRole("button", { name: /Rapport erfassen/ }).isHidden());
    assert.match(await job.innerText(), /Rapport gesendet/);
    assert.equal(await phone.locator("#kunde-suche").inputValue(), "", "the next report starts with the whole customer list");

    // the program fetches it: the job is reported, and the report becomes the rental as ever
    await page.goto(prog.url + "rapporte");
    await page.getByRole("button", { name: "Neue Rapporte abholen" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "1 neue Rapporte abgeholt.");
    await page.goto(prog.url + "einsatzplan");
    assert.match(await row.locator(`td.slot[data-date='${today}'] .job`).innerText(), /Anna Kühn[\s\S]*rapportiert/);

    // a day without reception: two reports with photos wait on the phone, also when the page is
    // opened again, and arrive once each when reception is back
    await phone.context().setOffline(true);
    let n = 0;
    for (const [work, place] of [["Zaun geflickt", "Weide Nord"], ["Holz gespalten", "Hofplatz"]]) {
      await phone.locator("#customer_id").selectOption({ label: "Anna Kühn, Sumiswald" });
      await phone.getByLabel("Arbeit").fill(work);
      await phone.getByLabel("Ort / Parzelle").fill(place);
      await phone.locator("#personen .p-hours").fill("2");
      await phone.locator("#foto-wahl").setInputFiles(PHOTO);
      await phone.locator("#fotos img").waitFor();
      await phone.getByRole("button", { name: "Rapport senden" }).click();
      n += 1;
      await until("the report in the outbox", async () =>
        (await phone.locator("#ausgang").innerText()) === (n === 1 ? "1 Rapport noch nicht gesendet" : `${n} Rapporte noch nicht gesendet`));
      assert.equal(await phone.locator("#fotos img").count(), 0, "the form is free for the next report");
    }
    await phone.reload();
    await phone.locator("#ausgang:not([hidden])").waitFor();
    assert.equal(await phone.locator("#ausgang").innerText(), "2 Rapporte noch nicht gesendet");
    await shot(phone, "handy_ausgang");
    await phone.context().setOffline(false);
    await phone.getByRole("button", { name: "Jetzt senden" }).click();
    await phone.locator("#ausgang").waitFor({ state: "hidden" });
    await phone.getByRole("button", { name: "Jetzt senden" }).waitFor({ state: "hidden" });

    await page.goto(prog.url + "rapporte");
    await page.getByRole("button", { name: "Neue Rapporte abholen" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "2 neue Rapporte abgeholt.");
    for (const place of ["Hinterfeld", "Weide Nord", "Hofplatz"]) {
      await page.goto(prog.url + "rapporte");
      await page.locator("#rapporte tbody tr", { hasText: place }).getByRole("link").first().click();
      await page.getByRole("link", { name: "In Vermietung übernehmen" }).click();
      await page.waitForURL(/rapport=/, { waitUntil: "load" });
      await page.getByRole("button", { name: "Speichern", exact: true }).click();
      await page.waitForURL(/ok=Rapport/);
    }
    await page.goto(prog.url + "vermietungen");
    const rentals = await page.locator("main").innerText();
    assert.match(rentals, /Zaun geflickt/);
    assert.match(rentals, /Holz gespalten/);

    // billed without retyping: the job is "verrechnet"
    await page.goto(prog.url + "rechnungen/neu?kunde=1");
    await page.getByRole("button", { name: "Rechnung erstellen" }).click();
    await page.waitForURL(/\/rechnungen\/ansehen\?id=\d+&ok=/);
    assert.match(await page.locator("main").innerText(), /Mähwerk[\s\S]*4\.2[\s\S]*378\.00/);
    await page.goto(prog.url + "einsatzplan");
    assert.match(await row.locator(`td.slot[data-date='${today}'] .job`).innerText(), /Anna Kühn[\s\S]*verrechnet/);
    await shot(page, "einsatzplan_verrechnet");
  } finally {
    await phoneBrowser.close();
    await browser.close();
    await prog.stop();
    await cloud.stop();
  }
});
