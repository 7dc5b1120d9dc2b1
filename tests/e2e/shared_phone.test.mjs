// One phone, two employees, bad reception: the page opens from what it has while the network hangs, a
// report and a draft stay their writer's, a report waits for its writer and, once that one is blocked,
// reaches the office under the writer's name, marked; after a new PIN the phone says why it asks again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startProgram, startBrowser, startCloud, firstRun, addCustomer, addMachine, addEmployee, businessCode, until, startPhoneBrowser, phoneLogin } from "./harness.mjs";

async function sync(page, url) {
  await page.goto(url + "mitarbeiter");
  await page.getByRole("button", { name: "Mit Server abgleichen" }).click();
  await page.waitForURL(/ok=/);
}

async function editEmployee(page, url, name, change) {
  await page.goto(url + "mitarbeiter");
  await page.locator("tr", { hasText: name }).getByRole("link", { name: "Bearbeiten" }).click();
  const form = page.locator("form[action='/mitarbeiter/speichern']").first();
  await change(form);
  await form.getByRole("button", { name: "Speichern" }).click();
  await page.waitForURL(/ok=/);
  await sync(page, url);
}

async function fetchReports(page, url) {
  await page.goto(url + "rapporte");
  await page.getByRole("button", { name: "Neue Rapporte abholen" }).click();
  await page.waitForURL(/rapporte/);
}

