// The encrypted copy of the books through the real service (PostgreSQL behind nginx): switched on
// with the recovery code, sent, the data folder gone, a new computer takes everything over with
// the business code and the recovery code, byte for byte; the lost computer's secret ends; a
// changed byte in the stored copy is refused; the service holds nothing readable of it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync, existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { startProgram, startBrowser, startCloud, firstRun, addCustomer, businessCode, shot } from "./harness.mjs";

// every file of the books in a data folder, by its path below it
function books(dir) {
  const out = {};
  const walk = (rel) => {
    for (const name of readdirSync(join(dir, rel))) {
      const p = rel ? rel + "/" + name : name;
      if (statSync(join(dir, p)).isDirectory()) walk(p);
      else out[p] = readFileSync(join(dir, p)).toString("base64");
    }
  };
  out["daten.json"] = readFileSync(join(dir, "daten.json")).toString("base64");
  out["journal.jsonl"] = readFileSync(join(dir, "journal.jsonl")).toString("base64");
  for (const sub of ["Logos", "Archiv"]) if (existsSync(join(dir, sub))) walk(sub);
  return out;
}

const sql = (conninfo, q) => execFileSync("psql", [conninfo, "-At", "-c", q]).toString().trim();

test("a copy of the books in the cloud, and a new computer from it", { timeout: 240000 }, async () => {
  const cloud = await startCloud();
  const old = await startProgram({ cloud: cloud.url });
  const { browser, page } = await startBrowser();
  let fresh;
  try {
    await firstRun(page, old.url);
    // under Wine (test-windows) it is the Windows program that runs
    if (process.env.TARVOLIN_WINDOWS_EXE)
      assert.match(readFileSync(join(old.dataDir, "protokoll.txt"), "utf8"), /Datenordner Z:\\/);
    await addCustomer(page, old.url, "Zbinden", { first: "Ursina", city: "Trubschachen" });
    const code = await businessCode(page, old.url);
    // a logo and an archived document, as the folders hold them
    mkdirSync(join(old.dataDir, "Archiv", "2026"), { recursive: true });
    writeFileSync(join(old.dataDir, "Archiv", "2026", "Rechnung_2026-0001.pdf"), "%PDF-1.4 Rechnung an Zbinden\n");
    mkdirSync(join(old.dataDir, "Logos"), { recursive: true });
    writeFileSync(join(old.dataDir, "Logos", "logo.png"), Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]));

    // switched on: the code shown once, confirmed by its last group
    await page.goto(old.url + "einstellungen");
    await page.locator("#cloud-sicherung").getByRole("button", { name: "Cloud-Sicherung einschalten" }).click();
    const recovery = (await page.locator("#wiederherstellungscode").innerText()).trim();
    await shot(page, "cloud_sicherung", false);
    assert.match(recovery, /^([0-9A-HJKMNP-TV-Z]{4}-){13}[0-9A-HJKMNP-TV-Z]{4}$/);
    const sheet = await page.request.get(old.url + "einstellungen/cloud-sicherung/notfallblatt");
    assert.equal(sheet.headers()["content-type"], "application/pdf");
    const sheetFile = join(old.root, "notfallblatt.pdf");
    writeFileSync(sheetFile, await sheet.body());
    execFileSync("qpdf", ["--check", sheetFile]);
    const sheetText = execFileSync("pdftotext", ["-layout", sheetFile, "-"]).toString();
    assert.ok(sheetText.includes(recovery.slice(0, 34)) && sheetText.includes(code), sheetText);
    await page.getByLabel(/letzte Gruppe/).fill("AAAA");
    await page.getByRole("button", { name: "Cloud-Sicherung einschalten" }).click();
    assert.match(await page.locator(".flash.err").textContent(), /letzte Gruppe stimmt nicht/);
    assert.equal((await page.locator("#wiederherstellungscode").innerText()).trim(), recovery);
    await page.getByLabel(/letzte Gruppe/).fill(recovery.slice(-4).toLowerCase());
    await page.getByRole("button", { name: "Cloud-Sicherung einschalten" }).click();
    await page.waitForURL(/ok=/);
    await page.getByRole("button", { name: "Jetzt sichern" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator(".flash.ok").textContent(), "Cloud-Sicherung gesendet.");
    await page.goto(old.url);
    assert.match(await page.locator("#cloud-sicherung").innerText(), /^Cloud-Sicherung: heute \d\d:\d\d$/);
    await page.goto(old.url + "einstellungen#cloud-sicherung");
    await shot(page, "einstellungen_cloud_sicherung", false);

    // work goes on; the end of the program sends what changed since
    await addCustomer(page, old.url, "Wüthrich", { first: "Beat" });
    await old.stop({ keep: true });
    const before = books(old.dataDir);
    const copies = Number(sql(cloud.conninfo, "SELECT count(*) FROM backups WHERE complete"));
    assert.ok(copies >= 2, "copies: " + copies);
    // the service holds only sealed bytes
    assert.equal(sql(cloud.conninfo, "SELECT count(*) FROM backup_pieces WHERE position(convert_to('Zbinden', 'UTF8') in data) > 0 " +
                                     "OR position(convert_to('daten.json', 'UTF8') in data) > 0"), "0");
    // the computer is lost
    renameSync(old.dataDir, old.dataDir + "-verloren");

    // a new computer: a wrong code, a changed byte, then the copy
    fresh = await startProgram({ cloud: cloud.url });
    await page.goto(fresh.url);
    await page.getByLabel("Ich habe die AGB gelesen und akzeptiere sie.").check();
    await page.getByLabel("Ich habe die Datenschutzerklärung gelesen.").check();
    await page.getByRole("button", { name: "Akzeptieren und weiter" }).click();
    const form = page.locator("#aus-cloud");
    await shot(page, "willkommen");
    const take = async (c, r) => {
      await page.goto(fresh.url + "willkommen");
      await form.getByLabel("Betriebs-Code").fill(c);
      await form.getByLabel("Wiederherstellungscode").fill(r);
      await form.getByRole("button", { name: "Neueste Sicherung holen" }).click();
      await page.waitForLoadState("load");
    };
    const otherGroup = recovery.slice(0, 5) + (recovery[5] === "A" ? "B" : "A") + recovery.slice(6);
    await take(code, otherGroup);
    assert.match(await page.locator(".flash.err").textContent(), /Wiederherstellungscode stimmt nicht/);
    const newest = sql(cloud.conninfo, "SELECT id FROM backups WHERE complete ORDER BY created_at DESC, id DESC LIMIT 1");
    const flip = `UPDATE backup_pieces SET data = set_byte(data, 60, get_byte(data, 60) # 1) WHERE backup_id = ${newest} AND seq = 0`;
    sql(cloud.conninfo, flip);
    // the versions first: the newest is chosen, and refused
    await page.goto(fresh.url + "willkommen");
    await form.getByLabel("Betriebs-Code").fill(code);
    await form.getByLabel("Wiederherstellungscode").fill(recovery);
    await form.getByRole("button", { name: "Ältere Versionen zeigen" }).click();
    assert.equal(await page.locator("#cloud-versionen tbody tr").count(), copies);
    assert.ok(await page.locator("#cloud-versionen input[type=radio]").first().isChecked());
    await page.getByRole("button", { name: "Diese Sicherung übernehmen" }).click();
    await page.waitForLoadState("load");
    assert.match(await page.locator(".flash.err").textContent(), /beschädigt oder verändert/);
    assert.ok(!existsSync(join(fresh.dataDir, "daten.json")), "nothing is taken over from a changed copy");
    sql(cloud.conninfo, flip);
    await take(code.toLowerCase(), recovery.replaceAll("-", " "));
    await page.waitForURL((u) => u.pathname === "/");
    assert.match(await page.locator(".flash.ok").textContent(), /Daten aus der Tarvolin Cloud übernommen/);
    assert.deepEqual(books(fresh.dataDir), before);
    await page.goto(fresh.url + "kunden");
    assert.match(await page.locator("main").innerText(), /Zbinden[\s\S]*Wüthrich|Wüthrich[\s\S]*Zbinden/);

    // an older version back on the same computer, after a backup of the present state
    await page.goto(fresh.url + "daten");
    await page.getByRole("link", { name: "Ältere Version aus der Cloud zurückholen" }).click();
    await page.locator("#cloud-versionen input[type=radio]").last().check();
    page.once("dialog", (d) => d.accept());
    await page.getByRole("button", { name: "Diese Sicherung übernehmen" }).click();
    await page.waitForURL(/ok=/);
    assert.match(await page.locator(".flash.ok").textContent(), /Sicherung aus der Cloud zurückgeholt/);
    await page.goto(fresh.url + "kunden");
    const customers = await page.locator("main").innerText();
    assert.ok(customers.includes("Zbinden") && !customers.includes("Wüthrich"), customers);
    assert.ok(readdirSync(join(fresh.dataDir, "Sicherungen")).some((n) => n.includes("vor-Uebernahme")));

    // the lost computer, found again, is no longer the business's
    renameSync(old.dataDir + "-verloren", old.dataDir);
    await fresh.stop();
    fresh = undefined;
    const back = await startProgram({ root: old.root, cloud: cloud.url });
    await page.goto(back.url + "einstellungen");
    await page.getByRole("button", { name: "Jetzt sichern" }).click();
    await page.waitForLoadState("load");
    assert.match(await page.locator(".flash.err").textContent(), /Schlüssel ist ungültig/);
    await back.stop();
  } finally {
    if (fresh) await fresh.stop();
    await browser.close();
    await cloud.stop();
  }
});
