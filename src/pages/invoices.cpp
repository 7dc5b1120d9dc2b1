#include "pages/invoices.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "billing/invoices.h"
#include "billing/payments.h"
#include "platform/clock.h"
#include "platform/secret.h"
#include "documents/doc_model.h"
#include "documents/doc_pdf.h"
#include "pages/customers.h"
#include "pages/documents.h"
#include "pages/rentals.h"
#include "reports/rapports.h"
#include "store/format.h"
#include "store/invoicing.h"
#include "store/model.h"
#include "store/store.h"
#include "store/money.h"
#include "http/app.h"
#include "http/form.h"
#include "http/form_once.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/template.h"
#include "http/router.h"

namespace pages {

using nlohmann::json;

namespace {
std::string today() { return clk::localDate(clk::now()); }

tpl::RowList customerOptions(const Data& d, int64_t selected) {
  auto list = std::make_shared<std::vector<const Customer*>>(choosableCustomers(d, selected));
  return {list->size(), [list, selected](size_t i, json& item) {
            const Customer* c = (*list)[i];
            item["ID"] = c->id;
            item["Name"] = Name(*c);
            item["Selected"] = c->id == selected;
          }};
}

// The day a paid invoice was paid: its last payment's (empty when it has none).
std::string paidOn(const Invoice& inv, fmtx::DateFormat df) {
  if (!inv.paid) return {};
  std::string last;
  for (auto& p : inv.payments) last = std::max(last, p.date);
  return last.empty() ? "" : fmtx::date(last, df);
}

json invoiceValues(const Data& d, const Invoice& inv, fmtx::DateFormat df) {
  json items = json::array();
  for (size_t j = 0; j < inv.items.size(); ++j) {
    auto& it = inv.items[j];
    items.push_back({{"Index", static_cast<int64_t>(j)},
                     {"Heading", it.heading},
                     {"Date", fmtx::date(it.date, df)},
                     {"Text", it.text},
                     {"Qty", fmtx::num(it.quantity)},
                     {"Unit", it.unit},
                     {"Rate", fmtx::chf(it.rate)},
                     {"Amount", fmtx::chf(it.amount)}});
  }
  money::Totals totals = money::invoiceTotals(d, inv);
  json sums = json::array();
  for (auto& line : documents::totalLines(totals))
    sums.push_back({{"Label", line.label}, {"Amount", line.amount}, {"IsTotal", line.total}});
  return json{{"ID", inv.id},
              {"Number", inv.number},
              {"CustomerID", inv.customer_id},
              {"Customer", d.CustomerName(inv.customer_id)},
              {"Title", inv.title},
              {"Heading", inv.title.empty() ? "Rechnung" : inv.title},
              {"Date", fmtx::date(inv.date, df)},
              {"DateRaw", inv.date},
              {"Due", inv.due_date.empty() ? "" : fmtx::date(inv.due_date, df)},
              {"DueRaw", inv.due_date},
              {"Intro", inv.intro},
              {"Notes", inv.notes},
              {"Internal", inv.internal_notes},
              {"Sent", inv.sent},
              {"Paid", inv.paid},
              {"PaidOn", paidOn(inv, df)},
              {"Cancelled", inv.cancelled.empty() ? "" : fmtx::date(inv.cancelled, df)},
              {"Issued", billing::issued(inv)},
              {"Items", items},
              {"Sums", sums},
              {"Total", fmtx::chf(money::chf(totals.total))}};
}

// The invoices of the query's "id", or a 404 answer.
const Invoice* invoiceOr404(const Data& d, const Request& r, Response& w) {
  const Invoice* inv = d.Invoice(parseID(queryValue(r, "id")));
  if (!inv) w.text(404, "404 page not found");
  return inv;
}
}  // namespace

namespace {
// The rentals to choose positions from, one block each with its positions of the year (all
// when none is chosen), the invoices each is on already, and the block's sum.
json rentalBlocks(const Data& d, const std::vector<const Rental*>& rentals, int64_t year, fmtx::DateFormat df) {
  std::string yearText = std::to_string(year);
  // the invoices that bill each shown position, in data order (once per item)
  auto ix = indexOf(d);
  std::map<std::pair<int64_t, int64_t>, std::vector<const Invoice*>> onInv;
  for (auto* rt : rentals)
    for (auto* inv : ix->invoicesOfRental.all(rt->id))
      if (inv->cancelled.empty())  // a cancelled invoice released its positions
        for (auto& it : inv->items)
          if (it.rental_id == rt->id) onInv[{it.rental_id, it.position_id}].push_back(inv);
  json blocks = json::array();
  auto sameJobs = reports::rentalsOfSameJob(d);
  for (auto* rt : rentals) {
    json ps = json::array();
    money::Rappen total = 0;
    for (auto& p : rt->positions) {
      if (year != 0 && !p.date.starts_with(yearText)) continue;
      auto found = onInv.find({rt->id, p.id});
      json nums = json::array();
      if (found != onInv.end())
        for (auto* inv : found->second) nums.push_back(inv->number);
      double amount = Amount(d, p);
      total = money::add(total, money::rappen(amount));
      ps.push_back({{"Value", std::to_string(rt->id) + "-" + std::to_string(p.id)},
                    {"Date", fmtx::date(p.date, df)},
                    {"Text", positionLabel(d, p, false)},
                    {"Note", p.note},
                    {"OnInv", nums},
                    {"HasOnInv", !nums.empty()},
                    {"Qty", fmtx::num(p.quantity)},
                    {"Unit", p.unit},
                    {"Rate", fmtx::chf(p.rate)},
                    {"Amount", fmtx::chf(amount)},
                    {"AmountRaw", fmtx::num(amount)},
                    {"Min", MinApplied(d, p)},
                    {"Checked", !rt->billed && found == onInv.end()}});
    }
    if (ps.empty()) continue;
    // one job reported from two phones and taken over twice: said where it would be billed twice
    json sameJob = json::array();
    if (auto it = sameJobs.find(rt->id); it != sameJobs.end()) sameJob = it->second;
    blocks.push_back({{"ID", rt->id},
                      {"SameJob", sameJob},
                      {"HasSameJob", !sameJob.empty()},
                      {"Description", rt->description},
                      {"Billed", rt->billed},
                      {"Total", fmtx::chf(money::chf(total))},
                      {"Positions", ps}});
  }
  return blocks;
}
}  // namespace

void invoiceNew(App& app, const Request& r, Response& w) {
  // this form was sent already (the browser went back to it): show what it made
  if (auto made = once::shownBefore(app, r); made && app.store->Get()->Invoice(made->id)) {
    redirect(w, "/rechnungen/ansehen?id=" + std::to_string(made->id));
    return;
  }
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  int64_t cid = parseID(queryValue(r, "kunde"));
  int64_t year = parseID(queryValue(r, "jahr"));
  bool all = !queryValue(r, "alle").empty();
  std::string yearText = std::to_string(year);

  std::vector<const Rental*> rentals;
  int64_t hidden = 0;
  if (cid != 0)
    for (auto& rt : d->rentals) {
      if (rt.customer_id != cid) continue;
      if (rt.billed && !all) {
        ++hidden;
        continue;
      }
      rentals.push_back(&rt);
    }
  std::stable_sort(rentals.begin(), rentals.end(), [](auto* a, auto* b) { return a->id < b->id; });
  json blocks = rentalBlocks(*d, rentals, year, df);
  std::string empty = "Keine ";
  if (!all) empty += "nicht verrechneten ";
  empty += "Positionen";
  if (year != 0) empty += " im Jahr " + yearText;
  empty += " für diesen Kunden.";
  if (hidden != 0) empty += " (" + std::to_string(hidden) + " verrechnete ausgeblendet)";

  int current = std::stoi(today().substr(0, 4));
  json years = json::array();
  for (int y = current; y > current - 3; --y) years.push_back({{"Year", y}, {"Selected", y == year}});
  json v{{"CID", cid},
         {"Chosen", cid != 0},
         {"AddressWarning", addressWarning(d->Customer(cid))},
         {"Year", year},
         {"YearText", yearText},
         {"All", all},
         {"Blocks", blocks},
         {"HasBlocks", !blocks.empty()},
         {"Hidden", hidden},
         {"HasHidden", hidden != 0},
         {"EmptyText", empty},
         {"Years", years},
         {"Date", today()},
         {"Due", fmtx::addDays(today(), paymentDays(*d))},
         {"PayDays", paymentDays(*d)},
         {"Token", once::tokenFor(r)}};
  tpl::RowLists lists{{"V.Customers", customerOptions(*d, cid)}};
  render(app, w, r, "rechnung_neu", year != 0 ? "Jahresrechnung " + yearText : "Neue Rechnung", v, "rechnungen",
         &lists);
}

void invoiceCreate(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::NewInvoice in;
  in.customerId = parseID(f.get("customer_id"));
  in.year = f.get("year");
  for (auto& v : f.all("pos")) {
    auto dash = v.find('-');
    if (dash == std::string::npos) continue;
    std::string a = v.substr(0, dash), b = v.substr(dash + 1);
    int64_t rid = parseID(a), pid = parseID(b);
    // "0" reads as a number too; parseID gives 0 also for text that is none
    bool readable = (rid != 0 || a == "0") && (pid != 0 || b == "0");
    if (readable) in.positions.insert({rid, pid});
  }
  in.date = fmtx::trimText(f.get("date"));
  in.due = fmtx::trimText(f.get("due"));
  in.intro = fmtx::trimText(f.get("intro"));
  in.today = today();
  in.now = now();
  std::string target = "/rechnungen/neu?kunde=" + std::to_string(in.customerId) + "&jahr=" + fmtx::urlq(in.year);
  std::string token = fmtx::trimText(f.get("form_token"));
  int64_t newId = 0;
  auto done = once::saveOnce(
      app, token, true, [](const Data& d, const App::FormMade& m) { return d.Invoice(m.id) != nullptr; },
      [&](Data& d) -> Result<App::FormMade> {
        auto made = billing::createInvoice(d, in);
        if (!made) return std::unexpected(made.error());
        newId = *made;
        return App::FormMade{*made, "Rechnung erstellt."};
      });
  if (done.repeated) newId = done.repeated->id;
  else if (!done.status) {
    fail(w, r, target, done.status.error());
    return;
  }
  back(w, r, "/rechnungen/ansehen?id=" + std::to_string(newId), "Rechnung erstellt.");
}

void invoices(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  std::string filter = queryValue(r, "f");
  std::string day = today();
  std::vector<const Invoice*> shown;
  for (auto& inv : d->invoices) {
    if (filter == "offen" && (inv.paid || !inv.cancelled.empty())) continue;
    if (filter == "unversandt" && inv.sent) continue;
    if (filter == "ueberfaellig" && !billing::overdue(inv, day)) continue;
    shown.push_back(&inv);
  }
  std::stable_sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->number > b->number; });
  // only what the list shows, made while each row renders
  tpl::RowList rows{shown.size(), [&](size_t i, json& row) {
    const Invoice& inv = *shown[i];
    row["ID"] = inv.id;
    row["Number"] = inv.number;
    row["CustomerID"] = inv.customer_id;
    row["Customer"] = d->CustomerName(inv.customer_id);
    row["Date"] = fmtx::date(inv.date, df);
    row["Total"] = fmtx::chf(money::chf(money::invoiceTotals(*d, inv).total));
    row["Sent"] = inv.sent;
    row["Paid"] = inv.paid;
    row["Cancelled"] = !inv.cancelled.empty();
    row["Overdue"] = billing::overdue(inv, day);
    // the open rest of a partly paid invoice, and the last reminder sent
    row["Rest"] = !inv.paid && inv.cancelled.empty() && !inv.payments.empty() ? fmtx::chf(money::chf(money::open(*d, inv))) : "";
    money::Rappen credit = money::credit(*d, inv);
    row["Credit"] = credit > 0 ? fmtx::chf(money::chf(credit)) : "";
    row["Level"] = inv.reminders.empty() || inv.paid || !inv.cancelled.empty() ? "" : billing::reminderTitle(inv.reminders.back().level);
  }};
  json v{{"Filter", filter},
         {"Today", day},
         {"FilterOpen", filter == "offen"},
         {"FilterUnsent", filter == "unversandt"},
         {"FilterOverdue", filter == "ueberfaellig"},
         {"FilterAll", filter != "offen" && filter != "unversandt" && filter != "ueberfaellig"},
         {"Back", returnURL(r)},
         {"HasRows", !shown.empty()}};
  tpl::RowLists lists{{"V.Rows", std::move(rows)}, {"V.Customers", customerOptions(*d, 0)}};
  render(app, w, r, "rechnungen", "Rechnungen", v, "rechnungen", &lists);
}