test("a shared phone with bad reception keeps every report its writer's", { timeout: 300000 }, async () => {
  const cloud = await startCloud();
  const prog = await startProgram({ cloud: cloud.url });
  const { browser, page } = await startBrowser();
  const phoneBrowser = await startPhoneBrowser();
  try {
    await firstRun(page, prog.url);
    // a fresh install links to the service at once: the code is there within a few page loads
    const code = await businessCode(page, prog.url, 10);
    await page.goto(prog.url + "mitarbeiter");
    await addEmployee(page, "Ueli Wyss", "ueli", "2468");
    await addEmployee(page, "Hans Zaugg", "hans", "1357");
    await sync(page, prog.url);

    const phone = await phoneBrowser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    await phone.goto(cloud.url + "/");
    await phoneLogin(phone, code, "ueli", "2468");
    await phone.evaluate(async () => { await navigator.serviceWorker.ready; });

    // the lists hang: the page is there at once, from what the phone has, and fills in when they come
    let release;
    const hanging = new Promise((r) => { release = r; });
    await phone.route("**/app/listen", async (route) => { await hanging; await route.continue().catch(() => {}); });
    await phone.reload();
    await phone.locator("#rapport:not([hidden])").waitFor();
    await phone.getByLabel("Arbeit").fill("Zaun geflickt");
    assert.equal(await phone.locator("#wer-name").innerText(), "Ueli Wyss");
    release();
    await phone.unroute("**/app/listen");

    // Ueli, without reception: one report waits, another is half typed
    await phone.context().setOffline(true);
    await phone.locator("#personen .p-hours").fill("2");
    await phone.getByRole("button", { name: "Rapport senden" }).click();
    await until("Ueli's report in the outbox", async () => (await phone.locator("#ausgang").innerText()) === "1 Rapport noch nicht gesendet");
    await phone.getByLabel("Arbeit").fill("Holz spalten (halb)");
    await phone.waitForTimeout(400);  // the draft is kept a moment after typing
    await phone.getByRole("button", { name: "Abmelden" }).click();
    await phone.locator("#anmeldung:not([hidden])").waitFor();
    assert.equal(await phone.locator("#anmelde-wartet").innerText(), "1 Rapport von Ueli Wyss wartet, bis Ueli Wyss sich anmeldet.");
    assert.equal(await phone.getByLabel("Betriebs-Code").inputValue(), code);

    // Hans on the same phone, reception back: none of Ueli's, and Ueli's report stays Ueli's
    await phone.context().setOffline(false);
    await phone.getByLabel("Benutzername").fill("hans");
    await phoneLogin(phone, "", "", "1357");
    assert.equal(await phone.getByLabel("Arbeit").inputValue(), "", "Ueli's draft is not in Hans's form");
    assert.equal(await phone.locator("#personen .p-person").inputValue(), "Hans Zaugg");
    await until("Ueli's report named as waiting", async () =>
      (await phone.locator("#ausgang").innerText()) === "1 Rapport von Ueli Wyss wartet, bis Ueli Wyss sich anmeldet.");
    await phone.getByLabel("Arbeit").fill("Mist geführt");
    await phone.locator("#sign_name").fill("Anna Kühn");  // a name, no drawing: kept
    await phone.getByRole("button", { name: "Rapport senden" }).click();
    await phone.locator("#gesendet:not([hidden])").waitFor();
    await fetchReports(page, prog.url);
    const rows = page.locator("#rapporte tbody tr");
    assert.equal(await rows.count(), 1);
    assert.match(await rows.first().innerText(), /Mist geführt[\s\S]*Hans Zaugg/);
    await rows.first().getByRole("link").first().click();
    assert.match(await page.locator("main").innerText(), /Bestätigt von Anna Kühn \(ohne gezeichnete Unterschrift\)\./);

    // a job planned for Hans comes to the open page when it gets the focus again; moved to Ueli meanwhile,
    // its card goes and the report Hans started for it goes without it, saying so
    await addCustomer(page, prog.url, "Kühn", { first: "Anna", city: "Sumiswald" });
    await addMachine(page, prog.url, "Mähwerk", "ha", "90");
    await page.goto(prog.url + "einsatzplan");
    const today = await page.locator("table.board td.slot.today").first().getAttribute("data-date");
    await page.locator("table.board tbody tr", { hasText: "Mähwerk" }).locator(`td.slot[data-date='${today}'] a.slot-add`).click();
    await page.locator("#kunde-wahl").selectOption({ label: "Anna Kühn (Sumiswald)" });
    await page.getByLabel("Arbeit", { exact: true }).fill("Emd mähen");
    await page.getByLabel("Hans Zaugg", { exact: true }).check();
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=Auftrag/);
    await sync(page, prog.url);
    await phone.getByRole("button", { name: "Neuer Rapport" }).click();
    const card = phone.locator("#auftrag-liste li", { hasText: "Emd mähen" });
    await until("the job on the open page", async () => {
      await phone.evaluate(() => window.dispatchEvent(new Event("focus")));
      return (await card.count()) === 1;
    });
    await card.getByRole("button", { name: /Rapport erfassen/ }).click();
    assert.match(await phone.locator("#zum-auftrag").innerText(), /Rapport zum Auftrag: Anna Kühn, Emd mähen/);
    await page.goto(prog.url + "einsatzplan");
    await page.locator("table.board .job", { hasText: "Emd mähen" }).getByRole("link").first().click();
    await page.getByLabel("Hans Zaugg", { exact: true }).uncheck();
    await page.getByLabel("Ueli Wyss", { exact: true }).check();
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=Auftrag/);
    await sync(page, prog.url);
    await until("the job gone from Hans's page", async () => {
      await phone.evaluate(() => window.dispatchEvent(new Event("focus")));
      return (await card.count()) === 0;
    });
    assert.equal(await phone.locator("#zum-auftrag").innerText(),
                 "Der Auftrag steht nicht mehr in deiner Liste – einem anderen zugeteilt oder schon rapportiert.");
    await phone.getByRole("button", { name: "Rapport senden" }).click();
    await phone.locator("#gesendet:not([hidden])").waitFor();
    assert.equal(await phone.locator("#gesendet-hinweis").innerText(),
                 "Der Auftrag ist dir nicht mehr zugeteilt: der Rapport ging ohne Auftrag ans Büro.");
    await fetchReports(page, prog.url);
    await page.goto(prog.url + "einsatzplan");
    assert.doesNotMatch(await page.locator("table.board .job", { hasText: "Emd mähen" }).innerText(), /rapportiert/,
                        "Hans's report is not Ueli's job's");

    // Ueli is blocked: the phone sends his report under his name, marked as written before the block
    await editEmployee(page, prog.url, "Ueli Wyss", (form) => form.getByLabel("aktiv").uncheck());
    await phone.reload();
    await until("Ueli's report sent", async () => !(await phone.locator("#ausgang").innerText()));
    await fetchReports(page, prog.url);
    const ueli = page.locator("#rapporte tbody tr", { hasText: "Zaun geflickt" });
    assert.match(await ueli.innerText(), /Ueli Wyss/);
    await ueli.getByRole("link").first().click();
    assert.match(await page.locator("main").innerText(), /Vor der Sperre des Zugangs geschrieben\./);
    assert.doesNotMatch(await page.locator("main").innerText(), /Hans Zaugg/);

    // Hans gets a new PIN: the phone says why it asks again, and keeps code and user name
    await editEmployee(page, prog.url, "Hans Zaugg", (form) => form.getByLabel("Neue PIN (leer = unverändert)").fill("9753"));
    await phone.reload();
    await phone.locator("#anmeldung:not([hidden])").waitFor();
    assert.match(await phone.locator("#anmelde-fehler").innerText(), /^Der PIN wurde geändert – bitte neu anmelden\./);
    assert.equal(await phone.getByLabel("Benutzername").inputValue(), "hans");
    assert.equal(await phone.getByLabel("Betriebs-Code").inputValue(), code);
  } finally {
    await phoneBrowser.close();
    await browser.close();
    await prog.stop();
    await cloud.stop();
  }
});
