/*
 * Serves the offers: list, form, saving, deleting, and output as PDF and Word. Reading handlers
 * look up the offer in the data from app.store->Get(), and changes run in a lambda given to
 * app.store->Update. The form and the save step meet in the position rows, which posRowValues
 * writes and positionsFromForm reads back. Both documents are made from the same offerDoc result,
 * so a change there shows in each of them.
 */
#include "web/offers.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "docs/doc_model.h"
#include "docs/doc_pdf.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/invoicing.h"
#include "store/model.h"
#include "store/store.h"
#include "store/value_ops.h"
#include "web/app.h"
#include "web/documents.h"
#include "web/form.h"
#include "web/helpers.h"
#include "web/machines.h"
#include "web/render.h"
#include "web/rentals.h"
#include "web/router.h"

using nlohmann::json;

namespace {
std::string today() { return clk::localDate(clk::now()); }

// Returns null when no offer has the id. The pointer leads into d.offers and must not be kept
// across adding or erasing an offer.
Offer* findOffer(Data& d, int64_t id) {
  auto it = std::find_if(d.offers.begin(), d.offers.end(), [&](auto& o) { return o.id == id; });
  return it == d.offers.end() ? nullptr : &*it;
}
// The const is cast away just to share the search, which changes nothing; the result is const
// again.
const Offer* findOffer(const Data& d, int64_t id) { return findOffer(const_cast<Data&>(d), id); }

// The machines an offer's rows offer: the active ones by name, then the inactive ones the
// offer already uses, so that saving keeps them.
std::vector<const Machine*> offerMachines(const Data& d, const Offer& o) {
  auto out = activeMachines(d);
  // The loop runs over the machines, not the positions, so an inactive machine used in three rows
  // is still added once.
  for (auto& m : d.machines)
    if (!m.active && std::any_of(o.positions.begin(), o.positions.end(), [&](auto& p) { return p.machine_id == m.id; }))
      out.push_back(&m);
  return out;
}

void offerForm(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  int64_t id = parseID(queryValue(r, "id"));
  Offer o;
  o.title = "Offerte";
  o.date = today();
  // A new offer is valid for 30 days unless the user changes the date; for a stored offer these
  // defaults are overwritten by the copy below.
  o.valid_until = fmtx::addDays(today(), 30);
  if (id != 0) {
    const Offer* stored = findOffer(*d, id);
    if (!stored) {
      w.text(404, "404 page not found");
      return;
    }
    o = *stored;
  } else {
    // A link may name the customer through "kunde". The new offer starts with one machine row, so
    // the form has a row to fill in.
    o.customer_id = parseID(queryValue(r, "kunde"));
    Position first;
    first.kind = "machine";
    o.positions.push_back(first);
  }
  auto machines = offerMachines(*d, o);
  json rows = json::array();
  for (auto& p : o.positions) rows.push_back(posRowValues(p, machines));
  json customers = customerChoice(*d, o.customer_id);
  json v{{"O",
          {{"ID", o.id},
           {"Number", o.number},
           {"Recipient", o.recipient},
           {"Title", o.title},
           {"Date", o.date},
           {"ValidUntil", o.valid_until},
           {"Intro", o.intro},
           {"Notes", o.notes},
           {"Rows", rows}}},
         {"Stored", id != 0},
         {"NoCustomer", o.customer_id == 0},
         {"Customers", customers}};
  editorValues(*d, machines, v);
  render(app, w, r, "offerte_form", id != 0 ? "Offerte " + o.number : "Neue Offerte", v, "offerten");
}

void offerSave(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = formID(r);
  int64_t customer = parseID(fmtx::trimText(f.get("customer_id")));
  std::string recipient = fmtx::trimText(f.get("recipient"));
  std::string target = "/offerten/bearbeiten?id=" + std::to_string(id);
  // One of the two is enough: a customer from the data or an address typed by hand.
  if (customer == 0 && recipient.empty()) {
    fail(w, r, target, "Bitte einen Kunden wählen oder eine Empfängeradresse eintragen.");
    return;
  }
  // Stays the given id for a stored offer; for a new one the lambda puts the fresh id here so that
  // the redirect can open it.
  int64_t savedId = id;
  auto st = app.store->Update([&](Data& d) -> Status {
    Offer* o = nullptr;
    if (id != 0) {
      o = findOffer(d, id);
      if (!o) return fail("Offerte nicht gefunden.");
    }
    // The rows are read before a new offer is created, so a faulty row ends the save without
    // leaving a half-filled offer or using up a number. The stored positions go along for an
    // existing offer, an empty list for a new one.
    auto positions = positionsFromForm(f, o ? o->positions : std::vector<Position>{});
    if (!positions) return std::unexpected(positions.error());
    std::string date = fmtx::trimText(f.get("date"));
    if (!o) {
      Offer n;
      n.id = d.NewID();
      n.created_at = now();
      n.number = nextOfferNumber(d, date);
      d.offers.push_back(std::move(n));
      // From here on new and stored offers take the same path; the pointer holds because no
      // further offer is added in this lambda.
      o = &d.offers.back();
    }
    savedId = o->id;
    o->customer_id = customer;
    o->recipient = recipient;
    o->date = date;
    o->valid_until = fmtx::trimText(f.get("valid_until"));
    o->title = fmtx::trimText(f.get("title"));
    if (o->title.empty()) o->title = "Offerte";
    o->intro = fmtx::trimText(f.get("intro"));
    o->notes = fmtx::trimText(f.get("notes"));
    o->positions = std::move(*positions);
    return {};
  });
  if (!st) {
    fail(w, r, target, st.error());
    return;
  }
  // With id 0 and a new id of 12 the user lands on the form of offer 12, so saving again changes
  // that offer instead of adding another.
  back(w, r, "/offerten/bearbeiten?id=" + std::to_string(savedId), "Offerte gespeichert.");
}

// The offer is erased outright, without the switch to inactive that machineDelete knows.
void offerDelete(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  auto st = app.store->Update([&](Data& d) -> Status {
    auto it = std::find_if(d.offers.begin(), d.offers.end(), [&](auto& o) { return o.id == id; });
    if (it == d.offers.end()) return fail("Offerte nicht gefunden.");
    d.offers.erase(it);
    return {};
  });
  if (!st) {
    fail(w, r, "/offerten", st.error());
    return;
  }
  back(w, r, "/offerten", "Offerte gelöscht.");
}

void offerPDF(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Offer* o = findOffer(*d, parseID(queryValue(r, "id")));
  if (!o) {
    w.text(404, "404 page not found");
    return;
  }
  auto pdf = renderDocPDF(app.dir, *d, offerDoc(*d, *o));
  if (!pdf) {
    w.text(500, pdf.error().msg);
    return;
  }
  sendPDF(w, std::move(*pdf), inlineDisposition(pdfFileName("Offerte", o->number, offerWho(*d, *o)) + ".pdf"));
}
void offerWord(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Offer* o = findOffer(*d, parseID(queryValue(r, "id")));
  if (!o) {
    w.text(404, "404 page not found");
    return;
  }
  sendDocx(w, *d, offerDoc(*d, *o), "Offerte " + o->number + " " + offerWho(*d, *o) + ".docx");
}
}  // namespace

