/*
 * Answers the requests under /offerten: each handler reads the query or form, lets the billing
 * code decide, and replies with a page, a redirect or a document. The form and the save work as a
 * pair: offerForm draws the editor, offerSave reads its fields back and, when billing refuses
 * them, draws the same editor again with what was typed. Changes go through the store in one step,
 * either by Update or by saveOnce. Pages and documents read the data from Get(), and pointers to
 * offers, rentals and machines point into it, so that handle has to stay alive while they are
 * used.
 */
#include "pages/offers.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "billing/offers.h"
#include "documents/doc_model.h"
#include "documents/doc_pdf.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/model.h"
#include "store/store.h"
#include "store/money.h"
#include "http/app.h"
#include "pages/documents.h"
#include "http/form.h"
#include "http/form_once.h"
#include "http/helpers.h"
#include "pages/customers.h"
#include "pages/machines.h"
#include "http/render.h"
#include "pages/rentals.h"
#include "http/router.h"

namespace pages {

using nlohmann::json;

namespace {
std::string today() { return clk::localDate(clk::now()); }

// The machines an offer's rows offer: the active ones by name, then the inactive ones the
// offer already uses, so that saving keeps them.
std::vector<const Machine*> offerMachines(const Data& d, const Offer& o) {
  auto out = activeMachines(d);
  // Asks once per machine, not once per row, so an inactive machine used by three rows is added a
  // single time. These come in stored order after the sorted active ones. The pointers point into
  // `d` and must not outlive it.
  for (auto& m : d.machines)
    if (!m.active && std::any_of(o.positions.begin(), o.positions.end(), [&](auto& p) { return p.machine_id == m.id; }))
      out.push_back(&m);
  return out;
}

// The offer editor for `o`; with `typed` (a refused save) the rows show the numbers as typed.
void offerEditor(App& app, Response& w, const Request& r, const Data& d, const Offer& o, int64_t id,
                 const std::string& token, const std::vector<billing::PositionRow>* typed, const std::string& error,
                 const std::string& invalid = "") {
  auto machines = offerMachines(d, o);
  // Built before the rows because editorRows and editorValues both work from the same options; a
  // machine missing here could not be shown as chosen in its row.
  json options = machineOptions(machines);
  json rows = editorRows(d, o.positions, options, typed);
  // An offer without a language shows "de". The token goes out only for a new offer, matching
  // offerSave, which asks for the once-only check only when the id is 0.
  json v{{"O",
          {{"ID", o.id},
           {"Number", o.number},
           {"Recipient", o.recipient},
           {"Languages", languageChoices(o.language.empty() ? "de" : o.language)},
           {"Title", o.title},
           {"Date", o.date},
           {"ValidUntil", o.valid_until},
           {"Intro", o.intro},
           {"Notes", o.notes},
           {"Rows", rows}}},
         {"Stored", id != 0},
         {"Token", id == 0 ? token : ""},
         {"NoCustomer", o.customer_id == 0},
         {"Invalid", invalid}};
  // State and rental exist only for a stored offer. States gets the states other than the current
  // one, so the page can offer just real changes: an open offer lists accepted and declined.
  if (id != 0) {
    std::string state = billing::offerState(o);
    v["State"] = state;
    v["States"] = json::array();
    for (const char* s : {billing::kOfferOpen, billing::kOfferAccepted, billing::kOfferDeclined})
      if (s != state) v["States"].push_back(s);
    const Rental* made = billing::rentalOfOffer(d, o);
    // Taking over is on offer only while the offer is accepted and has no rental yet. Once a
    // rental exists, the page gets its id and customer instead.
    v["Accepted"] = state == billing::kOfferAccepted && !made;
    if (made) v["Rental"] = {{"ID", made->id}, {"Customer", d.CustomerName(made->customer_id)}};
  }
  editorValues(d, options, v);
  tpl::RowLists lists{{"V.Customers", customerChoice(d, o.customer_id)}};
  std::string title = id != 0 ? "Offerte " + o.number : "Neue Offerte";
  if (typed) renderRefused(app, w, r, error, "offerte_form", title, v, "offerten", &lists);
  else render(app, w, r, "offerte_form", title, v, "offerten", &lists);
}

void offerForm(App& app, const Request& r, Response& w) {
  // this form was sent already (the browser went back to it): show what it made
  if (auto made = once::shownBefore(app, r); made && billing::findOffer(*app.store->Get(), made->id)) {
    redirect(w, "/offerten/bearbeiten?id=" + std::to_string(made->id));
    return;
  }
  auto d = app.store->Get();
  int64_t id = parseID(queryValue(r, "id"));
  // These defaults serve a new offer; for a stored one the copy further down replaces them all.
  // Valid until is 30 days on, so an offer begun on 1 March runs to 31 March.
  Offer o;
  o.title = "Offerte";
  o.date = today();
  o.valid_until = fmtx::addDays(today(), 30);
  if (id != 0) {
    const Offer* stored = billing::findOffer(*d, id);
    if (!stored) {
      w.text(404, "404 page not found");
      return;
    }
    o = *stored;
  } else {
    // A link from a customer can preselect them with `kunde`; without it the id stays 0, which the
    // editor reads as no customer. One blank machine row gives the user something to fill in.
    o.customer_id = parseID(queryValue(r, "kunde"));
    Position first;
    first.kind = "machine";
    o.positions.push_back(first);
  }
  offerEditor(app, w, r, *d, o, id, once::tokenFor(r), nullptr, "");
}

void offerSave(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::OfferInput in;
  in.id = formID(r);
  in.customerId = parseID(fmtx::trimText(f.get("customer_id")));
  in.recipient = fmtx::trimText(f.get("recipient"));
  in.language = fmtx::trimText(f.get("language"));
  in.date = fmtx::trimText(f.get("date"));
  in.validUntil = fmtx::trimText(f.get("valid_until"));
  in.title = fmtx::trimText(f.get("title"));
  in.intro = fmtx::trimText(f.get("intro"));
  in.notes = fmtx::trimText(f.get("notes"));
  in.rows = positionRows(f);
  in.now = now();
  std::string token = fmtx::trimText(f.get("form_token"));
  // Three outcomes end in the redirect below and each leaves the right id here. An existing offer
  // starts with its own id, a new one starts with 0 and gets the id saveOffer returns, say 17, and
  // the same form sent again takes 17 from the earlier result.
  int64_t savedId = in.id;
  // Runs on the data being changed; returning the error is what makes the save count as refused.
  // The text stays empty since a repeat needs only the id.
  auto save = [&](Data& d) -> Result<App::FormMade> {
    auto saved = billing::saveOffer(d, in);
    if (!saved) return std::unexpected(saved.error());
    savedId = *saved;
    return App::FormMade{*saved, ""};
  };
  // The check function says whether the offer made by the first sending is still there, so a
  // result whose offer was deleted since is not taken as the answer.
  auto done = once::saveOnce(app, token, in.id == 0,
      [](const Data& d, const App::FormMade& m) { return billing::findOffer(d, m.id) != nullptr; }, save);
  if (done.repeated) savedId = done.repeated->id;
  else if (!done.status) {
    // the form comes back with everything typed; nothing was stored
    auto d = app.store->Get();
    // Starts from the stored offer so that what the form does not carry, such as the number, is
    // still shown; a new offer starts blank. The typed fields are then laid over it.
    Offer shown;
    if (const Offer* stored = billing::findOffer(*d, in.id)) shown = *stored;
    shown.id = in.id;
    shown.customer_id = in.customerId;
    shown.recipient = in.recipient;
    shown.language = in.language;
    shown.date = in.date;
    shown.valid_until = in.validUntil;
    shown.title = in.title;
    shown.intro = in.intro;
    shown.notes = in.notes;
    shown.positions = typedPositions(in.rows);
    // The same token goes back out, so the corrected form is still the same form to saveOnce. The
    // raw rows go along beside the parsed positions because an unreadable number survives only
    // there. The problems are worked out again from the input to mark the fields.
    offerEditor(app, w, r, *d, shown, in.id, token, &in.rows, done.status.error().msg,
                billing::fieldNames(billing::offerProblems(in)));
    return;
  }
  back(w, r, "/offerten/bearbeiten?id=" + std::to_string(savedId), "Offerte gespeichert.");
}

// Success and refusal both lead to the list, as the editor of a deleted offer would answer 404.
void offerDelete(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  auto st = app.store->Update([&](Data& d) { return billing::deleteOffer(d, id); });
  if (!st) {
    fail(w, r, "/offerten", st.error());
    return;
  }
  back(w, r, "/offerten", "Offerte gelöscht.");
}

void offerStateSave(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = formID(r);
  std::string state = fmtx::trimText(f.get("state"));
  std::string self = "/offerten/bearbeiten?id=" + std::to_string(id);
  // The state is passed on as sent and billing decides whether it is accepted; the message repeats
  // it only after that.
  auto st = app.store->Update([&](Data& d) { return billing::setOfferState(d, id, state); });
  if (!st) return fail(w, r, self, st.error());
  back(w, r, self, "Offerte ist jetzt «" + state + "».");
}

void offerTakeOver(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::OfferTakeOver in;
  in.offerId = formID(r);
  std::string chosen = fmtx::trimText(f.get("customer_id"));
  in.newCustomer = chosen == "neu";
  // The field holds either a customer's id or the word "neu": "12" gives customer 12 and no new
  // one, "neu" gives id 0 with newCustomer set.
  in.customerId = in.newCustomer ? 0 : parseID(chosen);
  in.now = now();
  std::string self = "/offerten/bearbeiten?id=" + std::to_string(in.offerId);
  auto made = app.store->Update([&](Data& d) { return billing::offerToRental(d, in); });
  if (!made) return fail(w, r, self, made.error());
  // The id is the rental's, not the offer's, so the user lands on the new rental to check it,
  // while a refusal stays on the offer.
  int64_t rentalId = *made;
  back(w, r, "/vermietungen/bearbeiten?id=" + std::to_string(rentalId),
       "Offerte in die Vermietung übernommen – bitte Daten und Mengen kontrollieren.");
}

// Makes the PDF afresh from the current data on each request; a failed rendering is answered as
// plain text with an error status instead of a document.
void offerPDF(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Offer* o = billing::findOffer(*d, parseID(queryValue(r, "id")));
  if (!o) {
    w.text(404, "404 page not found");
    return;
  }
  auto pdf = documents::renderDocPDF(documents::offerDoc(*d, *o, documents::documentLogos(app.dir, true)));
  if (!pdf) {
    w.text(httpStatus(pdf.error(), 500), pdf.error().msg);
    return;
  }
  sendPDF(w, std::move(*pdf), documents::inlineDisposition(documents::pdfFileName("Offerte", o->number, documents::offerWho(*d, *o)) + ".pdf"));
}
// Uses the same document model as the PDF, but asks for it without passing logos, and puts the
// file name together here.
void offerWord(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Offer* o = billing::findOffer(*d, parseID(queryValue(r, "id")));
  if (!o) {
    w.text(404, "404 page not found");
    return;
  }
  sendDocx(w, documents::offerDoc(*d, *o), "Offerte " + o->number + " " + documents::offerWho(*d, *o) + ".docx");
}
}  // namespace

void offers(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  std::string filter = queryValue(r, "status");
  std::vector<const Offer*> list;
  // The filter is compared with the state billing reports for the offer. An unknown status in the
  // address gives an empty list, not an error.
  for (auto& o : d->offers)
    if (filter.empty() || billing::offerState(o) == filter) list.push_back(&o);
  // Numbers are compared as text, highest first, so "2025-010" stands above "2025-009". Equal
  // numbers keep their stored order.
  std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->number > b->number; });
  json rows = json::array();
  for (auto* o : list) {
    const Rental* made = billing::rentalOfOffer(*d, *o);
    rows.push_back({{"ID", o->id},
                    {"Number", o->number},
                    {"Who", documents::offerWho(*d, *o)},
                    {"Title", o->title},
                    {"Date", fmtx::date(o->date, df)},
                    {"ValidUntil", fmtx::date(o->valid_until, df)},
                    {"State", billing::offerState(*o)},
                    {"RentalID", made ? made->id : 0},
                    {"Total", fmtx::chf(money::chf(money::offerTotals(*d, *o).total))}});
  }
  json filters = json::array();
  // The empty entry stands for no filter: its first character is the terminator, so the label
  // becomes "alle", and it is current when no status was asked for.
  for (const char* f : {"", billing::kOfferOpen, billing::kOfferAccepted, billing::kOfferDeclined})
    filters.push_back({{"Value", f}, {"Label", *f ? f : "alle"}, {"Current", filter == f}});
  // Filtered and Any let the page tell a filter without hits from a store that has no offers at
  // all.
  render(app, w, r, "offerten", "Offerten",
         json{{"Rows", std::move(rows)}, {"Filters", filters}, {"Filtered", !filter.empty()}, {"Any", !d->offers.empty()}},
         "offerten");
}

// Routes that change data are POST with Guard::Post; those that only show something use
// Guard::NeedData. A new route should keep to this split.
void offerArea(Router& rt) {
  rt.menu(60, "Offerten", "/offerten", "offerten",
          "M4 4h16v12H8l-4 4zM8 9h8M8 12h5");
  rt.add("", "/offerten", Guard::NeedData, offers);
  rt.add("GET", "/offerten/bearbeiten", Guard::NeedData, offerForm);
  rt.add("POST", "/offerten/bearbeiten", Guard::Post, offerSave);
  rt.add("POST", "/offerten/loeschen", Guard::Post, offerDelete);
  rt.add("POST", "/offerten/status", Guard::Post, offerStateSave);
  rt.add("POST", "/offerten/uebernehmen", Guard::Post, offerTakeOver);
  rt.add("GET", "/offerten/pdf", Guard::NeedData, offerPDF);
  rt.add("GET", "/offerten/word", Guard::NeedData, offerWord);
}
}  // namespace pages
