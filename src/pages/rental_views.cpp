/*
 * Computes and renders three read-only views of rentals and invoices: the overview, the filtered
 * rental list and the year view. Sums are kept as money::Rappen and turned into francs only for
 * display, so adding many amounts does not collect rounding errors. The overview takes its totals
 * from money::bookOf, while the year view adds up positions and invoices itself by their dates.
 * The two long lists are passed to render as tpl::RowList; their callbacks run while the page
 * renders, so everything they capture by reference must live until render returns.
 */
#include "pages/rental_views.h"
#include "pages/cloud_copy.h"
#include "http/router.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "billing/invoices.h"
#include "billing/payments.h"
#include "billing/year_figures.h"
#include "pages/charts.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/model.h"
#include "store/store.h"
#include "store/money.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/template.h"

namespace pages {

using nlohmann::json;

namespace {
// Taken from the local date, so the year changes at local midnight.
std::string currentYear() { return clk::localDate(clk::now()).substr(0, 4); }

// Total is the full invoice amount, also where the row stands in a list of open invoices; what is
// still owed is not part of the row.
json invoiceLine(const Data& d, const Invoice& inv, fmtx::DateFormat df) {
  return json{{"ID", inv.id},
              {"Number", inv.number},
              {"Customer", d.CustomerName(inv.customer_id)},
              {"CustomerID", inv.customer_id},
              {"Date", fmtx::date(inv.date, df)},
              {"Total", fmtx::chf(money::chf(money::invoiceTotals(d, inv).total))}};
}

// The year at a glance: revenue per month beside the year before, what is open by age (of the
// year's invoices, or of all with `year` 0 for the open ones), revenue per machine.
json yearCharts(const Data& d, int year, bool allOpen) {
  static const std::vector<std::string> months{"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                               "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  // Both years are computed alike and drawn as two series over the same twelve month names.
  auto thisYear = billing::monthlyRevenue(d, year), lastYear = billing::monthlyRevenue(d, year - 1);
  json out = json::array();
  out.push_back(charts::columns("umsatz-monate", "Umsatz pro Monat " + std::to_string(year) + " und " + std::to_string(year - 1) +
                                                     " (CHF ohne MWST, nach Rechnungsdatum)",
                                "Monat", months,
                                {{std::to_string(year), {thisYear.begin(), thisYear.end()}},
                                 {std::to_string(year - 1), {lastYear.begin(), lastYear.end()}}}));
  // Age is always measured against today, also when a past year is viewed; the year only selects
  // which invoices count.
  auto age = billing::openByAge(d, clk::localDate(clk::now()), allOpen ? 0 : year);
  out.push_back(charts::columns("offen-alter",
                                std::string("Offene Beträge nach Alter") + (allOpen ? "" : " (Rechnungen " + std::to_string(year) + ")") +
                                    ", heute",
                                "Fälligkeit", {"noch nicht fällig", "1–30 Tage überfällig", "31–60 Tage überfällig", "über 60 Tage überfällig"},
                                {{"Offen CHF", {age.amount.begin(), age.amount.end()}}}));
  auto machines = billing::revenueByMachine(d, year);
  // Without machine revenue this chart is left out, so the result holds two or three charts.
  if (!machines.empty()) {
    std::vector<std::string> names;
    charts::Series revenue{"Umsatz CHF", {}};
    for (auto& m : machines) {
      // Name and value are pushed together because the chart matches them by index.
      names.push_back(m.name);
      revenue.values.push_back(m.revenue);
    }
    out.push_back(charts::rows("umsatz-maschinen", "Umsatz pro Maschine " + std::to_string(year) + " (CHF ohne MWST)", "Maschine",
                               names, revenue));
  }
  return out;
}
}  // namespace

// Both filters can be combined: f=offen&kunde=7 leaves the unbilled rentals of customer 7. The sum
// covers exactly the rentals that pass.
void rentalList(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  std::string filter = queryValue(r, "f");
  // 0 stands for no customer filter, here and in the links built below.
  int64_t cid = parseID(queryValue(r, "kunde"));

  // Maps each rental to its invoices once, so that no row has to search all invoices.
  auto ix = indexOf(*d);
  // the rows in their order first; each row's values are made while it renders
  std::vector<std::pair<std::string, const Rental*>> shown;
  money::Rappen sum = 0;
  std::string backUrl = returnURL(r);
  for (auto& rt : d->rentals) {
    if (filter == "offen" && rt.billed) continue;
    if (cid != 0 && rt.customer_id != cid) continue;
    // Each rental is rounded to whole Rappen before it is added.
    sum = money::add(sum, money::rappen(Total(*d, rt)));
    // The first date is kept beside the pointer, so sorting and rendering need not work it out
    // again.
    shown.emplace_back(FirstDate(rt), &rt);
  }
  // Newest first; rentals with the same first date keep the order of the data.
  std::stable_sort(shown.begin(), shown.end(), [](auto& a, auto& b) { return a.first > b.first; });
  // Called with the index in shown during render. shown, d, ix and df are captured by reference
  // and must stay alive and unchanged until then.
  tpl::RowList rows{shown.size(), [&](size_t i, json& row) {
    const Rental& rt = *shown[i].second;
    const std::string& first = shown[i].first;
    double labor = 0;
    std::string summary;
    for (auto& p : rt.positions) {
      // Labour goes into the hours and not into the summary: positions "Traktor", labour 3 and
      // "Anhänger" give the summary "Traktor, Anhänger" and labour 3.
      if (p.kind == "labor") {
        labor += p.quantity;
        continue;
      }
      std::string label = p.text;
      // The position's own text wins and the machine name is only the fallback, the reverse of the
      // overview's recent rentals. A position with neither is skipped, so no stray comma appears.
      if (label.empty())
        if (auto* m = d->Machine(p.machine_id)) label = m->name;
      if (label.empty()) continue;
      if (!summary.empty()) summary += ", ";
      summary += label;
    }
    std::string last = LastDate(rt);
    // invs refers to the array inside row, so the invoice entries are added in place without a
    // copy.
    json& invs = row["InvoiceNos"] = json::array();
    for (auto* inv : ix->invoicesOfRental.all(rt.id)) {
      json& no = invs.emplace_back(json::object());
      no["ID"] = inv->id;
      no["Number"] = billing::numberShown(*inv);
    }
    // members set one by one: a JSON initializer list makes a list per member first
    row["ID"] = rt.id;
    row["FirstDate"] = fmtx::date(first, df);
    // Empty for a rental within one day, so the same date is not given twice.
    row["LastDate"] = last != first ? fmtx::date(last, df) : "";
    row["Customer"] = d->CustomerName(rt.customer_id);
    row["CustomerID"] = rt.customer_id;
    row["Summary"] = summary.empty() ? "–" : summary;
    row["Labor"] = labor != 0 ? fmtx::num(labor) : "";
    row["Description"] = rt.description;
    row["Total"] = fmtx::chf(Total(*d, rt));
    row["Billed"] = rt.billed;
  }};

  json customers = json::array();
  for (auto* c : customersByName(*d)) customers.push_back({{"ID", c->id}, {"Name", Name(*c)}, {"Selected", c->id == cid}});

  // Keeps the customer when the filter is switched: for customer 7 the links become
  // "/vermietungen?kunde=7" and "/vermietungen?f=offen&kunde=7". Without a customer they carry no
  // such part.
  std::string kundeQ = cid != 0 ? "kunde=" + std::to_string(cid) : "";
  json v{{"Filter", filter},
         {"Open", filter == "offen"},
         {"Sum", fmtx::chf(money::chf(sum))},
         {"Customers", std::move(customers)},
         {"CID", cid},
         {"Back", backUrl},
         {"NewURL", "/vermietungen/bearbeiten" + (cid != 0 ? "?" + kundeQ : "")},
         {"AllURL", "/vermietungen" + (cid != 0 ? "?" + kundeQ : "")},
         {"OpenURL", "/vermietungen?f=offen" + (cid != 0 ? "&" + kundeQ : "")}};
  // The rows travel beside v under their own name because they are produced on demand and are not
  // part of the JSON.
  tpl::RowLists lists{{"V.Rows", std::move(rows)}};
  render(app, w, r, "vermietungen", "Vermietung/Lohnarbeit", v, "vermietungen", &lists);
}

namespace {
// The year's revenue per VAT rate as the year view and the overview show it.
json revenueRows(const std::vector<money::RateRevenue>& sums) {
  // Revenue without VAT gets the label "ohne MWST" and a dash for the tax, which sets it apart
  // from a rate whose tax comes to zero.
  json rows = json::array();
  for (auto& s : sums)
    rows.push_back({{"Label", s.withVat ? "MWST " + fmtx::num(s.rate) + " %" : std::string("ohne MWST")},
                    {"Net", fmtx::chf(money::chf(s.net))},
                    {"Vat", s.withVat ? fmtx::chf(money::chf(s.vat)) : "–"}});
  return rows;
}
}  // namespace

// The rows each list of the overview shows; the rest is on the filtered invoice list.
constexpr size_t kOverviewRows = 10;

namespace {
// The invoices as the overview counts them: the year's revenue (per rate), what is open and owed
// back, and the lists of unsent and overdue invoices.
struct InvoiceState {
  money::Rappen yearSum = 0, openSum = 0, creditSum = 0;
  std::vector<money::RateRevenue> yearRates;
  int64_t openN = 0;
  // Pointers into d.invoices, valid only while the caller holds d.
  std::vector<const Invoice*> unsent, late;
};
InvoiceState invoiceState(const Data& d, const std::string& year, const std::string& today) {
  InvoiceState out;
  // y below refers into the book, so book has to be held while y is read.
  auto book = money::bookOf(d);
  const auto& y = book->year(year);
  out.yearSum = y.total;
  out.yearRates = y.rates;
  out.openN = book->unpaid;
  out.openSum = book->openSum;
  out.creditSum = book->creditSum;
  for (auto& inv : d.invoices) {
    // A filled cancelled field takes the invoice out of both lists. The two checks after it are
    // independent: an invoice that is unsent and overdue appears in both.
    if (!inv.cancelled.empty()) continue;
    if (!inv.sent) out.unsent.push_back(&inv);
    if (billing::overdue(inv, today)) out.late.push_back(&inv);
  }
  return out;
}

// The most urgent few of a list, the rest behind "alle n anzeigen".
template <typename Before>
void firstFew(std::vector<const Invoice*>& list, Before before) {
  // Sorts only the first n and drops the rest, so callers must note the full size beforehand. The
  // minimum keeps the middle iterator within a shorter list. partial_sort does not preserve the
  // order of equal elements, so before has to settle ties itself, as both callers do by invoice
  // number.
  size_t n = std::min(kOverviewRows, list.size());
  std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), list.end(), before);
  list.resize(n);
}

// The rentals as the overview shows them: how many are not billed and their sum, and the ten
// newest (as a stable sort would put them first: equal dates keep the data's order).
struct RentalState {
  int64_t unbilled = 0;
  money::Rappen unbilledSum = 0;
  json recent = json::array();
};
RentalState rentalState(const Data& d, fmtx::DateFormat df) {
  RentalState out;
  auto book = money::bookOf(d);
  // The count, the sum and the choice of the newest rentals come ready from the book; only the
  // display rows are made here.
  out.unbilled = book->unbilledRentals;
  out.unbilledSum = book->unbilledSum;
  // the rows are made for the ten shown only
  for (const Rental* rental : book->newestRentals) {
    const Rental& rt = *rental;
    std::string first = FirstDate(rt);
    std::string main, more;
    for (size_t i = 0; i < rt.positions.size(); ++i) {
      auto& p = rt.positions[i];
      auto* m = d.Machine(p.machine_id);
      // Here the machine name comes first and the text serves positions without a known machine.
      std::string label = m ? m->name : p.text;
      // The first position is named without its quantity, further ones with it: Traktor 3 and
      // Anhänger 2 give Main "Traktor" and More " + 2 Anhänger".
      if (i == 0) main = label;
      else more += " + " + fmtx::num(p.quantity) + " " + label;
    }
    out.recent.push_back({{"ID", rt.id},
                          {"FirstDate", fmtx::date(first, df)},
                          {"Customer", d.CustomerName(rt.customer_id)},
                          {"CustomerID", rt.customer_id},
                          {"Main", main},
                          {"More", more},
                          {"Total", fmtx::chf(Total(d, rt))},
                          {"Billed", rt.billed}});
  }
  return out;
}
}  // namespace

