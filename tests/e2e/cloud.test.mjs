// The whole loop through the cloud service: the program registers and sends its lists, an
// employee logs in on a phone-sized page and sends a report with a photo and a signature, the
// program fetches it and takes it over; a machine's QR link takes a usage report that arrives
// under "QR-Meldungen". Another business sees none of it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { connect } from "node:net";
import { join, resolve } from "node:path";
import { startProgram, startBrowser, startCloud, firstRun, addCustomer, shot, until, startPhoneBrowser } from "./harness.mjs";

const PHOTO = resolve(new URL(".", import.meta.url).pathname, "../fixtures/pictures/progressive.jpg");

test("work report and QR report through the cloud service", { timeout: 240000 }, async () => {
  const cloud = await startCloud();
  const prog = await startProgram({ cloud: cloud.url });
  const { browser, page } = await startBrowser();
  const phoneBrowser = await startPhoneBrowser();
  try {
    await firstRun(page, prog.url);
    await addCustomer(page, prog.url, "Kühn", { first: "Anna", city: "Sumiswald" });
    await page.goto(prog.url + "maschinen/bearbeiten");
    await page.getByLabel("Bezeichnung").fill("Traktor Fendt");
    await page.getByLabel("Einheit", { exact: true }).fill("h");
    await page.getByLabel("Tarif CHF pro Einheit").fill("80");
    await page.getByRole("button", { name: "Speichern" }).click();
    await page.waitForURL(/ok=/);

    // the program registers by itself a few seconds after start; the page then shows the code
    const code = await until("the business code", async () => {
      await page.goto(prog.url + "mitarbeiter");
      const c = page.locator(".big-code");
      return (await c.count()) ? (await c.innerText()).trim() : "";
    });
    assert.match(await page.locator("main").innerText(), new RegExp("Handy-Seite für die Rapporte: " + cloud.url.replace(/\./g, "\\.")));
    const form = page.locator("form", { has: page.getByRole("button", { name: "Mitarbeiter anlegen" }) });
    await form.getByLabel("Name", { exact: true }).fill("Fritz Gerber");
    await form.getByLabel("Benutzername").fill("Fritz");
    await form.getByLabel("PIN (4–12 Ziffern)").fill("4711");
    await form.getByRole("button", { name: "Mitarbeiter anlegen" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Mitarbeiter gespeichert – der Zugang fürs Handy ist bereit.");
    assert.match(await page.locator("tbody").innerText(), /fritz[\s\S]*✓ gesetzt/);
    await page.getByRole("button", { name: "Mit Server abgleichen" }).click();
    await page.waitForURL(/ok=/);

    // --- the phone ---------------------------------------------------------------------------
    // without the page's service worker (its own tests are elsewhere): once it controls the page, the
    // requests it passes on to the network escape the routes below, and the pictures would arrive
    const phone = await phoneBrowser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true,
                                               serviceWorkers: "block" });
    await phone.goto(cloud.url + "/");
    await phone.getByLabel("Betriebs-Code").fill(code.toLowerCase());
    await phone.getByLabel("Benutzername").fill("fritz");
    await phone.getByLabel("PIN").fill("1234");
    await phone.getByRole("button", { name: "Anmelden" }).click();
    await phone.locator("#anmelde-fehler").waitFor();
    assert.equal(await phone.locator("#anmelde-fehler").innerText(), "Betriebs-Code, Benutzername oder PIN stimmt nicht – oder der Zugang ist gesperrt.");
    await phone.getByLabel("PIN").fill("4711");
    await phone.getByRole("button", { name: "Anmelden" }).click();
    await phone.locator("#rapport").waitFor();
    assert.match(await phone.locator("header").innerText(), /Fritz Gerber · Hof Sonnegg/);

    await phone.getByLabel("Datum").fill("2026-06-02");
    await phone.locator("#kunde-suche").fill("KÜHN");
    await phone.locator("#customer_id").selectOption({ label: "Anna Kühn, Sumiswald" });
    await phone.getByLabel("Ort / Parzelle").fill("Parzelle Ost");
    await phone.getByLabel("Arbeit").fill("Heu gepresst");
    await phone.getByRole("button", { name: "+ Maschine" }).click();
    await phone.getByLabel("Maschine", { exact: true }).selectOption({ label: "Traktor Fendt (h)" });
    await phone.locator("#maschinen .m-hours").fill("2,5");
    await phone.locator("#maschinen .m-diesel").fill("12");
    await phone.locator("#personen .p-hours").fill("3");
    await phone.locator("#foto-wahl").setInputFiles(PHOTO);
    await phone.locator("#fotos img").waitFor();

    // what was typed survives a reload (the draft stays on the phone)
    await phone.waitForTimeout(400);
    await phone.reload();
    await phone.locator("#rapport").waitFor();
    assert.equal(await phone.getByLabel("Arbeit").inputValue(), "Heu gepresst");
    assert.equal(await phone.locator("#maschinen .m-hours").inputValue(), "2,5");
    await phone.locator("#fotos img").waitFor();

    // the signature, drawn with a finger
    await phone.locator("#unterschrift").scrollIntoViewIfNeeded();
    const pad = await phone.locator("#unterschrift").boundingBox();
    await phone.mouse.move(pad.x + 20, pad.y + 60);
    await phone.mouse.down();
    for (let i = 1; i <= 10; i++) await phone.mouse.move(pad.x + 20 + i * 25, pad.y + 60 + (i % 2) * 30);
    await phone.mouse.up();
    await phone.getByPlaceholder("Name der unterschreibenden Person").fill("Anna Kühn");
    await shot(phone, "handy_rapport");

    // no reception: nothing is lost, the report waits on the phone and the form takes the next
    await phone.context().setOffline(true);
    await phone.getByRole("button", { name: "Rapport senden" }).click();
    await phone.locator("#ausgang:not([hidden])").waitFor();
    assert.equal(await phone.locator("#ausgang").innerText(), "1 Rapport noch nicht gesendet");
    assert.match(await phone.locator("#stand").innerText(), /Kein Empfang/);
    assert.equal(await phone.getByLabel("Arbeit").inputValue(), "", "a new report on the form");
    // reception again, but the pictures are lost on the way (also when the phone tries again by
    // itself as reception comes back): the report stays incomplete on the server
    await phone.route("**/dateien/**", (route) => route.abort());
    await phone.context().setOffline(false);
    await phone.getByRole("button", { name: "Jetzt senden" }).click();
    // the connection check (its button shows in the test phase; the route serves every mode)
    const check = async () => {
      await page.goto(prog.url + "rapporte");
      await page.evaluate(() => {
        const f = document.createElement("form");
        f.method = "post";
        f.action = "/rapporte/server-pruefen";
        document.body.append(f);
        f.submit();
      });
      await page.waitForURL(/ok=/);
      return page.locator(".flash.ok").innerText();
    };
    await until("the report incomplete on the server", async () => /0 neu \(warten aufs Abholen\), 1 noch nicht fertig vom Handy übertragen, 0 bereits abgeholt\. Aktive Handy-Zugänge: 1\./.test(await check()));
    assert.equal(await phone.locator("#ausgang").innerText(), "1 Rapport noch nicht gesendet");
    // sending again goes on with what is missing, once
    await phone.unroute("**/dateien/**");
    await phone.getByRole("button", { name: "Jetzt senden" }).click();
    await phone.locator("#ausgang").waitFor({ state: "hidden" });
    assert.match(await check(), /1 neu \(warten aufs Abholen\), 0 noch nicht fertig/);

    // --- back in the program -------------------------------------------------------------------
    // the owner turns the cloud secret over (a copied computer): the program goes on with the new one
    const oldSecret = JSON.parse(readFileSync(join(prog.dataDir, "tarvolin-3.json"), "utf8"));
    page.once("dialog", (d) => d.accept());
    await page.goto(prog.url + "einstellungen");
    await page.getByRole("button", { name: "Cloud-Schlüssel erneuern" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Cloud-Schlüssel erneuert. Der bisherige gilt nicht mehr.");
    assert.notDeepEqual(JSON.parse(readFileSync(join(prog.dataDir, "tarvolin-3.json"), "utf8")), oldSecret);
    await page.goto(prog.url + "rapporte");
    await page.getByRole("button", { name: "Neue Rapporte abholen" }).click();
    await page.waitForURL(/ok=/);
    assert.equal(await page.locator(".flash.ok").innerText(), "1 neue Rapporte abgeholt.");
    const row = page.locator("#rapporte tbody tr", { hasText: "Kühn" });
    assert.match(await row.innerText(), /Parzelle Ost[\s\S]*1 · ✍ unterschrieben[\s\S]*2\.5 Std\.[\s\S]*3 Std\.[\s\S]*Fritz Gerber[\s\S]*neu/);
    await row.getByRole("link").first().click();
    await page.locator("img[alt=Foto]").waitFor();
    assert.match(await page.locator("main").innerText(), /Unterschrift von Anna Kühn/);
    for (const img of await page.locator("img[alt=Foto], img[alt=Unterschrift]").all())
      assert.ok(await img.evaluate((el) => el.complete && el.naturalWidth > 0), "photo and signature show");
    await page.getByRole("link", { name: "In Vermietung übernehmen" }).click();
    await page.waitForURL(/rapport=/, { waitUntil: "load" });
    assert.match(await page.locator("main").innerText(), /Aus Arbeitsrapport von Fritz Gerber übernommen/);
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForURL(/ok=Rapport/);
    assert.equal(await page.locator(".flash.ok").innerText(), "Rapport übernommen und Vermietung gespeichert.");

    // --- a machine's QR link -----------------------------------------------------------------
    await page.goto(prog.url + "maschinen");
    await page.locator("tbody tr", { hasText: "Traktor Fendt" }).locator("a[href^='/maschinen/qr?id=']").click();
    await page.getByRole("button", { name: "QR-Kennung erstellen" }).click();
    await page.waitForURL(/ok=/);
    const link = (await page.locator("code").innerText()).trim();
    assert.match(link, new RegExp("^" + cloud.url.replace(/\./g, "\\.") + "/m/m_[0-9a-f]{32}$"));
    // the identifier reaches the service with the next sync, a few seconds later
    await until("the QR form", async () => (await fetch(link)).status === 200);
    await phone.goto(link);
    assert.match(await phone.locator("main").innerText(), /Traktor Fendt[\s\S]*abgerechnet in h[\s\S]*Hof Sonnegg/);
    await phone.getByLabel("Datum der Nutzung").fill("2026-06-03");
    await phone.getByLabel("Menge (h)").fill("1,5");
    await phone.getByLabel("Dein Name").fill("Beat Blum");
    await phone.getByLabel("Betrieb / Firma").fill("Hof Blum");
    await phone.getByRole("button", { name: "Meldung senden" }).click();
    await phone.getByText("Danke!").waitFor();
    // reloading the thanks files the use no second time
    await phone.reload();
    await phone.getByText("Danke!").waitFor();
    assert.equal((await fetch(cloud.url + "/m/m_unbekannt")).status, 404);

    await page.goto(prog.url + "qr-meldungen");
    const qrRow = page.locator("tbody tr", { hasText: "Beat Blum" });
    assert.equal(await qrRow.count(), 1, "one use, however often the thanks was loaded");
    assert.match(await qrRow.innerText(), /Traktor Fendt[\s\S]*1\.5 h[\s\S]*Hof Blum[\s\S]*neu/);
    await qrRow.getByRole("link", { name: "Übernehmen" }).click();
    await page.waitForURL(/meldung=/, { waitUntil: "load" });
    assert.match(await page.locator("main").innerText(), /Aus QR-Meldung übernommen/);
    // a QR report names no customer: the owner picks one
    const customer = await page.locator("#kunde-wahl option", { hasText: "Kühn" }).getAttribute("value");
    await page.locator("#kunde-wahl").selectOption(customer);
    await page.getByRole("button", { name: "Speichern", exact: true }).click();
    await page.waitForURL(/ok=/);
    await page.goto(prog.url + "qr-meldungen?show=all");
    assert.match(await page.locator("tbody tr", { hasText: "Beat Blum" }).innerText(), /übernommen/);

    // --- another business's secret sees none of it -------------------------------------------
    const other = await (await fetch(cloud.url + "/api/register", {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ version: "3.8.1", kennung: "ein-anderer-computer-0001", name: "Hof Fremd" }),
    })).json();
    for (const path of ["/api/admin/rapports", "/api/admin/submissions"]) {
      const r = await fetch(cloud.url + path, { headers: { Authorization: "Bearer " + other.secret } });
      assert.deepEqual(await r.json(), [], path);
    }
    const ping = await (await fetch(cloud.url + "/api/admin/ping", { headers: { Authorization: "Bearer " + other.secret } })).json();
    assert.deepEqual(ping.rapports.map((r) => r.n), [0, 0, 0]);

    // --- from the internet, as an attacker would: nginx holds them, the service answers others ---
    const { port } = new URL(cloud.url);
    const sockets = [];
    const raw = (text) => {
      const s = connect(Number(port), "127.0.0.1");
      s.on("error", () => {});
      if (text) s.write(text);
      sockets.push(s);
      return s;
    };
    // 40 silent connections and 20 that send their head a byte at a time
    for (let i = 0; i < 40; i++) raw("");
    const drips = [];
    for (let i = 0; i < 20; i++) drips.push(raw("G"));
    const drip = setInterval(() => drips.forEach((s) => s.write("E")), 500);
    try {
      for (let i = 0; i < 5; i++) {
        const r = await fetch(cloud.url + "/api/health", { signal: AbortSignal.timeout(5000) });
        assert.equal(r.status, 200, "others are answered while slow clients hold connections");
      }
    } finally {
      clearInterval(drip);
      sockets.forEach((s) => s.destroy());
    }
    // an endless body is refused by its size, before the service sees it
    const big = await new Promise((res) => {
      const s = connect(Number(port), "127.0.0.1", () => {
        s.write("POST /app/anmelden HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n");
        const chunk = "100000\r\n" + "x".repeat(0x100000) + "\r\n";
        const pump = () => { for (let i = 0; i < 4 && !s.destroyed; i++) s.write(chunk); };
        const timer = setInterval(pump, 20);
        let got = "";
        s.on("data", (d) => { got += d.toString(); clearInterval(timer); s.destroy(); res(got.split("\r\n")[0]); });
        s.on("error", () => { clearInterval(timer); res(got.split("\r\n")[0] || "closed"); });
        s.on("close", () => { clearInterval(timer); res(got.split("\r\n")[0] || "closed"); });
      });
    });
    assert.match(big, /^HTTP\/1\.1 (413|411)/, big);
    // a compressed body is refused by the service, whatever it would inflate to
    const gz = await fetch(cloud.url + "/app/anmelden", { method: "POST", headers: { "Content-Type": "application/json", "Content-Encoding": "gzip" }, body: "x".repeat(100) });
    assert.equal(gz.status, 415);
  } finally {
    await phoneBrowser.close();
    await browser.close();
    await prog.stop();
    await cloud.stop();
  }
});
