/*
 * Builds the rental editor page and handles what it posts. A rental to show comes from the store,
 * from a rapport, from a QR report or starts empty; rentalEditor turns it into template values,
 * with posRowValues making one JSON object per position. Posted rows take the opposite way:
 * positionRows reads them into billing::PositionRow, and rentalSave hands them on in a RentalInput
 * to billing::saveRental. A refused save joins both ways, since the typed rows become positions
 * again and go back through the same editor. Much of this passes pointers into one Data, so that
 * Data must be held until the page is rendered.
 */
#include "pages/rentals.h"
#include "http/router.h"

#include <algorithm>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "billing/invoices.h"
#include "billing/rentals.h"
#include "platform/clock.h"
#include "reports/rapports.h"
#include "store/format.h"
#include "store/model.h"
#include "store/store.h"
#include "store/money.h"
#include "http/app.h"
#include "http/form.h"
#include "http/form_once.h"
#include "http/helpers.h"
#include "pages/machines.h"
#include "reports/qr_reports.h"
#include "pages/qr_reports.h"
#include "pages/rapports.h"
#include "reports/prefill.h"
#include "http/render.h"

namespace pages {

using nlohmann::json;

double laborRate(const Data& d) {
  // Only a rate above 0 ends the search here, so a stored 0 counts as no setting and does not fix
  // the rate at 0.
  double set = parseNum(d.Setting("labor_rate"));
  if (set > 0) return set;
  // With an index its latestLabor is the final answer, and a null there gives 0 at once. The scan
  // below runs only for a Data that has no index.
  if (auto* ix = d.Index()) return ix->latestLabor ? ix->latestLabor->rate : 0;
  double rate = 0;
  std::string latest;
  bool found = false;
  // Dates are compared as text, which follows the calendar because they are written year first. On
  // equal dates the later position in stored order wins: 80 and then 85, both on 2026-03-01, give
  // 85.
  for (auto& r : d.rentals)
    for (auto& p : r.positions)
      if (p.kind == "labor" && p.rate > 0 && (!found || p.date >= latest)) {
        found = true;
        latest = p.date;
        rate = p.rate;
      }
  return rate;
}

// The result points into d.machines, so it must not be used after d is gone or its machine list
// has changed.
std::vector<const Machine*> editorMachines(const Data& d, const std::vector<Position>& positions) {
  std::vector<const Machine*> out;
  for (auto& m : d.machines) {
    // Only machine_id is compared, not the kind of the position. Without this test a row for a
    // machine since set inactive would find no option for it in the list.
    bool used = std::any_of(positions.begin(), positions.end(), [&](auto& p) { return p.machine_id == m.id; });
    if (m.active || used) out.push_back(&m);
  }
  return out;
}

json machineOptions(const std::vector<const Machine*>& machines) {
  json opts = json::array();
  // The reference o is good only until the next emplace_back, which may move the array's elements,
  // so each option is filled completely before the next one is added.
  for (auto* m : machines) {
    // members set one by one: a JSON initializer list makes a list per member first
    json& o = opts.emplace_back(json::object());
    o["ID"] = m->id;
    o["Label"] = m->active ? m->name : m->name + " (inaktiv)";
    o["Unit"] = m->unit;
    o["Rate"] = fmtx::numInput(m->rate);
    o["Min"] = fmtx::numInput(m->min_rent);
    o["Vat"] = std::string(money::vatClass(m->vat));
    // Stays false because the rows share this list; posRowValues marks the chosen machine in a
    // copy of its own.
    o["Selected"] = false;
  }
  return opts;
}

// The options come in by value on purpose: the row sets Selected in them, and a mark made in a
// shared list would show up in the other rows too.
json posRowValues(const Data& d, const Position& p, json opts) {
  // the row's class: its own, else its machine's
  std::string vat(money::vatClass(p.vat));
  // Marks the row's machine and, if the position has no VAT class of its own, takes over the class
  // in that option. If no option matches, the class worked out from the position stays. This has
  // to happen before opts is moved into the result.
  if (p.kind == "machine")
    for (auto& o : opts)
      if (o["ID"].get<int64_t>() == p.machine_id) {
        o["Selected"] = true;
        if (p.vat.empty()) vat = o["Vat"].get<std::string>();
      }
  bool known = p.kind == "machine" || p.kind == "labor" || p.kind == "service";
  // A position with id 0 is not stored yet and gets an empty ID; a quantity or rate of 0 becomes
  // an empty field. Amount and MinHint are worked out from the position's numbers, so they do not
  // follow text that editorRows later puts into Qty and Rate.
  return json{{"ID", p.id != 0 ? std::to_string(p.id) : ""},
              {"Date", p.date},
              {"IsMachine", p.kind == "machine"},
              {"IsLabor", p.kind == "labor"},
              {"IsService", p.kind == "service"},
              // a kind this program does not know is offered as it is, so saving keeps it
              {"OtherKind", known ? "" : p.kind},
              {"Machines", std::move(opts)},
              {"Text", p.text},
              {"Qty", p.quantity != 0 ? fmtx::numInput(p.quantity) : ""},
              {"Unit", p.unit},
              {"Rate", p.rate != 0 ? fmtx::numInput(p.rate) : ""},
              {"Note", p.note},
              {"VatChoices", vatChoices(vat)},
              {"Amount", fmtx::chf(Amount(d, p))},
              {"MinHint", MinApplied(d, p) ? "Mindestmiete " + fmtx::chf(Amount(d, p)) : ""}};
}

void editorValues(const Data& d, const json& options, json& v) {
  json units = json::array();
  for (auto& u : billingUnits()) units.push_back(u);
  // The model for new rows goes through posRowValues like the real ones, so both have the same
  // keys and the template needs no second form. Apart from its kind it is an untouched Position,
  // hence an empty ID.
  Position fresh;
  fresh.kind = "machine";
  json tpl = posRowValues(d, fresh, options);
  tpl["Template"] = true;
  v["Units"] = units;
  v["NewPos"] = std::move(tpl);
  v["LaborRate"] = fmtx::numInput(laborRate(d));
  v["Today"] = clk::localDate(clk::now());
}

// The form posts one list per field, and row i is put together from entry i of each list. Every
// row must therefore send every field, in the same order; a field left out in one row would shift
// the values of the rows after it.
std::vector<billing::PositionRow> positionRows(const Form& f) {
  auto list = [&](std::string_view name) { return f.all(name); };
  auto ids = list("p_id"), dates = list("p_date"), kinds = list("p_kind"), machines = list("p_machine"),
       texts = list("p_text"), qtys = list("p_qty"), units = list("p_unit"), rates = list("p_rate"),
       notes = list("p_note"), vats = list("p_vat");
  // A list that is too short gives empty text instead of reading past its end: with three kinds
  // and two notes, the third row has an empty note.
  auto at = [](const std::vector<std::string>& v, size_t i) { return i < v.size() ? fmtx::trimText(v[i]) : ""; };
  std::vector<billing::PositionRow> rows;
  // The kinds decide how many rows there are. Quantity and rate are kept twice, as the number read
  // and as the trimmed text, because editorRows needs the text to show a refused form as it was
  // typed.
  for (size_t i = 0; i < kinds.size(); ++i)
    rows.push_back({parseID(at(ids, i)), at(kinds, i), at(dates, i), at(texts, i), at(units, i), at(notes, i),
                    parseID(at(machines, i)), parseNum(at(qtys, i)), parseNum(at(rates, i)), at(qtys, i), at(rates, i),
                    at(vats, i)});
  return rows;
}

// Gives one position per row in the same order and drops none, because editorRows pairs the two
// lists by index.
std::vector<Position> typedPositions(const std::vector<billing::PositionRow>& rows) {
  std::vector<Position> out;
  for (auto& row : rows) {
    Position p;
    p.id = row.id;
    billing::applyRow(p, row);
    out.push_back(std::move(p));
  }
  return out;
}

json editorRows(const Data& d, const std::vector<Position>& positions, const json& options,
                const std::vector<billing::PositionRow>* typed) {
  json out = json::array();
  for (size_t i = 0; i < positions.size(); ++i) {
    json v = posRowValues(d, positions[i], options);
    // Paired by index and not by id, since new rows have no id that tells them apart. Only the
    // text of the two number fields is replaced; the rest of the row already comes from the typed
    // position.
    if (typed && i < typed->size()) {
      v["Qty"] = (*typed)[i].quantityText;
      v["Rate"] = (*typed)[i].rateText;
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Saving a rental does not pass through here: rentalSave puts the parsed rows into its
// RentalInput. Here they are merged with the current positions directly.
Result<std::vector<Position>> positionsFromForm(const Form& f, const std::vector<Position>& current,
                                                int64_t highestUsed) {
  return billing::mergePositions(positionRows(f), current, highestUsed);
}

namespace {
// The offer a rental was made from: {ID, Number}, or null.
json fromOffer(const Data& d, const Rental& rental) {
  if (rental.offer_id == 0) return nullptr;
  for (auto& o : d.offers)
    if (o.id == rental.offer_id) return json{{"ID", o.id}, {"Number", o.number}};
  // An offer that is no longer among the stored ones gives null as well, so the page gets no offer
  // to link to.
  return nullptr;
}
}  // namespace

std::vector<const Customer*> choosableCustomers(const Data& d, int64_t selected) {
  std::vector<const Customer*> out;
  // Filtering keeps the name order of the index. A selected customer stays although inactive, so
  // opening an older rental does not lose its customer from the choice.
  for (const Customer* c : indexOf(d)->customersByName)
    if (!c->inactive || c->id == selected) out.push_back(c);
  return out;
}

tpl::RowList customerChoice(const Data& d, int64_t selected) {
  // The rows are made by a callback that runs after this function has returned, so the list is
  // held by a shared_ptr captured in it. The customers themselves are not copied: d has to live
  // until rendering is done.
  auto list = std::make_shared<std::vector<const Customer*>>(choosableCustomers(d, selected));
  return {list->size(), [list, selected](size_t i, json& item) {
            const Customer* c = (*list)[i];
            item["ID"] = c->id;
            item["Label"] = c->city.empty() ? Name(*c) : Name(*c) + " (" + c->city + ")";
            item["Selected"] = c->id == selected;
          }};
}

namespace {
// The rental editor for `rental`; with `typed` (a refused save) the rows show the numbers as
// typed and `error` stands as the page's message.
void rentalEditor(App& app, Response& w, const Request& r, const Data& d, const Rental& rental, int64_t id,
                  const json& takeover, const std::string& backUrl, const std::string& self, const std::string& token,
                  const std::vector<billing::PositionRow>* typed, const std::string& error) {
  auto machines = editorMachines(d, rental.positions);
  json options = machineOptions(machines);
  json rows = editorRows(d, rental.positions, options, typed);

  json invoices = json::array();
  // A new rental cannot have invoices yet. Comma is worked out before the entry is added, so it is
  // false for the first and true for the following ones, and the template can put it in front of
  // each number.
  if (id != 0)
    for (auto* inv : billing::invoicesOf(d, id))
      invoices.push_back({{"ID", inv->id},
                          {"Number", billing::numberShown(*inv)},
                          {"Comma", !invoices.empty()}});
  auto df = fmtx::dateFormat(d.Setting("date_format"));
  json linked = json::array();
  // Keeps the order in which the rental names its rapports. An id without a stored rapport is left
  // out, so Linked can be shorter than rapport_ids.
  for (auto& rid : rental.rapport_ids)
    for (auto& rp : d.rapports)
      if (rp.id == rid) {
        linked.push_back({{"ID", rp.id}, {"IDq", fmtx::urlq(rp.id)}, {"Date", fmtx::date(rp.date, df)},
                          {"User", rp.user_name}});
        break;
      }
  // The form token is handed out only for a new rental. An edit carries an empty one, matching
  // rentalSave, which asks saveOnce for its guard only when the id is 0.
  json v{{"R",
          {{"ID", rental.id},
           {"CustomerID", rental.customer_id},
           {"Description", rental.description},
           {"Notes", rental.notes},
           {"Billed", rental.billed},
           {"Rows", rows}}},
         {"Stored", id != 0},
         {"FromOffer", fromOffer(d, rental)},
         {"Invoices", invoices},
         {"HasInvoices", !invoices.empty()},
         {"Linked", linked},
         {"HasLinked", !linked.empty()},
         {"BackURL", backUrl},
         {"SelfURL", self},
         {"SelfURLq", fmtx::urlq(self)},
         {"Token", id == 0 ? token : ""}};
  // The takeover values are laid over the ones above and editorValues comes after them, so a key
  // set by both ends up with the later value.
  for (auto& [k, val] : takeover.items()) v[k] = val;
  editorValues(d, options, v);
  tpl::RowLists lists{{"V.Customers", customerChoice(d, rental.customer_id)}};
  std::string title = id != 0 ? "Vermietung bearbeiten" : "Neue Vermietung";
  if (typed) renderRefused(app, w, r, error, "vermietung_form", title, v, "vermietungen", &lists);
  else render(app, w, r, "vermietung_form", title, v, "vermietungen", &lists);
}
}  // namespace

// The query decides what opens: an id shows the stored rental and makes rapport and meldung count
// for nothing; without an id either of them fills the form in advance, and otherwise an empty
// rental starts, for the customer in kunde if one is given.
void rentalForm(App& app, const Request& r, Response& w) {
  // this form was sent already (the browser went back to it): show what it made
  if (auto made = once::shownBefore(app, r); made && app.store->Get()->Rental(made->id)) {
    redirect(w, "/vermietungen/bearbeiten?id=" + std::to_string(made->id));
    return;
  }
  // This one snapshot serves the whole page. The rapport, the machines and the customer choice
  // point into it, so d is kept until rentalEditor has returned.
  auto d = app.store->Get();
  int64_t id = parseID(queryValue(r, "id"));
  Rental rental;
  std::string self = "/vermietungen/bearbeiten";
  if (id != 0) {
    const Rental* stored = d->Rental(id);
    if (!stored) {
      w.text(404, "404 page not found");
      return;
    }
    rental = *stored;
    self += "?id=" + std::to_string(id);
  } else {
    // A new rental opens with one machine row dated today, so there is a row to fill in at once. A
    // takeover below replaces the whole rental, this row included.
    rental.customer_id = parseID(queryValue(r, "kunde"));
    Position first;
    first.kind = "machine";
    first.date = clk::localDate(clk::now());
    rental.positions.push_back(first);
  }
  json takeover = json::object();
  std::string backUrl = "/vermietungen";
  if (std::string rid = queryValue(r, "rapport"); id == 0 && !rid.empty()) {
    const Rapport* rp = nullptr;
    for (auto& x : d->rapports)
      if (x.id == rid) rp = &x;
    if (!rp) {
      fail(w, r, "/rapporte", "Rapport nicht gefunden.");
      return;
    }
    std::vector<std::string> hints;
    rental = reports::rapportPrefill(*d, *rp, laborRate(*d), hints);
    // A customer named in the address goes before the one found by the prefill. It has to be set
    // again here, because the assignment above replaced the whole rental, and before NoCustomer is
    // worked out below.
    if (int64_t kunde = parseID(queryValue(r, "kunde")); kunde != 0) rental.customer_id = kunde;
    json row = rapportRowOf(app, *d, *rp);
    // one job reported from two phones: said before it is billed twice
    json jobTaken = json::array();
    auto df = fmtx::dateFormat(d->Setting("date_format"));
    for (auto* other : reports::jobReportsTaken(*d, *rp))
      jobTaken.push_back({{"User", other->user_name}, {"Date", fmtx::date(other->date, df)}, {"Comma", !jobTaken.empty()}});
    takeover = {{"JobTaken", jobTaken},
                {"HasJobTaken", !jobTaken.empty()},
                {"Rapport", row},
                {"RapportID", rid},
                {"RapportTaken", rp->status == "taken"},
                {"Hints", hints},
                {"HasMaterial", !rp->material.empty()},
                {"NoCustomer", rental.customer_id == 0}};
    backUrl = "/rapporte/ansehen?id=" + fmtx::urlq(rid);
    self = "/vermietungen/bearbeiten?rapport=" + fmtx::urlq(rid);
  }
  if (std::string mid = queryValue(r, "meldung"); id == 0 && !mid.empty()) {
    auto sub = cachedSubmission(app, mid);
    if (!sub) {
      fail(w, r, "/qr-meldungen", sub.error());
      return;
    }
    std::vector<const Customer*> matches;
    rental = reports::reportPrefill(*d, *sub, matches);
    if (int64_t kunde = parseID(queryValue(r, "kunde")); kunde != 0) rental.customer_id = kunde;
    auto df = fmtx::dateFormat(d->Setting("date_format"));
    // The stored machine's name is shown if the report can be matched to one, otherwise the name
    // that came with the report.
    const Machine* m = reports::machineForSubmission(*d, *sub);
    std::string state = reports::reportState(*d, *sub).first;
    takeover["Report"] = {{"Machine", m ? m->name : sub->MachineName},
                          {"Date", fmtx::date(sub->UsageDate, df)},
                          {"Qty", fmtx::num(sub->Quantity)},
                          {"Unit", sub->Unit},
                          {"Operator", sub->OperatorName},
                          {"Company", sub->Company},
                          {"Note", sub->Note}};
    takeover["ReportID"] = mid;
    // Any other state leaves both flags false, and the page then shows neither of the two notes.
    takeover["ReportTaken"] = state == "taken";
    takeover["ReportServer"] = state == "server";
    takeover["ReportNoCustomer"] = rental.customer_id == 0;
    takeover["CustMatches"] = static_cast<int64_t>(matches.size());
    takeover["HasMatches"] = !matches.empty();
    backUrl = "/qr-meldungen";
    self = "/vermietungen/bearbeiten?meldung=" + fmtx::urlq(mid);
  }
  rentalEditor(app, w, r, *d, rental, id, takeover, backUrl, self, once::tokenFor(r), nullptr, "");
}

// Ends in one of three ways: a form sent before leads to the rental it made, a refusal shows the
// editor again with the typed values, and a success goes on to the rental or to a new invoice.
void rentalSave(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::RentalInput in;
  in.id = formID(r);
  in.customerId = parseID(fmtx::trimText(f.get("customer_id")));
  in.description = fmtx::trimText(f.get("description"));
  in.notes = fmtx::trimText(f.get("notes"));
  in.rows = positionRows(f);
  in.rapportId = fmtx::trimText(f.get("rapport_id"));
  in.reportId = fmtx::trimText(f.get("report_id"));
  in.now = now();
  std::string token = fmtx::trimText(f.get("form_token"));
  // For a new rental this is 0 until the callback below puts in the id that saveRental returns;
  // the final redirect needs that id.
  int64_t savedId = in.id;
  auto save = [&](Data& d) -> Result<App::FormMade> {
    auto saved = billing::saveRental(d, in);
    if (!saved) return std::unexpected(saved.error());
    savedId = *saved;
    return App::FormMade{*saved, ""};
  };
  auto done = once::saveOnce(app, token, in.id == 0,
      [](const Data& d, const App::FormMade& m) { return d.Rental(m.id) != nullptr; }, save);
  if (done.repeated) {
    back(w, r, "/vermietungen/bearbeiten?id=" + std::to_string(done.repeated->id), "Vermietung gespeichert.");
    return;
  }
  if (!done.status) {
    // the form comes back with everything typed; nothing was stored
    auto d = app.store->Get();
    Rental shown;
    // Fields the form does not send, such as billed, the offer and the linked rapports, come from
    // the stored rental, and the typed ones are laid over them. A new rental starts from an empty
    // one.
    if (const Rental* stored = d->Rental(in.id)) shown = *stored;
    shown.id = in.id;
    shown.customer_id = in.customerId;
    shown.description = in.description;
    shown.notes = in.notes;
    shown.positions = typedPositions(in.rows);
    // The message comes from the refused save, but marking the fields needs their names, so the
    // problems are worked out again from the same input. The takeover ids go back into the form so
    // that the next attempt still belongs to its rapport or report.
    auto problems = billing::rentalProblems(*d, in);
    json takeover{{"RapportID", in.rapportId}, {"ReportID", in.reportId}, {"Invalid", billing::fieldNames(problems)}};
    std::string self = "/vermietungen/bearbeiten" + (in.id != 0 ? "?id=" + std::to_string(in.id) : std::string());
    // A stored rental leads back to the list, a takeover to where it came from: with id 0 and
    // rapport r7 the link is /rapporte/ansehen?id=r7.
    std::string backUrl = in.id != 0 || (in.rapportId.empty() && in.reportId.empty()) ? "/vermietungen"
                          : !in.rapportId.empty() ? "/rapporte/ansehen?id=" + fmtx::urlq(in.rapportId)
                                                  : "/qr-meldungen";
    // The same token goes out again, so the corrected form still counts as the one first opened.
    rentalEditor(app, w, r, *d, shown, in.id, takeover, backUrl, self, token, &in.rows, done.status.error().msg);
    return;
  }
  std::string text = !in.rapportId.empty()   ? "Rapport übernommen und Vermietung gespeichert."
                     : !in.reportId.empty() ? "QR-Meldung übernommen und Vermietung gespeichert."
                                            : "Vermietung gespeichert.";
  // The button that goes straight on to billing posts next=invoice; the new invoice then opens for
  // the customer just saved.
  if (f.get("next") == "invoice") {
    back(w, r, "/rechnungen/neu?kunde=" + std::to_string(in.customerId), text);
    return;
  }
  back(w, r, "/vermietungen/bearbeiten?id=" + std::to_string(savedId), text);
}

void rentalDelete(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  auto st = app.store->Update([&](Data& d) { return billing::deleteRental(d, id); });
  if (!st) {
    // A refused deletion leads back to the rental itself, where the reason is shown.
    fail(w, r, "/vermietungen/bearbeiten?id=" + std::to_string(id), st.error());
    return;
  }
  back(w, r, "/vermietungen", "Vermietung gelöscht.");
}

void rentalBilled(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = formID(r);
  // The form sends the wanted state and not a flip, so sending it twice gives the same result.
  // Anything other than 1 clears the mark.
  bool billed = f.get("billed") == "1";
  std::string target = safeBack(f.get("back"), "/vermietungen");
  auto st = app.store->Update([&](Data& d) { return billing::setRentalBilled(d, id, billed, now()); });
  if (!st) {
    fail(w, r, target, st.error());
    return;
  }
  redirect(w, target);
}

void rentalArea(Router& rt) {
  rt.add("GET", "/vermietungen/bearbeiten", Guard::NeedData, rentalForm);
  rt.add("POST", "/vermietungen/bearbeiten", Guard::Post, rentalSave);
  rt.add("POST", "/vermietungen/loeschen", Guard::Post, rentalDelete);
  rt.add("POST", "/vermietungen/verrechnet", Guard::Post, rentalBilled);
}
}  // namespace pages