// Collects all figures first, cuts the two invoice lists to what is shown, then renders. The book
// is fetched here as well because the overdue rows need it during render.
void overview(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  std::string year = currentYear();
  std::string today = clk::localDate(clk::now());
  auto book = money::bookOf(*d);
  InvoiceState inv = invoiceState(*d, year, today);
  auto& late = inv.late;
  auto& unsent = inv.unsent;
  // the longest overdue and the oldest unsent first (equal ones in the data's order)
  size_t lateN = late.size(), unsentN = unsent.size();
  // The full counts were taken just above because this call shortens the list: with 37 overdue
  // invoices, lateN stays 37, late holds 10 and MoreLate becomes true.
  firstFew(late, [](auto* a, auto* b) {
    const std::string &da = billing::dueDateOf(*a), &db = billing::dueDateOf(*b);
    return da != db ? da < db : a->number < b->number;
  });
  firstFew(unsent, [](auto* a, auto* b) { return a->date != b->date ? a->date < b->date : a->number < b->number; });
  // made row by row while the list renders, with only what a row shows
  tpl::RowList lateRows{late.size(), [&](size_t i, json& row) {
    // Runs during render, after the number of rows has been fixed, so late must not be changed
    // between here and the render call.
    const Invoice& one = *late[i];
    row["ID"] = one.id;
    row["Number"] = one.number;
    row["Customer"] = d->CustomerName(one.customer_id);
    row["Due"] = fmtx::date(billing::dueDateOf(one), df);
    // Shows what is still owed after payments, not the invoice total.
    row["Open"] = fmtx::chf(money::chf(book->of(one).open));
    // The last reminder in the list gives the level; a dash means none has been sent.
    row["Level"] = one.reminders.empty() ? "–" : billing::reminderTitle(one.reminders.back().level);
  }};
  RentalState rentals = rentalState(*d, df);
  json unsentRows = json::array();
  for (auto* one : unsent) unsentRows.push_back(invoiceLine(*d, *one, df));
  // HasYearRates hides the split when it would say nothing: a single entry without VAT gives
  // false, a single entry with VAT or two entries give true. CreditSum is empty unless something
  // is owed back.
  json v{{"Year", year},
         {"YearSum", fmtx::chf(money::chf(inv.yearSum))},
         {"YearRates", revenueRows(inv.yearRates)},
         {"HasYearRates", inv.yearRates.size() > 1 || (inv.yearRates.size() == 1 && inv.yearRates[0].withVat)},
         {"OpenSum", fmtx::chf(money::chf(inv.openSum))},
         {"CreditSum", inv.creditSum > 0 ? fmtx::chf(money::chf(inv.creditSum)) : ""},
         {"OpenN", inv.openN},
         {"Unsent", std::move(unsentRows)},
         {"UnsentN", static_cast<int64_t>(unsentN)},
         {"HasUnsent", unsentN != 0},
         {"MoreUnsent", unsentN > unsent.size()},
         {"LateN", static_cast<int64_t>(lateN)},
         {"HasLate", lateN != 0},
         {"MoreLate", lateN > late.size()},
         {"Unbilled", rentals.unbilled},
         {"UnbilledSum", fmtx::chf(money::chf(rentals.unbilledSum))},
         {"Recent", std::move(rentals.recent)},
         {"Customers", static_cast<int64_t>(d->customers.size())},
         {"Machines", static_cast<int64_t>(d->machines.size())},
         {"Owner", d->Setting("owner_name")},
         {"Charts", yearCharts(*d, std::stoi(year), true)},
         {"Copy", copyLine(app)}};
  tpl::RowLists lists{{"V.Late", std::move(lateRows)}};
  render(app, w, r, "uebersicht", "Übersicht", v, "uebersicht", &lists);
}

