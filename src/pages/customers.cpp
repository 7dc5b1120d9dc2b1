/*
 * Lists customers, shows one with invoices and rentals, and creates, edits, deactivates and
 * deletes them. Reading handlers take a snapshot from app.store->Get() and work on pointers into
 * it, so the snapshot has to outlive the rendering. Writes go through Update or once::saveOnce,
 * where the billing functions decide whether the change is allowed. The form and a refused save
 * share customerEditor, which keeps what was typed. A one-time token ties a new customer's form to
 * its save, so going back or sending twice doesn't make a second customer.
 */
#include "pages/customers.h"
#include "http/router.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "billing/payments.h"
#include "billing/records.h"
#include "documents/doc_model.h"
#include "documents/words.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/store.h"
#include "store/money.h"
#include "http/app.h"
#include "http/form.h"
#include "http/form_once.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/template.h"

namespace pages {

using nlohmann::json;

namespace {
int64_t queryID(const Request& r) { return parseID(queryValue(r, "id")); }
}  // namespace

// An unknown code selects nothing here; callers that want German for an empty language must pass
// "de" themselves, as customerValues does.
json languageChoices(std::string_view chosen) {
  json out = json::array();
  for (auto& l : documents::languages())
    out.push_back({{"Value", l.code}, {"Label", l.name}, {"Selected", l.code == chosen}});
  return out;
}

// German and unknown codes are sorted out first, so the search below normally finds its entry.
std::string languageShown(std::string_view code) {
  if (!documents::languageKnown(code) || code == "de") return "";
  for (auto& l : documents::languages())
    if (l.code == code) return std::string(l.name);
  return "";
}

namespace {
// The values for both the customer page and the form. A new customer (id 0) gets no address
// warning, since the empty form would otherwise open with one. An empty country counts as
// domestic.
json customerValues(const Customer& c) {
  std::string lang(documents::documentLanguage(c.language));
  return json{{"ID", c.id},           {"Name", Name(c)},       {"FirstName", c.first_name}, {"LastName", c.last_name},
              {"Company", c.company}, {"Street", c.street},    {"Zip", c.zip},              {"City", c.city},
              {"Country", c.country}, {"Phone", c.phone},      {"Email", c.email},          {"Notes", c.notes},
              {"BillingAddress", c.billing_address},
              {"Languages", languageChoices(c.language.empty() ? "de" : c.language)},
              {"LanguageShown", languageShown(lang)},
              {"Inactive", c.inactive},
              {"AddressWarning", c.id != 0 ? addressWarning(&c) : ""},
              {"ForeignCountry", !c.country.empty() && c.country != "CH"}};
}
}  // namespace

void customerList(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  auto ix = indexOf(*d);
  // The sums per customer come from this one book instead of a walk through all invoices for each
  // row.
  auto book = money::bookOf(*d);
  // only what the list shows, in name order, made while each row renders
  const auto& byName = ix->customersByName;
  // The row function captures the locals by reference and byName refers into the index, so rows
  // can be made only while this function is still running. render is therefore the last step,
  // before d, ix and book go away.
  tpl::RowList rows{byName.size(), [&](size_t i, json& row) {
    const Customer* c = byName[i];
    const auto& sums = book->customer(c->id);
    money::Rappen open = sums.open, credit = sums.credit;
    int unbilled = sums.unbilledRentals;
    // members set one by one: a JSON initializer list makes a list per member first
    row["ID"] = c->id;
    row["Name"] = Name(*c);
    row["Zip"] = c->zip;
    row["City"] = c->city;
    row["Phone"] = c->phone;
    row["Language"] = languageShown(c->language);
    row["Inactive"] = c->inactive;
    row["Invoices"] = sums.invoices;
    row["Open"] = open == 0 ? "–" : fmtx::chf(money::chf(open));
    // what the business owes the customer stands beside what the customer owes
    if (credit > 0) row["Open"] = row["Open"].get<std::string>() + " · Guthaben " + fmtx::chf(money::chf(credit));
    row["RentalsUnbill"] = unbilled == 0 ? "–" : std::to_string(unbilled);
  }};
  bool empty = byName.empty();
  tpl::RowLists lists{{"V.Rows", std::move(rows)}};
  render(app, w, r, "kunden", "Kunden", json{{"Empty", empty}}, "kunden", &lists);
}

void customerView(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Customer* c = d->Customer(queryID(r));
  if (!c) {
    w.text(404, "404 page not found");
    return;
  }
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  std::vector<const Invoice*> invoices;
  for (auto& inv : d->invoices)
    if (inv.customer_id == c->id) invoices.push_back(&inv);
  // Newest first; the stable sort keeps the stored order among invoices of the same date.
  std::stable_sort(invoices.begin(), invoices.end(), [](auto* a, auto* b) { return a->date > b->date; });
  std::vector<const Rental*> rentals;
  for (auto& rt : d->rentals)
    if (rt.customer_id == c->id) rentals.push_back(&rt);
  // A rental without a date has an empty first date, which sorts below any other and so comes
  // last.
  std::stable_sort(rentals.begin(), rentals.end(), [](auto* a, auto* b) { return FirstDate(*a) > FirstDate(*b); });

  json inv = json::array();
  // Taken once, so that all rows judge lateness by the same day even around midnight.
  std::string day = clk::localDate(clk::now());
  for (auto* i : invoices) {
    bool cancelled = !i->cancelled.empty();
    bool late = billing::overdue(*i, day);
    bool partly = !cancelled && !i->paid && !i->payments.empty();
    money::Rappen credit = money::credit(*d, *i);
    // The first matching state wins: cancelled, credit, paid, overdue, partly paid, sent, open. An
    // overdue invoice of 100 with 40 paid is both late and partly paid; it reads "überfällig", and
    // the step below adds the remaining 60.
    std::string status = cancelled ? "storniert" : credit > 0 ? "Guthaben " + fmtx::chf(money::chf(credit))
                         : i->paid ? "bezahlt" : late ? "überfällig" : partly ? "teilweise bezahlt"
                         : i->sent ? "versendet" : "offen";
    // a partly paid invoice names what is still open
    if (partly && credit == 0) status += ", Rest " + fmtx::chf(money::chf(money::open(*d, *i)));
    // The colour follows its own order: paid is good even with a credit, late is bad, and a partly
    // paid invoice that isn't late warns whether sent or not. A cancelled or merely sent one stays
    // neutral.
    inv.push_back({{"ID", i->id}, {"Number", i->number}, {"Date", fmtx::date(i->date, df)}, {"Status", status},
                   {"StatusClass", cancelled ? "" : i->paid ? "good" : late ? "bad" : i->sent && !partly ? "" : "warn"},
                   {"Total", fmtx::chf(money::chf(money::invoiceTotals(*d, *i).total))}});
  }
  json rents = json::array();
  for (auto* rt : rentals) {
    std::string first = FirstDate(*rt);
    rents.push_back({{"ID", rt->id}, {"FirstDate", first.empty() ? "ohne Datum" : fmtx::date(first, df)},
                     {"Count", static_cast<int64_t>(rt->positions.size())}, {"Description", rt->description},
                     {"Billed", rt->billed}, {"Total", fmtx::chf(Total(*d, *rt))}});
  }
  // The credits of all this customer's invoices add up to one figure; at zero the template gets ""
  // and no amount.
  money::Rappen credit = 0;
  for (auto* i : invoices) credit = money::add(credit, money::credit(*d, *i));
  json v{{"C", customerValues(*c)}, {"Invoices", inv}, {"Rentals", rents},
         {"Credit", credit > 0 ? fmtx::chf(money::chf(credit)) : ""}};
  render(app, w, r, "kunde", Name(*c), v, "kunden");
}

namespace {
// The customer form for `c`; with `error` (a refused save) it shows what was typed.
void customerEditor(App& app, Response& w, const Request& r, const Customer& c, const std::string& backUrl,
                    const std::string& token, const std::string* error, const std::string& invalid = "") {
  // Cancel leads to the page the form was opened from, else to the customer, else, for a new one,
  // to the list.
  std::string cancel = !backUrl.empty() ? backUrl : c.id != 0 ? "/kunden/ansehen?id=" + std::to_string(c.id) : "/kunden";
  // An existing customer needs no token: saving the same values twice changes the same record and
  // adds none.
  json v{{"C", customerValues(c)}, {"Back", backUrl}, {"Cancel", cancel}, {"Token", c.id == 0 ? token : ""},
         {"Invalid", invalid}};
  std::string title = c.id != 0 ? "Kunde bearbeiten" : "Neuer Kunde";
  if (error) renderRefused(app, w, r, *error, "kunde_form", title, v, "kunden");
  else render(app, w, r, "kunde_form", title, v, "kunden");
}
}  // namespace

// A token already used leads to the customer it made, but only while that customer exists; after a
// deletion the form opens again. A missing id means a new customer, an id that isn't found gives
// 404.
void customerForm(App& app, const Request& r, Response& w) {
  // this form was sent already (the browser went back to it): show what it made
  if (auto made = once::shownBefore(app, r); made && app.store->Get()->Customer(made->id)) {
    redirect(w, "/kunden/ansehen?id=" + std::to_string(made->id));
    return;
  }
  auto d = app.store->Get();
  int64_t id = queryID(r);
  Customer fresh;
  // A new customer starts with Switzerland filled in.
  fresh.country = "CH";
  const Customer* c = &fresh;
  if (id != 0) {
    c = d->Customer(id);
    if (!c) {
      w.text(404, "404 page not found");
      return;
    }
  }
  customerEditor(app, w, r, *c, safeBack(queryValue(r, "back"), ""), once::tokenFor(r), nullptr);
}

// Reads and trims the fields, checks them, then saves. Both kinds of refusal, from the field check
// and from the save itself, end in the lambda "refuse".
void customerSave(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::CustomerInput in;
  in.id = formID(r);
  auto text = [&](std::string_view name) { return fmtx::trimText(f.get(name)); };
  in.first_name = text("first_name");
  in.last_name = text("last_name");
  in.company = text("company");
  in.street = text("street");
  in.zip = text("zip");
  in.city = text("city");
  in.country = text("country");
  in.phone = text("phone");
  in.email = text("email");
  in.notes = text("notes");
  in.billing_address = text("billing_address");
  in.language = text("language");
  in.now = now();
  std::string token = fmtx::trimText(f.get("form_token"));
  // a refused save shows the form again with everything typed
  auto refuse = [&](const std::string& error, const std::string& invalid) {
    Customer shown;
    // The stored record is the base, so fields the form doesn't carry, such as the inactive flag,
    // show correctly. The typed values are laid over this copy; the store isn't touched.
    if (const Customer* stored = app.store->Get()->Customer(in.id)) shown = *stored;
    shown.id = in.id;
    billing::applyCustomer(shown, in);
    shown.country = in.country;  // as typed
    customerEditor(app, w, r, shown, safeBack(f.get("back"), ""), token, &error, invalid);
  };
  if (auto problems = billing::customerProblems(in); !problems.empty())
    return refuse(billing::problemText(problems), billing::fieldNames(problems));
  // For an edit this is already the right id; for a new customer the save lambda replaces it with
  // the one given out.
  int64_t savedId = in.id;
  auto save = [&](Data& d) -> Result<App::FormMade> {
    auto saved = billing::saveCustomer(d, in);
    if (!saved) return std::unexpected(saved.error());
    savedId = *saved;
    return App::FormMade{*saved, ""};
  };
  // The token counts for new customers alone (id 0). The first lambda tells whether the record of
  // an earlier save is still there, the second does the saving.
  auto done = once::saveOnce(app, token, in.id == 0,
      [](const Data& d, const App::FormMade& m) { return d.Customer(m.id) != nullptr; }, save);
  // A repeated sending is treated as success and leads to the customer made the first time. The
  // status is looked at only when it wasn't a repeat.
  if (done.repeated) savedId = done.repeated->id;
  else if (!done.status) {
    return refuse(done.status.error().msg, "");
  }
  std::string backUrl = safeBack(f.get("back"), "");
  if (backUrl.empty()) {
    back(w, r, "/kunden/ansehen?id=" + std::to_string(savedId), "Kunde gespeichert.");
    return;
  }
  // The page that asked for a customer gets the id back in "kunde". With id 7, "/x" becomes
  // "/x?kunde=7" and "/x?a=1" becomes "/x?a=1&kunde=7".
  backUrl += backUrl.find('?') == std::string::npos ? "?" : "&";
  backUrl += "kunde=" + std::to_string(savedId);
  back(w, r, backUrl, "Kunde gespeichert.");
}

// The form sends the wanted state and doesn't toggle, so sending it twice gives the same result.
// Any value but "1" means inactive.
void customerActive(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  bool active = Form(r).get("v") == "1";
  std::string self = "/kunden/ansehen?id=" + std::to_string(id);
  auto st = app.store->Update([&](Data& d) { return billing::setCustomerActive(d, id, active); });
  if (!st) return fail(w, r, self, st.error());
  back(w, r, self, active ? "Kunde ist wieder aktiv." : "Kunde ist inaktiv: er erscheint nicht mehr in der Auswahl für neue Arbeiten.");
}

// The test is the same debtorOf that yields the postal address for documents, so the warning can't
// disagree with it.
std::string addressWarning(const Customer* c) {
  if (!c || documents::debtorOf(c)) return "";
  return "Die Adresse von «" + Name(*c) + "» ist unvollständig (Name, PLZ und Ort braucht es): Rechnung und Einzahlungsschein "
         "tragen so keine Postadresse.";
}

void customerDelete(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  auto st = app.store->Update([&](Data& d) { return billing::deleteCustomer(d, id); });
  // A refused deletion returns to the customer's page, which still exists; after a successful one
  // only the list is left to go to.
  if (!st) {
    fail(w, r, "/kunden/ansehen?id=" + std::to_string(id), st.error());
    return;
  }
  back(w, r, "/kunden", "Kunde gelöscht.");
}

void customerArea(Router& rt) {
  rt.menu(20, "Kunden", "/kunden", "kunden",
          "M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM2 21v-1a6 6 0 0 1 12 0v1M16 3.5a4 4 0 0 1 0 7.5M22 21v-1a6 6 0 0 0-4-5.6");
  rt.add("", "/kunden", Guard::NeedData, customerList);
  rt.add("", "/kunden/ansehen", Guard::NeedData, customerView);
  // Form and save share one path and differ by method alone.
  rt.add("GET", "/kunden/bearbeiten", Guard::NeedData, customerForm);
  rt.add("POST", "/kunden/bearbeiten", Guard::Post, customerSave);
  rt.add("POST", "/kunden/loeschen", Guard::Post, customerDelete);
  rt.add("POST", "/kunden/aktiv", Guard::Post, customerActive);
}
}  // namespace pages