void invoiceView(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Invoice* inv = invoiceOr404(*d, r, w);
  if (!inv) return;
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  std::string noPaymentPart;
  if (inv->cancelled.empty()) documents::payableBill(documents::invoiceDoc(*d, *inv), &noPaymentPart);
  json payments = json::array();
  for (auto& p : inv->payments)
    payments.push_back({{"Date", fmtx::date(p.date, df)}, {"Amount", fmtx::chf(p.amount)}, {"Reference", p.reference}});
  json reminders = json::array();
  for (auto& rem : inv->reminders)
    reminders.push_back({{"Level", rem.level},
                         {"Title", billing::reminderTitle(rem.level)},
                         {"Date", fmtx::date(rem.date, df)},
                         {"Due", fmtx::date(rem.due_date, df)},
                         {"Fee", rem.fee > 0 ? fmtx::chf(rem.fee) : ""}});
  json mails = json::array();
  for (auto& m : inv->mails)
    mails.push_back({{"At", fmtx::datetime(m.at, df)},
                     {"To", m.to},
                     {"Subject", m.subject},
                     {"What", m.level == 0 ? "Rechnung" : billing::reminderTitle(m.level)}});
  int64_t next = billing::nextReminderLevel(*d, *inv, today());
  // a credit note not yet settled: paid out, or set off against an open invoice of the customer
  money::Rappen credit = money::credit(*d, *inv);
  json targets = json::array();
  if (credit > 0)
    for (const Invoice* other : indexOf(*d)->invoicesOfCustomer.all(inv->customer_id))
      if (money::Rappen open = money::open(*d, *other); open > 0)
        targets.push_back({{"ID", other->id}, {"Number", other->number}, {"Open", fmtx::chf(money::chf(open))}});
  json v{{"I", invoiceValues(*d, *inv, df)},
         {"Mails", mails},
         {"HasMails", !mails.empty()},
         {"HasCustomer", d->Customer(inv->customer_id) != nullptr},
         {"AddressWarning", addressWarning(d->Customer(inv->customer_id))},
         {"NoPaymentPart", noPaymentPart},
         {"Payments", payments},
         {"HasPayments", !payments.empty()},
         {"PaidSum", fmtx::chf(money::chf(money::paid(*inv)))},
         {"Open", fmtx::chf(money::chf(money::open(*d, *inv)))},
         {"Partial", !inv->paid && inv->cancelled.empty() && !inv->payments.empty()},
         {"BilledTotal", fmtx::chf(money::chf(money::invoiceTotals(*d, *inv).total))},
         {"Today", today()},
         {"CanCancel", billing::issued(*inv) && inv->cancelled.empty() && money::paid(*inv) == 0},
         {"Reminders", reminders},
         {"HasReminders", !reminders.empty()},
         {"CanRemind", next != 0},
         {"Credit", credit > 0 ? fmtx::chf(money::chf(credit)) : ""},
         {"CreditTargets", targets},
         {"HasCreditTargets", !targets.empty()},
         {"SendFirst", !billing::wentOut(*inv) && billing::overdue(*inv, today()) && money::open(*d, *inv) > 0},
         {"RemindLabel", next <= 1 ? "Zahlungserinnerung erstellen" : "Mahnung erstellen"},
         {"Token", once::newToken()}};
  render(app, w, r, "rechnung", "Rechnung " + inv->number, v, "rechnungen");
}