void offers(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  std::vector<const Offer*> list;
  for (auto& o : d->offers) list.push_back(&o);
  // Highest number first, compared as text: "O-2025-002" stands above "O-2024-017".
  std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->number > b->number; });
  json rows = json::array();
  for (auto* o : list)
    rows.push_back({{"ID", o->id},
                    {"Number", o->number},
                    {"Who", offerWho(*d, *o)},
                    {"Title", o->title},
                    {"Date", fmtx::date(o->date, df)},
                    {"ValidUntil", fmtx::date(o->valid_until, df)},
                    {"Total", fmtx::chf(Total(*o))}});
  render(app, w, r, "offerten", "Offerten", json{{"Rows", rows}}, "offerten");
}

void offerRoutes(Router& rt) {
  // The pages and documents are fetched with GET, while saving and deleting are reachable by POST
  // alone.
  rt.add("GET", "/offerten/bearbeiten", Guard::NeedData, offerForm);
  rt.add("POST", "/offerten/bearbeiten", Guard::Post, offerSave);
  rt.add("POST", "/offerten/loeschen", Guard::Post, offerDelete);
  rt.add("GET", "/offerten/pdf", Guard::NeedData, offerPDF);
  rt.add("GET", "/offerten/word", Guard::NeedData, offerWord);
}
