// How soon the phone's page is usable on a bad network: the time from a reload until the report form takes
// typing, with the lists never answering, and without any reception (the page's own files then come from the
// phone's copy). Beside it the same on a good network. Run with the test build:
//   node bench/phone_open.mjs   (after scripts/test; uses build-test/tarvolin and tarvolin-cloud)
import { startProgram, startBrowser, startCloud, firstRun, addEmployee, businessCode, startPhoneBrowser, phoneLogin } from "../tests/e2e/harness.mjs";

const cloud = await startCloud();
const prog = await startProgram({ cloud: cloud.url });
const { browser, page } = await startBrowser();
const phoneBrowser = await startPhoneBrowser();
const runs = 5;
try {
  await firstRun(page, prog.url);
  const code = await businessCode(page, prog.url);
  await page.goto(prog.url + "mitarbeiter");
  await addEmployee(page, "Fritz Gerber", "fritz", "4711");
  await page.getByRole("button", { name: "Mit Server abgleichen" }).click();
  await page.waitForURL(/ok=/);

  const phone = await phoneBrowser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await phone.goto(cloud.url + "/");
  await phoneLogin(phone, code, "fritz", "4711");
  await phone.evaluate(async () => { await navigator.serviceWorker.ready; });
  await phone.reload();  // the service worker now answers for the page's files
  await phone.locator("#rapport:not([hidden])").waitFor();

  // ms from the reload until "Arbeit" takes a letter
  const usable = async () => {
    const t0 = Date.now();
    await phone.reload({ waitUntil: "commit" });
    await phone.locator("#rapport:not([hidden])").waitFor({ timeout: 120000 });
    await phone.getByLabel("Arbeit").fill("x", { timeout: 120000 });
    return Date.now() - t0;
  };
  const median = async (label) => {
    const times = [];
    for (let i = 0; i < runs; i++) times.push(await usable());
    times.sort((a, b) => a - b);
    console.log(`${label.padEnd(48)} median ${times[Math.floor(runs / 2)]} ms  (${times.join(", ")})`);
  };

  await median("good network");
  await phone.route("**/app/listen", () => {});  // never answered
  await median("lists never answer");
  await phone.unroute("**/app/listen");
  await phone.context().setOffline(true);
  await median("no reception at all");
  await phone.context().setOffline(false);
} finally {
  await phoneBrowser.close();
  await browser.close();
  await prog.stop();
  await cloud.stop();
}
