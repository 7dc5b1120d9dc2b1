// The page script's helpers in the browser: number reading, money text, live amounts, filters, sums.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startProgram, startBrowser } from "./harness.mjs";

test("app.js calculates positions, filters lists and sums selections", async () => {
  const prog = await startProgram();
  const { browser, page } = await startBrowser();
  try {
    await page.goto(prog.url + "agb");
    await page.setContent(`<!doctype html><html><body data-laborrate="65" data-today="2026-12-15">
      <table id="pos"><tbody>
        <tr class="posrow" id="pos-tpl" style="display:none">
          <td><select name="p_kind" onchange="kindChanged(this)"><option value="machine">M</option><option value="labor">A</option><option value="service">L</option></select></td>
          <td><select name="p_machine" onchange="machineChanged(this)"><option value="0">–</option>
            <option value="7" data-unit="ha" data-rate="80" data-min="150">Pflug</option></select><input name="p_text"></td>
          <td><input name="p_date"></td><td><input name="p_qty"></td><td><input name="p_unit"></td><td><input name="p_rate"></td>
          <td class="amt"></td></tr>
      </tbody></table>
      <div id="pos-total"></div>
      <table id="liste"><tbody><tr><td>Hans Muster</td></tr><tr><td>Anna Beispiel</td></tr></tbody></table>
      <input class="sel" type="checkbox" data-amt="1'200.50"><input class="sel" type="checkbox" data-amt="99.5">
      <div id="sel-total"></div></body></html>`);
    await page.addScriptTag({ url: prog.url + "static/app.js" });

    const values = await page.evaluate(() => [
      parseNum("1'250,50"), parseNum("1’000"), parseNum("abc"), parseNum("3,5"), parseNum(""),
      parseNum("50.–"), parseNum("1'250.-"), parseNum("50–"),
      fmt(1234567.891), fmt(-5), fmt(999.995), fmt(0.005),
    ]);
    assert.deepEqual(values, [1250.5, 1000, 0, 3.5, 0, 50, 1250, 0, "1'234'567.89", "–5.00", "1'000.00", "0.01"]);

    const totals = await page.evaluate(() => {
      const row = addPos("machine");
      const sel = row.querySelector('[name="p_machine"]');
      sel.value = "7";
      machineChanged(sel);
      row.querySelector('[name="p_qty"]').value = "1,5";
      posCalc();
      const first = [row.querySelector(".amt").textContent, row.querySelector('[name="p_date"]').value,
                     row.querySelector('[name="p_unit"]').value];
      const labor = addPos("labor");
      labor.querySelector('[name="p_qty"]').value = "2";
      posCalc();
      return [first, labor.querySelector('[name="p_unit"]').value, labor.querySelector('[name="p_rate"]').value,
              labor.querySelector('[name="p_date"]').value, document.getElementById("pos-total").textContent];
    });
    // 1.5 ha × 80 = 120 is below the minimum rent of 150
    assert.deepEqual(totals, [["150.00Mindestmiete 150.00", "2026-12-15", "ha"], "Std.", "65", "2026-12-15", "CHF 280.00"]);

    const visible = await page.evaluate(() => {
      const input = document.createElement("input");
      input.value = "anna";
      filterTable(input, "liste");
      return Array.from(document.querySelectorAll("#liste tr")).map((r) => r.style.display !== "none");
    });
    assert.deepEqual(visible, [false, true]);

    const sum = await page.evaluate(() => {
      const all = document.createElement("input");
      all.type = "checkbox";
      all.checked = true;
      checkAll(all, "sel");
      return document.getElementById("sel-total").textContent;
    });
    assert.equal(sum, "CHF 1'300.00");
  } finally {
    await browser.close();
    await prog.stop();
  }
});