void invoiceEditForm(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  const Invoice* inv = invoiceOr404(*d, r, w);
  if (!inv) return;
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  render(app, w, r, "rechnung_bearbeiten", "Rechnung " + inv->number + " bearbeiten",
         json{{"I", invoiceValues(*d, *inv, df)}}, "rechnungen");
}

void invoiceEditSave(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::InvoiceChange in;
  in.id = formID(r);
  // what the form sent: the form of an issued invoice sends only its note
  auto sent = [&](const char* key) -> std::optional<std::string> {
    if (!f.has(key)) return std::nullopt;
    return fmtx::trimText(f.get(key));
  };
  in.title = sent("title");
  in.date = sent("date");
  in.due = sent("due");
  in.intro = sent("intro");
  in.notes = sent("notes");
  in.internal = sent("internal");
  // item texts come as text_0, text_1, … for the items the form showed
  const Invoice* shown = app.store->Get()->Invoice(in.id);
  for (size_t j = 0; shown && j < shown->items.size(); ++j)
    if (std::string key = "text_" + std::to_string(j); f.has(key)) in.itemTexts[j] = fmtx::trimText(f.get(key));
  in.refresh = !f.get("refresh").empty();
  auto st = app.store->Update([&](Data& d) { return billing::changeInvoice(d, in); });
  if (!st) {
    fail(w, r, "/rechnungen/bearbeiten?id=" + std::to_string(in.id), st.error());
    return;
  }
  back(w, r, "/rechnungen/ansehen?id=" + std::to_string(in.id), "Rechnung gespeichert.");
}

