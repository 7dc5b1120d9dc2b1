// Tarvolin 3 page script: live amounts in the position editors, list filters, selection sums.
"use strict";

// A number as the program reads it (see fmtx::readNum): "1'250.50", "1.250,50", "12,5", "50.–";
// NaN when the text is not empty and no number.
function readNum(s) {
  s = String(s == null ? "" : s).replace(/['’\s]/g, "");
  if (s === "") return 0;
  // "50.–" and "50.-": whole francs, as the Swiss write them
  s = s.replace(/^(.+[.,])[–-]$/, "$100");
  var e = s.search(/[eE]/);
  var mant = e < 0 ? s : s.slice(0, e), expo = e < 0 ? "" : s.slice(e);
  var groups = function (whole, sep) {
    var parts = whole.replace(/^[+-]/, "").split(sep);
    return parts[0].length > 0 && parts.slice(1).every(function (p) { return p.length === 3; });
  };
  var lp = mant.lastIndexOf("."), lc = mant.lastIndexOf(",");
  if (lp >= 0 && lc >= 0) {
    var dec = lp > lc ? "." : ",", grp = dec === "." ? "," : ".";
    if (mant.split(dec).length !== 2 || !groups(mant.slice(0, Math.min(lp, lc) === lp ? lc : lp), grp)) return NaN;
    mant = mant.split(grp).join("").replace(",", ".");
  } else if (lc >= 0) {
    if (mant.split(",").length !== 2) return NaN;
    mant = mant.replace(",", ".");
  } else if (mant.split(".").length > 2) {
    if (!groups(mant, ".")) return NaN;
    mant = mant.split(".").join("");
  }
  s = mant + expo;
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(s)) return NaN;
  var v = parseFloat(s);
  return isFinite(v) ? v : NaN;
}

function parseNum(s) {
  var v = readNum(s);
  return isNaN(v) ? 0 : v;
}

function roundCents(v) {
  var r = Math.round(Math.abs(v) * 100) / 100;
  return v < 0 ? -r : r;
}

function fmt(v) {
  var r = roundCents(v);
  var parts = Math.abs(r).toFixed(2).split(".");
  parts[0] = parts[0].replace(/\B(?=(\d{3})+(?!\d))/g, "'");
  return (r < 0 ? "–" : "") + parts[0] + "." + parts[1];
}

function pageVar(name, fallback) {
  var v = document.body && document.body.dataset ? document.body.dataset[name] : undefined;
  if (v !== undefined) return v;
  return typeof window[name.toUpperCase()] !== "undefined" ? window[name.toUpperCase()] : fallback;
}

function field(row, name) { return row.querySelector('[name="' + name + '"]'); }

function posCalc() {
  var table = document.getElementById("pos");
  if (!table) return;
  var sum = 0;
  table.querySelectorAll("tr.posrow").forEach(function (row) {
    if (row.id === "pos-tpl") return;
    var kind = field(row, "p_kind") ? field(row, "p_kind").value : "machine";
    // a field that holds no number is marked; saving names it
    ["p_qty", "p_rate"].forEach(function (name) {
      var f = field(row, name);
      if (!f) return;
      var bad = isNaN(readNum(f.value));
      f.classList.toggle("bad", bad);
      if (bad) f.setAttribute("aria-invalid", "true");
      else if (f.getAttribute("data-refused") !== f.value) f.removeAttribute("aria-invalid");
    });
    var qty = parseNum(field(row, "p_qty") ? field(row, "p_qty").value : 0);
    var rate = parseNum(field(row, "p_rate") ? field(row, "p_rate").value : 0);
    var amount = roundCents(qty * rate);
    var hint = "";
    var sel = field(row, "p_machine");
    if (kind === "machine" && sel && sel.selectedIndex >= 0) {
      var opt = sel.options[sel.selectedIndex];
      var min = parseNum(opt ? opt.getAttribute("data-min") : 0);
      if (min > 0 && qty > 0 && amount < min) {
        amount = min;
        hint = "Mindestmiete " + fmt(min);
      }
    }
    if (sel) sel.style.display = kind === "machine" ? "" : "none";
    var text = field(row, "p_text");
    if (text) text.placeholder = kind === "machine" ? "(Maschinenname)" : kind === "labor" ? "z.B. Mannstunden Fahrer" : "Bezeichnung";
    var cell = row.querySelector(".amt");
    if (cell) {
      cell.textContent = fmt(amount);
      if (hint) {
        var small = document.createElement("small");
        small.textContent = hint;
        cell.appendChild(small);
      }
    }
    sum += amount;
  });
  var total = document.getElementById("pos-total");
  if (total) total.textContent = "CHF " + fmt(sum);
}

// The VAT class a labour row takes: that of the machine row it belongs to, the nearest above.
function machineVatAbove(row) {
  for (var r = row.previousElementSibling; r; r = r.previousElementSibling) {
    if (!r.classList.contains("posrow") || r.id === "pos-tpl") continue;
    if (field(r, "p_kind") && field(r, "p_kind").value === "machine" && field(r, "p_vat")) return field(r, "p_vat").value;
  }
  return "normal";
}

// Labour rows below a machine row follow its class until the next machine row, unless their
// class was chosen by hand.
function labourFollows(row) {
  var vat = field(row, "p_vat") ? field(row, "p_vat").value : "normal";
  for (var r = row.nextElementSibling; r; r = r.nextElementSibling) {
    if (!r.classList.contains("posrow")) continue;
    var kind = field(r, "p_kind") ? field(r, "p_kind").value : "";
    if (kind === "machine") break;
    if (kind === "labor" && field(r, "p_vat") && !r.hasAttribute("data-vat-hand")) field(r, "p_vat").value = vat;
  }
}

function vatChosen(select) {
  var row = select.closest("tr");
  row.setAttribute("data-vat-hand", "1");
  labourFollows(row);
}

function machineChanged(select) {
  var row = select.closest("tr");
  var opt = select.options[select.selectedIndex];
  if (opt) {
    if (field(row, "p_unit")) field(row, "p_unit").value = opt.getAttribute("data-unit") || "";
    if (field(row, "p_rate")) field(row, "p_rate").value = opt.getAttribute("data-rate") || "";
    // the machine's class is preselected; the user can change it for this row
    if (field(row, "p_vat")) field(row, "p_vat").value = opt.getAttribute("data-vat") || "normal";
    row.removeAttribute("data-vat-hand");
    labourFollows(row);
  }
  if (field(row, "p_text")) field(row, "p_text").value = "";
  posCalc();
}

function kindChanged(select) {
  var row = select.closest("tr");
  if (field(row, "p_vat") && !row.hasAttribute("data-vat-hand"))
    field(row, "p_vat").value = select.value === "labor" ? machineVatAbove(row) : "normal";
  if (select.value === "labor") {
    var unit = field(row, "p_unit"), rate = field(row, "p_rate");
    var laborRate = String(pageVar("laborrate", "0"));
    if (unit && unit.value === "") unit.value = "Std.";
    if (rate && rate.value === "" && laborRate !== "0") rate.value = laborRate;
  }
  posCalc();
}

function addPos(kind) {
  var tpl = document.getElementById("pos-tpl");
  var table = document.getElementById("pos");
  if (!tpl || !table) return;
  var body = table.tBodies[0] || table;
  var row = tpl.cloneNode(true);
  row.removeAttribute("id");
  row.style.display = "";
  var rows = body.querySelectorAll("tr.posrow:not(#pos-tpl)");
  var last = rows.length ? rows[rows.length - 1] : null;
  body.appendChild(row);
  var k = field(row, "p_kind");
  if (k) k.value = kind || "machine";
  var date = field(row, "p_date");
  if (date) date.value = last && field(last, "p_date") ? field(last, "p_date").value : String(pageVar("today", ""));
  if (k) kindChanged(k); else posCalc();
  return row;
}

function delPos(button) {
  var row = button.closest("tr");
  if (row) row.remove();
  posCalc();
}

function filterTable(input, id) {
  var q = input.value.toLowerCase();
  var table = document.getElementById(id);
  if (!table) return;
  var rows = table.tBodies.length ? table.tBodies[0].rows : table.rows;
  Array.prototype.forEach.call(rows, function (row) {
    row.style.display = row.textContent.toLowerCase().indexOf(q) >= 0 ? "" : "none";
  });
}

// Narrows the options to those containing the typed text. The choice itself is the user's:
// filtering never changes it, and the chosen option and the empty one stay visible.
function filterSelect(input, id) {
  var q = input.value.toLowerCase();
  var sel = document.getElementById(id);
  if (!sel) return;
  Array.prototype.forEach.call(sel.options, function (opt) {
    var keep = opt.selected || opt.value === "" || opt.text.toLowerCase().indexOf(q) >= 0;
    opt.hidden = !keep;
  });
}

// Forms marked data-once are sent once: a second click while the answer is on its way is
// dropped, and the buttons are disabled once the browser has taken the form's values.
function sendOnce(e) {
  var form = e.target;
  if (!form || !form.hasAttribute || !form.hasAttribute("data-once") || e.defaultPrevented) return;
  if (form.getAttribute("data-sent")) {
    e.preventDefault();
    return;
  }
  form.setAttribute("data-sent", "1");
  // going back to this page then asks for this very form, which leads to what it made
  var token = form.elements["form_token"];
  if (form.getAttribute("data-once") === "page" && token && token.value && window.history && history.replaceState) {
    var url = new URL(window.location.href);
    if (url.searchParams.get("formular") !== token.value) {
      url.searchParams.set("formular", token.value);
      url.searchParams.delete("ok");
      url.searchParams.delete("fehler");
      history.replaceState(history.state, "", url.toString());
    }
  }
  setTimeout(function () {
    form.querySelectorAll("button").forEach(function (b) { b.disabled = true; });
  }, 0);
}

function checkAll(box, cls) {
  document.querySelectorAll("input." + cls).forEach(function (c) { c.checked = box.checked; });
  sumSel();
}

function sumSel() {
  var total = document.getElementById("sel-total");
  if (!total) return;
  var sum = 0;
  document.querySelectorAll("input.sel:checked").forEach(function (c) { sum += parseNum(c.getAttribute("data-amt")); });
  total.textContent = "CHF " + fmt(sum);
}

// A due date follows its form's date field until the user sets it by hand: it keeps the days
// it had from that date, or the payment period where it had none.
function dueFollows(due) {
  var date = due.form && due.form.elements[due.getAttribute("data-due-of")];
  if (!date) return;
  var day = 86400000;
  var parse = function (v) { return /^\d{4}-\d{2}-\d{2}$/.test(v) ? Date.parse(v + "T00:00:00Z") : NaN; };
  var days = Math.round((parse(due.value) - parse(date.value)) / day);
  if (isNaN(days)) days = parseInt(due.getAttribute("data-pay-days") || "30", 10);
  var byHand = false;
  due.addEventListener("input", function () { byHand = true; });
  due.addEventListener("change", function () { byHand = true; });
  var follow = function () {
    var t = parse(date.value);
    if (byHand || isNaN(t)) return;
    due.value = new Date(t + days * day).toISOString().slice(0, 10);
  };
  date.addEventListener("input", follow);
  date.addEventListener("change", follow);
}

// The fields a refused form names are marked, the first one focused; a field changed since loses its mark.
// "p_qty#2" is the third field of that name outside the hidden row template.
function markInvalid() {
  var list = document.querySelector("[data-invalid]");
  if (!list) return;
  var first = null;
  list.getAttribute("data-invalid").split(" ").forEach(function (ref) {
    var at = ref.indexOf("#");
    var name = at < 0 ? ref : ref.slice(0, at), n = at < 0 ? 0 : parseInt(ref.slice(at + 1), 10);
    var fields = Array.prototype.filter.call(document.querySelectorAll('[name="' + name + '"]'), function (f) {
      return !f.closest("#pos-tpl") && f.type !== "hidden";
    });
    var f = fields[n];
    if (!f) return;
    f.setAttribute("aria-invalid", "true");
    f.setAttribute("data-refused", f.value);
    if (!first) first = f;
    var clear = function () { if (f.value !== f.getAttribute("data-refused")) f.removeAttribute("aria-invalid"); };
    f.addEventListener("input", clear);
    f.addEventListener("change", clear);
  });
  if (first) first.focus();
}

// In a form with positions, Enter never saves a half-filled form: it moves on to the next field, as Tab
// does; saving is a click or Ctrl+Enter.
function enterMovesOn(e) {
  var t = e.target;
  if (e.key !== "Enter" || !t || !t.form || !t.form.querySelector("#pos") || t.tagName === "TEXTAREA" ||
      t.tagName === "BUTTON" || t.type === "submit")
    return;
  e.preventDefault();
  if (e.ctrlKey || e.metaKey) {
    var save = t.form.querySelector('button[type="submit"]:not([name])') || t.form.querySelector('button[type="submit"]');
    if (t.form.requestSubmit) t.form.requestSubmit(save);
    else if (save) save.click();
    return;
  }
  var fields = Array.prototype.filter.call(t.form.querySelectorAll("input, select, textarea, button"), function (f) {
    return !f.disabled && f.type !== "hidden" && f.offsetParent !== null && f.tabIndex >= 0;
  });
  var next = fields[fields.indexOf(t) + 1];
  if (next) next.focus();
}

document.addEventListener("DOMContentLoaded", function () {
  document.querySelectorAll("input[data-due-of]").forEach(dueFollows);
  document.addEventListener("keydown", enterMovesOn);
  markInvalid();
  var table = document.getElementById("pos");
  if (table) {
    table.addEventListener("input", posCalc);
    table.addEventListener("change", posCalc);
  }
  document.addEventListener("submit", sendOnce);
  // a page brought back from the browser's history takes clicks again
  window.addEventListener("pageshow", function (e) {
    if (!e.persisted) return;
    document.querySelectorAll("form[data-sent]").forEach(function (form) {
      form.removeAttribute("data-sent");
      form.querySelectorAll("button").forEach(function (b) { b.disabled = false; });
    });
  });
  document.addEventListener("change", function (e) {
    if (e.target && e.target.classList && e.target.classList.contains("sel")) sumSel();
  });
  posCalc();
  sumSel();
});

// The invoice list: tick every invoice not yet sent (cancelled ones stay unticked).
function tickUnsent() {
  document.querySelectorAll('input[form="stapel"][data-unsent]').forEach((box) => { box.checked = true; });
}

// Invoices by mail, one after the other: each row's state as it goes, the count while it runs and
// a summary at the end (who got nothing: no address, or the server's reason).
document.addEventListener("DOMContentLoaded", function () {
  const start = document.getElementById("stapel-senden");
  if (!start) return;
  start.addEventListener("click", async function () {
    start.disabled = true;
    const rows = Array.from(document.querySelectorAll("#stapel-mails tbody tr"));
    const todo = rows.filter((tr) => !tr.hasAttribute("data-none"));
    const status = document.getElementById("stapel-stand");
    let sent = 0;
    const failed = [];
    for (let i = 0; i < todo.length; i++) {
      const tr = todo[i];
      status.textContent = (i + 1) + " von " + todo.length + " wird gesendet …";
      tr.querySelector(".state").textContent = "wird gesendet …";
      let answer = { ok: false, text: "keine Antwort" };
      try {
        const res = await fetch("/rechnungen/stapel/senden/eine", {
          method: "POST",
          headers: { "Content-Type": "application/x-www-form-urlencoded" },
          body: "id=" + encodeURIComponent(tr.dataset.id),
        });
        answer = await res.json();
      } catch (e) { /* counted as not sent */ }
      tr.querySelector(".state").textContent = answer.ok ? "gesendet" : "nicht gesendet: " + answer.text;
      if (answer.ok) sent++;
      else failed.push(tr.cells[0].textContent);
    }
    const none = rows.filter((tr) => tr.hasAttribute("data-none")).map((tr) => tr.cells[1].textContent);
    let text = sent + " von " + rows.length + " Rechnungen gesendet.";
    if (failed.length) text += " Nicht gesendet: " + failed.join(", ") + ".";
    if (none.length) text += " Ohne E-Mail-Adresse: " + none.join(", ") + ".";
    status.textContent = text;
  });
});

// The dispatch board: a job dragged into another cell moves to that day (and row).
document.addEventListener("DOMContentLoaded", function () {
  const board = document.querySelector("table.board");
  const form = document.getElementById("verschieben");
  if (!board || !form) return;
  let dragged = null;
  board.addEventListener("dragstart", function (e) {
    const job = e.target.closest && e.target.closest(".job");
    if (!job) return;
    dragged = job;
    e.dataTransfer.effectAllowed = "move";
    e.dataTransfer.setData("text/plain", job.getAttribute("data-id"));
  });
  board.addEventListener("dragover", function (e) {
    const slot = e.target.closest && e.target.closest("td.slot");
    if (!slot || !dragged) return;
    e.preventDefault();
    board.querySelectorAll("td.drop").forEach((c) => c.classList.remove("drop"));
    slot.classList.add("drop");
  });
  board.addEventListener("dragleave", function (e) {
    const slot = e.target.closest && e.target.closest("td.slot");
    if (slot) slot.classList.remove("drop");
  });
  board.addEventListener("drop", function (e) {
    const slot = e.target.closest && e.target.closest("td.slot");
    if (!slot || !dragged) return;
    e.preventDefault();
    form.elements.id.value = dragged.getAttribute("data-id");
    form.elements.datum.value = slot.getAttribute("data-date");
    form.querySelector("[data-from]").value = dragged.getAttribute("data-row");
    form.querySelector("[data-to]").value = slot.getAttribute("data-row");
    dragged = null;
    form.submit();
  });
});
