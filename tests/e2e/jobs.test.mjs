// The dispatch board as the owner plans a week: jobs in free cells, a double booking seen at a
// glance, moves by mouse and by keyboard, the rows by machine or by employee.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startProgram, startBrowser, firstRun, addCustomer, addMachine, shot } from "./harness.mjs";

test("plan a week of jobs for two employees and three machines; see and resolve a double booking", async () => {
  let prog = await startProgram();
  let { browser, page } = await startBrowser();
  try {
    await firstRun(page, prog.url);
    await addCustomer(page, prog.url, "Kühn");
    await addCustomer(page, prog.url, "Moser");
    for (const name of ["Mulcher", "Pflug", "Kreiselegge"]) await addMachine(page, prog.url, name);
    // the employees come with the phones' accounts; put two into the data file while stopped
    await browser.close();
    await prog.stop({ keep: true });
    const file = join(prog.dataDir, "daten.json");
    const data = JSON.parse(readFileSync(file, "utf8"));
    data.employees = [{ id: "e1", login: "hans", name: "Hans", active: true, pin_set: true, synced: "" },
                      { id: "e2", login: "urs", name: "Urs", active: true, pin_set: true, synced: "" }];
    writeFileSync(file, JSON.stringify(data));
    prog = await startProgram({ root: prog.root });
    ({ browser, page } = await startBrowser());

    await page.goto(prog.url);
    await page.getByRole("link", { name: "Einsatzplan" }).click();
    await page.waitForURL(/\/einsatzplan/);
    assert.equal(await page.locator("table.board tbody tr").count(), 4, "three machines and the row without");
    const days = await page.locator("table.board td.slot[data-row='']").evaluateAll((tds) => tds.map((td) => td.getAttribute("data-date")));
    assert.equal(days.length, 7);
    const [monday, tuesday, wednesday] = days;
    const machineId = async (name) =>
      page.locator("table.board tbody tr", { hasText: name }).locator("td.slot").first().getAttribute("data-row");
    const mulcher = await machineId("Mulcher");

    // a job in a free cell: the form comes with the day and the machine
    const plan = async (date, row, customer, work, employee) => {
      await page.locator(`td.slot[data-date='${date}'][data-row='${row}'] a.slot-add`).click();
      await page.waitForURL(/\/einsatzplan\/auftrag/);
      await page.locator("#kunde-wahl").selectOption({ label: customer });
      await page.getByLabel("Arbeit", { exact: true }).fill(work);
      await page.getByLabel("Geplante Menge").fill("3");
      await page.getByLabel("Einheit", { exact: true }).fill("ha");
      await page.getByLabel(employee, { exact: true }).check();
      await page.getByRole("button", { name: "Speichern" }).click();
      await page.waitForURL(/\/einsatzplan\?woche=.*ok=/);
    };
    await plan(monday, mulcher, "Kühn", "Mähen", "Hans");
    await plan(tuesday, await machineId("Pflug"), "Moser", "Pflügen", "Urs");
    await plan(wednesday, mulcher, "Moser", "Mulchen", "Urs");
    await plan(wednesday, await machineId("Kreiselegge"), "Kühn", "Eggen", "Hans");
    assert.equal(await page.locator("#doppelt").count(), 0, "nothing planned twice yet");

    // the Monday job dragged onto Wednesday's Mulcher cell: the Mulcher is planned twice
    await page.locator(`td.slot[data-date='${monday}'][data-row='${mulcher}'] .job`).dragTo(
      page.locator(`td.slot[data-date='${wednesday}'][data-row='${mulcher}']`));
    await page.waitForURL(/ok=Auftrag\+verschoben/);
    assert.match(await page.locator("#doppelt").innerText(), /Mulcher ist am Mi \d\d\.\d\d\. 2× geplant/);
    assert.equal(await page.locator(`td.slot.conflict[data-date='${wednesday}'][data-row='${mulcher}'] .job.conflict`).count(), 2);
    await shot(page, "einsatzplan_doppelt");

    // by employee: Urs is planned on Tuesday and Wednesday, Hans twice on Wednesday
    await page.getByRole("link", { name: "Mitarbeiter", exact: true }).last().click();
    await page.waitForURL(/nach=mitarbeiter/);
    assert.match(await page.locator("#doppelt").innerText(), /Hans ist am Mi/);

    // resolved by keyboard: the Kühn job on the Mulcher one day later with the button
    await page.getByRole("link", { name: "Maschinen", exact: true }).last().click();
    const kuehn = page.locator(`td.slot[data-date='${wednesday}'][data-row='${mulcher}'] .job`, { hasText: "Kühn" });
    await kuehn.getByRole("button", { name: "Einen Tag später" }).focus();
    await page.keyboard.press("Enter");
    await page.waitForURL(/ok=Auftrag\+verschoben/);
    assert.equal(await page.locator("#doppelt").count(), 0);
    assert.equal(await page.locator(`td.slot[data-date='${days[3]}'][data-row='${mulcher}'] .job`, { hasText: "Kühn" }).count(), 1);
    assert.equal(await page.locator("table.board .job").count(), 4);
    await shot(page, "einsatzplan");

    // the Pflug at one farm in the morning and at another in the afternoon is not double; four hours
    // from 10:00 reach into the afternoon
    const pflug = await machineId("Pflug");
    const friday = days[4];
    const planAt = async (customer, time) => {
      await page.locator(`td.slot[data-date='${friday}'][data-row='${pflug}'] a.slot-add`).click();
      await page.waitForURL(/\/einsatzplan\/auftrag/);
      await page.locator("#kunde-wahl").selectOption({ label: customer });
      await page.getByLabel("Arbeit", { exact: true }).fill("Pflügen");
      await page.getByLabel("Zeit (optional)").fill(time);
      await page.getByRole("button", { name: "Speichern" }).click();
      await page.waitForURL(/\/einsatzplan\?woche=.*ok=/);
    };
    await planAt("Kühn", "07:30");
    await planAt("Moser", "13:00");
    assert.equal(await page.locator("#doppelt").count(), 0, "morning and afternoon are not double");
    await page.locator(`td.slot[data-date='${friday}'][data-row='${pflug}'] .job`, { hasText: "07:30" }).getByRole("link").first().click();
    await page.getByLabel("Zeit (optional)").fill("10:00");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/\/einsatzplan\?woche=.*ok=/);
    assert.match(await page.locator("#doppelt").innerText(), /Pflug ist am Fr/);

    // a reported job stays where it is: no dragging, no arrows
    await browser.close();
    await prog.stop({ keep: true });
    const after = JSON.parse(readFileSync(file, "utf8"));
    after.jobs.find((j) => j.work === "Mulchen").report_id = "r-1";
    writeFileSync(file, JSON.stringify(after));
    prog = await startProgram({ root: prog.root });
    ({ browser, page } = await startBrowser());
    await page.goto(prog.url + "einsatzplan?woche=" + monday);
    const reported = page.locator("table.board .job", { hasText: "Mulchen" });
    assert.match(await reported.innerText(), /rapportiert/);
    assert.equal(await reported.getAttribute("draggable"), null);
    assert.equal(await reported.getByRole("button", { name: "Einen Tag später" }).count(), 0);
    assert.equal(await page.locator("table.board .job", { hasText: "Pflügen" }).first().getAttribute("draggable"), "true");
  } finally {
    await browser.close();
    await prog.stop();
  }
});