void invoiceSent(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = formID(r);
  bool value = f.get("v") == "1";
  std::string target = safeBack(f.get("back"), "/rechnungen/ansehen?id=" + std::to_string(id));
  auto st = app.store->Update([&](Data& d) { return billing::setInvoiceSent(d, id, value); });
  if (!st) {
    fail(w, r, target, st.error());
    return;
  }
  redirect(w, target);
}

namespace {
// The invoices ticked on the list, in the order of their numbers.
std::vector<const Invoice*> tickedInvoices(const Data& d, const Form& f) {
  std::vector<const Invoice*> out;
  for (auto& value : f.all("id"))
    if (const Invoice* inv = d.Invoice(parseID(value)); inv && std::find(out.begin(), out.end(), inv) == out.end())
      out.push_back(inv);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->number < b->number; });
  return out;
}
}  // namespace

// One PDF of the ticked invoices, each from a new page with its payment part.
void invoiceBatchPDF(App& app, const Request& r, Response& w) {
  Form f(r);
  auto d = app.store->Get();
  std::string target = safeBack(f.get("back"), "/rechnungen");
  std::vector<int64_t> ids;
  for (auto* inv : tickedInvoices(*d, f)) ids.push_back(inv->id);
  if (ids.empty()) return fail(w, r, target, "Keine Rechnung angekreuzt.");
  // printed for the post: each is issued from now on, its document kept as printed
  auto st = app.store->Update([&](Data& data) -> Status {
    for (int64_t id : ids)
      if (const Invoice* inv = std::as_const(data).Invoice(id); inv && !billing::issued(*inv))
        if (auto one = billing::issueInvoice(data, id, now()); !one) return one;
    return {};
  });
  if (!st) return fail(w, r, target, st.error());
  d = app.store->Get();
  auto ticked = tickedInvoices(*d, f);
  std::vector<documents::Doc> docs;
  documents::DocLogos logos = documents::documentLogos(app.dir, false);
  for (auto* inv : ticked) docs.push_back(documents::invoiceDoc(*d, *inv, logos));
  std::string title = "Rechnungen " + ticked.front()->number + (ticked.size() > 1 ? " bis " + ticked.back()->number : "");
  auto pdf = documents::renderDocsPDF(docs, title);
  if (!pdf) return fail(w, r, target, "PDF konnte nicht erstellt werden: " + pdf.error().msg);
  sendPDF(w, std::move(*pdf), documents::inlineDisposition(documents::pdfFileName("Rechnungen", today(), std::to_string(ticked.size())) + ".pdf"));
}