// Adds up one year in two separate passes: rentals by the date of each position, invoices by the
// invoice date. Work done in December and invoiced in January therefore falls into different
// years, and Total and InvTotal need not match.
void yearView(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  // Sorted downwards, so begin is the latest year. The current year is always in the set, which is
  // why it is never empty even without any data.
  std::set<std::string, std::greater<>> years{currentYear()};
  // Dates with fewer than four characters are skipped, since they would add a cut-off year to the
  // choice.
  for (auto& rt : d->rentals)
    for (auto& p : rt.positions)
      if (p.date.size() >= 4) years.insert(p.date.substr(0, 4));
  for (auto& inv : d->invoices)
    if (inv.date.size() >= 4) years.insert(inv.date.substr(0, 4));
  std::string year = queryValue(r, "year");
  // A missing or unknown year falls back to the latest one, so only values from the set go on to
  // the comparisons below.
  if (!years.contains(year)) year = *years.begin();

  // every figure in Rappen, each position with its amount as rentals and invoices count it
  struct Line {
    std::string name;
    int64_t count = 0;
    money::Rappen amount = 0, open = 0;
  };
  // Keyed by customer id, so two customers with the same name keep separate lines.
  std::map<int64_t, Line> byCustomer;
  money::Rappen total = 0, open = 0;
  double labor = 0;
  int64_t rentals = 0;
  for (auto& rt : d->rentals) {
    bool counted = false;
    for (auto& p : rt.positions) {
      // The date of the position decides, not that of the rental. A rental with one position on 30
      // December and one on 2 January counts in both years, each time with only that year's
      // amount.
      if (!p.date.starts_with(year)) continue;
      money::Rappen value = money::rappen(Amount(*d, p));
      auto [it, fresh] = byCustomer.try_emplace(rt.customer_id);
      Line& line = it->second;
      // The name is looked up only when the customer's line has just been created.
      if (fresh) line.name = d->CustomerName(rt.customer_id);
      line.amount = money::add(line.amount, value);
      // Billed is a mark on the whole rental, so either all its positions of the year are open or
      // none.
      if (!rt.billed) {
        line.open = money::add(line.open, value);
        open = money::add(open, value);
      }
      // Counts the rental once however many of its positions fall into the year: three positions
      // add 1, not 3. A rental without a position in the year is not counted.
      if (!counted) {
        counted = true;
        ++line.count;
        ++rentals;
      }
      // hours of people: labour rows (and rows of old files that had no kind but said so); a service billed by
      // the hour is not labour
      bool isLabor = p.kind == "labor" || (p.kind.empty() && fmtx::lowerText(p.text).find("mannst") != std::string::npos);
      // A position that points to an existing machine is left out of the hours, even if its kind
      // or text says labour.
      if (isLabor && !d->Machine(p.machine_id)) labor += p.quantity;
      total = money::add(total, value);
    }
  }
  money::Rappen invTotal = 0, invOpen = 0;
  std::vector<money::RateRevenue> rates;
  json openInv = json::array();
  for (auto& inv : d->invoices) {
    // Cancelled invoices count neither as revenue nor as open.
    if (!inv.date.starts_with(year) || !inv.cancelled.empty()) continue;
    money::Totals t = money::invoiceTotals(*d, inv);
    invTotal = money::add(invTotal, t.total);
    money::addRevenue(rates, t);
    // Only a positive rest is listed and added, so paid invoices drop out and an overpaid one does
    // not lower the open sum.
    if (money::Rappen rest = money::open(*d, inv); rest > 0) {
      openInv.push_back(invoiceLine(*d, inv, df));
      invOpen = money::add(invOpen, rest);
    }
  }
  std::vector<Line> lines;
  // The map runs by customer id, so the amounts need a list of their own for sorting. The stable
  // sort leaves customers with equal amounts in id order.
  for (auto& [id, line] : byCustomer) lines.push_back(line);
  std::stable_sort(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.amount > b.amount; });
  json byCust = json::array();
  for (auto& l : lines)
    byCust.push_back({{"Name", l.name},
                      {"Count", l.count},
                      {"Amount", fmtx::chf(money::chf(l.amount))},
                      {"Open", l.open != 0 ? fmtx::chf(money::chf(l.open)) : "–"}});
  json ys = json::array();
  for (auto& y : years) ys.push_back({{"Year", y}, {"Selected", y == year}});
  // Passing false to yearCharts limits the chart of open amounts to this year's invoices, whereas
  // the overview passes true and shows all that are open.
  json v{{"Year", year},
         {"Years", ys},
         {"Total", fmtx::chf(money::chf(total))},
         {"Open", fmtx::chf(money::chf(open))},
         {"Rentals", rentals},
         {"InvTotal", fmtx::chf(money::chf(invTotal))},
         {"InvOpen", fmtx::chf(money::chf(invOpen))},
         {"OpenInv", openInv},
         {"OpenInvN", static_cast<int64_t>(openInv.size())},
         {"HasOpenInv", !openInv.empty()},
         {"Labor", fmtx::num(labor)},
         {"Rates", revenueRows(rates)},
         {"HasRates", !rates.empty()},
         {"ByCustomer", byCust},
         {"Charts", yearCharts(*d, std::stoi(year), false)}};
  render(app, w, r, "jahr", "Jahresübersicht " + year, v, "jahr");
}

void rentalViewArea(Router& rt) {
  rt.menu(10, "Übersicht", "/", "uebersicht",
          "M3 11l9-7 9 7M5 10v10h5v-6h4v6h5V10");
  rt.menu(40, "Vermietung/Lohnarbeit", "/vermietungen", "vermietungen",
          "M4 5h16v15H4zM4 10h16M9 3v4M15 3v4");
  rt.menu(90, "Jahresübersicht", "/jahr", "jahr",
          "M4 20V10M10 20V4M16 20v-7M22 20H2");
  // These views only read, but they use the store's data without a null check, so each route needs
  // the NeedData guard.
  rt.add("", "/", Guard::NeedData, overview);
  rt.add("", "/vermietungen", Guard::NeedData, rentalList);
  rt.add("", "/jahr", Guard::NeedData, yearView);
}
}  // namespace pages