// The ticked invoices marked sent in one step.
void invoiceBatchSent(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string target = safeBack(f.get("back"), "/rechnungen");
  std::vector<int64_t> ids;
  for (auto* inv : tickedInvoices(*app.store->Get(), f)) ids.push_back(inv->id);
  if (ids.empty()) return fail(w, r, target, "Keine Rechnung angekreuzt.");
  auto changed = app.store->Update([&](Data& d) -> Result<int> {
    int n = 0;
    for (int64_t id : ids) {
      const Invoice* inv = std::as_const(d).Invoice(id);
      if (!inv || inv->sent) continue;
      if (auto one = billing::setInvoiceSent(d, id, true); !one) return std::unexpected(one.error());
      ++n;
    }
    return n;
  });
  if (!changed) return fail(w, r, target, changed.error());
  back(w, r, target,
       *changed == 1 ? "1 Rechnung als verschickt markiert." : std::to_string(*changed) + " Rechnungen als verschickt markiert.");
}

void invoicePaid(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = formID(r);
  bool value = f.get("v") == "1";
  std::string date = fmtx::trimText(f.get("datum"));
  std::string target = safeBack(f.get("back"), "/rechnungen/ansehen?id=" + std::to_string(id));
  auto st = app.store->Update([&](Data& d) {
    return value ? billing::markPaid(d, id, date) : billing::markUnpaid(d, id);
  });
  if (!st) {
    fail(w, r, target, st.error());
    return;
  }
  redirect(w, target);
}

// A credit note's credit paid out ("gegen" 0) or set off against an open invoice.
void invoiceSettleCredit(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = formID(r);
  int64_t against = parseID(f.get("gegen"));
  std::string date = fmtx::trimText(f.get("datum"));
  std::string target = "/rechnungen/ansehen?id=" + std::to_string(id);
  auto settled = app.store->Update([&](Data& d) { return billing::settleCredit(d, id, date, against); });
  if (!settled) return fail(w, r, target, settled.error());
  back(w, r, target,
       (against == 0 ? "Guthaben von CHF " : "Mit der Rechnung verrechnet: CHF ") + fmtx::chf(money::chf(*settled)) +
           (against == 0 ? " als ausbezahlt gebucht." : "."));
}

void invoiceCancel(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  std::string target = "/rechnungen/ansehen?id=" + std::to_string(id);
  auto number = app.store->Update([&](Data& d) { return billing::cancelInvoice(d, id, today()); });
  if (!number) return fail(w, r, target, number.error());
  back(w, r, target, "Rechnung " + *number + " storniert; ihre Positionen können neu verrechnet werden.");
}

// "Stornieren und neu ausstellen": the issued invoice cancelled, a new draft with its items open.
void invoiceReissue(App& app, const Request& r, Response& w) {
  int64_t id = formID(r);
  std::string target = "/rechnungen/ansehen?id=" + std::to_string(id);
  std::string number;
  auto made = app.store->Update([&](Data& d) -> Result<int64_t> {
    if (const Invoice* inv = std::as_const(d).Invoice(id)) number = inv->number;
    return billing::cancelAndReissue(d, id, today(), now());
  });
  if (!made) return fail(w, r, target, made.error());
  back(w, r, "/rechnungen/bearbeiten?id=" + std::to_string(*made),
       "Rechnung " + number + " storniert; die neue Rechnung ist ein Entwurf mit denselben Positionen.");
}

void invoiceDelete(App& app, const Request& r, Response& w) {
  Form f(r);
  int64_t id = formID(r);
  bool release = !f.get("release").empty();
  auto number = app.store->Update([&](Data& d) { return billing::deleteInvoice(d, id, release); });
  if (!number) return fail(w, r, "/rechnungen", number.error());
  back(w, r, "/rechnungen", "Rechnung " + *number + " gelöscht.");
}

void invoiceArea(Router& rt) {
  rt.menu(50, "Rechnungen", "/rechnungen", "rechnungen",
          "M6 2h9l5 5v15H6zM14 2v6h6M9 13h8M9 17h6");
  rt.add("", "/rechnungen", Guard::NeedData, invoices);
  rt.add("", "/rechnungen/ansehen", Guard::NeedData, invoiceView);
  rt.add("GET", "/rechnungen/neu", Guard::NeedData, invoiceNew);
  rt.add("POST", "/rechnungen/erstellen", Guard::Post, invoiceCreate);
  rt.add("GET", "/rechnungen/bearbeiten", Guard::NeedData, invoiceEditForm);
  rt.add("POST", "/rechnungen/bearbeiten", Guard::Post, invoiceEditSave);
  rt.add("POST", "/rechnungen/versendet", Guard::Post, invoiceSent);
  rt.add("POST", "/rechnungen/stapel", Guard::Post, invoiceBatchPDF);
  rt.add("POST", "/rechnungen/stapel/verschickt", Guard::Post, invoiceBatchSent);
  rt.add("POST", "/rechnungen/bezahlt", Guard::Post, invoicePaid);
  rt.add("POST", "/rechnungen/stornieren", Guard::Post, invoiceCancel);
  rt.add("POST", "/rechnungen/neu-ausstellen", Guard::Post, invoiceReissue);
  rt.add("POST", "/rechnungen/guthaben", Guard::Post, invoiceSettleCredit);
  rt.add("POST", "/rechnungen/loeschen", Guard::Post, invoiceDelete);
}
}  // namespace pages
