/*
 * Shows the VAT return of a period, saves its input tax, the settlement method and the booking
 * accounts, and hands out the ESTV, CSV and booking files. Each request names its period in the
 * query or the form; chosenPeriod reads it, and Chosen::query() carries it through redirects. The
 * view gets its figures from billing and gives them keys in formFigures; contribution reads the
 * same keys to find each line's share, so the two must change together. A refused save renders the
 * view again with the error, a successful one redirects to the period or answers the file.
 */
#include "pages/vat_return.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "billing/accounting_export.h"
#include "billing/estv_file.h"
#include "billing/vat_return.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/store.h"

namespace pages {

using nlohmann::json;

namespace {
// The form's value and its label. The values have to be ones billing::vatPeriod knows, otherwise
// chosenPeriod replaces the choice with a quarter.
const std::pair<const char*, const char*> kPeriods[] = {{"Q1", "1. Quartal"},  {"Q2", "2. Quartal"},
                                                        {"Q3", "3. Quartal"},  {"Q4", "4. Quartal"},
                                                        {"H1", "1. Halbjahr"}, {"H2", "2. Halbjahr"},
                                                        {"J", "ganzes Jahr"}};

// The period the page's choices name (from the query or the posted form); the present quarter
// when none is chosen.
struct Chosen {
  int year;
  std::string which;
  billing::VatPeriod period;
  billing::VatBasis basis;
  std::string query() const {
    // The agreed basis is left out, because chosenPeriod reads everything other than "vereinnahmt"
    // as agreed.
    return "jahr=" + std::to_string(year) + "&periode=" + which +
           (basis == billing::VatBasis::Received ? "&basis=vereinnahmt" : "");
  }
  // Goes into file names and the ESTV reference, as in "2025-Q2".
  std::string name() const { return std::to_string(year) + "-" + which; }
};
Chosen chosenPeriod(const Form& f) {
  std::string today = clk::localDate(clk::now());
  int current = std::stoi(today.substr(0, 4));
  int year = static_cast<int>(parseID(f.get("jahr")));
  // A year more than ten back or more than one ahead becomes the present one. The view's list of
  // years covers the same range, so both must change together.
  if (year < current - 10 || year > current + 1) year = current;
  std::string which = f.get("periode");
  // Month to quarter by whole-number division: May gives (5 + 2) / 3 = 2, December (12 + 2) / 3 =
  // 4. Year and period fall back separately, so in May the year 2024 without a period becomes
  // 2024-Q2.
  if (!billing::vatPeriod(year, which)) which = "Q" + std::to_string((std::stoi(today.substr(5, 2)) + 2) / 3);
  auto basis = f.get("basis") == "vereinnahmt" ? billing::VatBasis::Received : billing::VatBasis::Agreed;
  // The period can be dereferenced because `which` was either accepted for this year just above or
  // replaced by a quarter.
  return {year, which, *billing::vatPeriod(year, which), basis};
}

std::string chf(money::Rappen v) { return fmtx::chf(money::chf(v)); }

// The number of the ESTV form's line for revenue at a rate (the rates from 2024 and before).
std::string formLine(double rate) {
  // Rates are doubles, so they are matched within a tiny tolerance rather than with ==. A rate
  // outside the table gives an empty line number, and its figure is still listed.
  static const std::pair<double, const char*> lines[] = {{8.1, "303"}, {2.6, "313"}, {3.8, "343"},
                                                        {7.7, "302"}, {2.5, "312"}, {3.7, "342"}};
  for (auto& [r, line] : lines)
    if (std::abs(r - rate) < 1e-9) return line;
  return "";
}

// One figure of the return as the page lists it; `key` picks the invoices behind it.
struct Figure {
  // An empty key marks a figure that is only calculated and has no invoices to list. An absent
  // `tax` leaves the cell empty, unlike a tax of zero, which is shown as an amount.
  std::string key, line, label;
  money::Rappen revenue = 0;
  std::optional<money::Rappen> tax;
};

// What a line of the period adds to the figure `key` (revenue, tax).
std::pair<money::Rappen, money::Rappen> contribution(const billing::VatShare& s, const std::string& key,
                                                     const billing::VatMethod& m) {
  if (key == "ohne") return {s.exempt, 0};
  if (key == "rundung") return {s.rounding, 0};
  if (key == "steuer") return {0, s.vat()};
  // The rate is compared as text: "satz-8.1" is cut after five characters to "8.1" and matched
  // against fmtx::num of the rate, the same call that built the key in formFigures. A line without
  // this rate adds nothing.
  if (key.starts_with("satz-")) {
    for (auto& r : s.rates)
      if (fmtx::num(r.rate) == key.substr(5)) return {r.revenue, r.vat};
    return {0, 0};
  }
  if (key == "saldo-1" || key == "saldo-2") {
    // The key's last character is the slot: '2' - '0' is 2. The figures are worked out for this
    // single line's share, not for the whole period.
    for (auto& n : billing::netRateFigures(s, m))
      if (n.slot == key.back() - '0') return {n.turnover, n.tax};
    return {0, 0};
  }
  // the total: without VAT, or with it on the net tax rate method
  return {m.netRates ? money::add(s.revenue(), s.vat()) : s.revenue(), s.vat()};
}

// The name goes into the quoted header value as it stands, so it must hold no quotes or line
// breaks. Callers build it from a fixed word and Chosen::name().
void sendFile(Response& w, std::string body, const std::string& type, const std::string& name) {
  w.status = 200;
  w.setHeader("Content-Type", type);
  w.setHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
  w.body = std::move(body);
}

void invoicesExport(App& app, const Request& r, Response& w) {
  auto c = chosenPeriod(Form(r));
  // Only the period counts for this export; the chosen basis has no effect on it.
  sendFile(w, billing::invoicesCsv(*app.store->Get(), c.period), "text/csv; charset=utf-8", "Rechnungen_" + c.name() + ".csv");
}

void paymentsExport(App& app, const Request& r, Response& w) {
  auto c = chosenPeriod(Form(r));
  // As with the invoices, the basis is not passed on.
  sendFile(w, billing::paymentsCsv(*app.store->Get(), c.period), "text/csv; charset=utf-8", "Zahlungen_" + c.name() + ".csv");
}

void estvExport(App& app, const Request& r, Response& w) {
  auto c = chosenPeriod(Form(r));
  std::string generated = clk::rfc3339(clk::now());
  auto d = app.store->Get();
  // The file takes the stored input tax of the period, not figures typed on the page but not yet
  // saved. When billing refuses the file, the user returns to the same period with the reason.
  auto file = billing::estvFile(*d, {c.period, c.basis, "Tarvolin-" + c.name(), generated, billing::inputTax(*d, c.year, c.which)});
  if (!file) {
    fail(w, r, "/mwst?" + c.query(), file.error());
    return;
  }
  sendFile(w, std::move(*file), "application/xml; charset=utf-8", "MWST-Abrechnung_" + c.name() + ".xml");
}

namespace {
// The figures of the form, each with the key of the invoices behind it: the effective method's
// lines 200–299 and one per rate, or the net tax rate method's turnover per rate.
std::vector<Figure> formFigures(const billing::VatFigures& fig, const billing::VatForm& form,
                                const billing::VatMethod& method, int year) {
  std::vector<Figure> figures;
  // The effective method. Its turnover rows carry no tax; only the rows per rate do. Reductions
  // and roundings appear only when they are not zero, so their keys can be missing from one period
  // to the next, and shownFigure then falls back to the total.
  if (!method.netRates) {
    figures.push_back({"total", "200", "Total der Entgelte (ohne MWST)", form.consideration, {}});
    figures.push_back({"ohne", "230", "Leistungen ohne MWST (von der Steuer ausgenommen)", form.exempt, {}});
    if (form.reductions != 0)
      figures.push_back({"minderung", "235", "Entgeltsminderungen (Stornos früherer Perioden, Gutschriften, Rundungen)",
                         form.reductions, {}});
    if (form.rounding != 0) figures.push_back({"rundung", "280", "Rundungen auf 5 Rappen (unter «Diverses» abgezogen)", form.rounding, {}});
    // No key, because this row is derived from the others and has no list of its own.
    figures.push_back({"", "299", "Steuerbarer Gesamtumsatz", form.taxable(), {}});
    for (auto& rt : form.rates)
      figures.push_back({"satz-" + fmtx::num(rt.rate), formLine(rt.rate),
                         "Steuerbare Leistungen zu " + fmtx::num(rt.rate) + " %" + (rt.reduced ? " (reduzierter Satz)" : ""),
                         rt.revenue, rt.vat});
    return figures;
  }
  // The net tax rate method counts turnover with VAT, so the invoiced tax is added back: 1000.00
  // plus 81.00 is listed as 1081.00. The total in contribution does the same for each line.
  figures.push_back({"total", "200", "Total der Entgelte (inkl. MWST)", money::add(fig.total, fig.vatDue), {}});
  figures.push_back({"ohne", "230", "Leistungen ohne MWST (von der Steuer ausgenommen)", fig.exempt, {}});
  if (fig.rounding != 0) figures.push_back({"rundung", "280", "Rundungen auf 5 Rappen (unter «Diverses» abgezogen)", fig.rounding, {}});
  // The form's line numbers depend on the year of the period: slot 1 is 323 from 2024 and 322
  // before, slot 2 is 333 and 332.
  bool from2024 = year >= 2024;
  for (auto& n : billing::netRateFigures(fig, method, true))
    figures.push_back({"saldo-" + std::to_string(n.slot), n.slot == 1 ? (from2024 ? "323" : "322") : (from2024 ? "333" : "332"),
                       std::string(n.slot == 1 ? "Leistungen zum 1. Saldosteuersatz " : "Leistungen zum 2. Saldosteuersatz ") +
                           fmtx::num(n.rate.rate) + " %" + (n.rate.activity.empty() ? "" : " (Tätigkeit " + n.rate.activity + ")"),
                       n.turnover, n.tax});
  return figures;
}

// The figure whose invoices are listed (the total when the key names none), its label, and the
// figures' rows with it marked.
struct Shown {
  std::string key, label = "Total der Entgelte";
  json rows = json::array();
};
Shown shownFigure(const std::vector<Figure>& figures, std::string key, bool netRates) {
  Shown out;
  for (auto& x : figures) {
    // The empty key is ruled out first, since a request that names no figure would otherwise match
    // the calculated row.
    if (!x.key.empty() && x.key == key) out.label = x.label;
    out.rows.push_back({{"Key", x.key},
                        {"Line", x.line},
                        {"Label", x.label},
                        {"Revenue", chf(x.revenue)},
                        {"Tax", x.tax ? chf(*x.tax) : ""},
                        {"Shown", !x.key.empty() && x.key == key}});
  }
  // The total tax is not one of the rows, so it gets its label here. It exists only with the
  // effective method; with net tax rates the view links the tax to "total" instead.
  if (key == "steuer" && !netRates) out.label = "Total geschuldete Steuer";
  // A key can outlive its row, for instance "saldo-1" in an address after a change to the
  // effective method. It then becomes "total", and the label keeps its default.
  bool known = (key == "steuer" && !netRates) ||
               std::any_of(figures.begin(), figures.end(), [&](auto& x) { return !x.key.empty() && x.key == key; });
  out.key = known ? key : "total";
  return out;
}

// The invoices, cancellations and payments behind the shown figure, with their sums.
struct Listed {
  json lines = json::array();
  money::Rappen revenue = 0, tax = 0;
};
// Goes through the period's lines and asks contribution what each adds to the figure, so the sums
// cover exactly the lines listed. `fig` must be computed from the same `d`, because each invoice
// is looked up by its ID and used directly.
Listed linesBehind(const Data& d, const billing::VatFigures& fig, const std::string& shown, const billing::VatMethod& method,
                   fmtx::DateFormat df) {
  Listed out;
  for (auto& l : fig.lines) {
    auto [rev, tax] = contribution(l.share, shown, method);
    // contribution has no case for this key and answers the total, so both values are replaced
    // here. The sign is turned: a reduction with -200.00 at a rate is listed as 200.00. Lines that
    // are no reduction stay at zero and drop out below.
    if (shown == "minderung") {
      // what a reduction takes off the taxable revenue
      rev = 0;
      tax = 0;
      if (l.reduction)
        for (auto& rt : l.share.rates) rev = money::add(rev, -rt.revenue);
    }
    // Lines that add nothing are left out, except for the total, which lists every line of the
    // period.
    if (rev == 0 && tax == 0 && shown != "total") continue;
    const Invoice* inv = d.Invoice(l.invoice);
    out.revenue = money::add(out.revenue, rev);
    out.tax = money::add(out.tax, tax);
    const char* kind = l.kind == billing::VatLine::Kind::Issued ? "Rechnung"
                       : l.kind == billing::VatLine::Kind::Cancelled ? "Storno"
                                                                       : "Zahlung";
    out.lines.push_back({{"ID", l.invoice},
                         {"Number", inv->number},
                         {"Customer", d.CustomerName(inv->customer_id)},
                         {"Date", fmtx::date(l.date, df)},
                         {"Kind", kind},
                         {"Revenue", chf(rev)},
                         {"Tax", chf(tax)}});
  }
  return out;
}

// The method's and the accounts' forms: what was posted when a change was refused, else what is stored.
json methodForm(const Form& f, bool refused, const billing::VatMethod& method) {
  // Posted text comes back as typed, even if it is not a number, so the user can correct it. The
  // has() check matters because the view is also rendered for a refusal of another form, whose
  // fields do not include these; they then show what is stored.
  auto setting = [&](const char* field, std::string stored) { return refused && f.has(field) ? f.get(field) : stored; };
  // A stored rate of zero is shown as an empty field, not as "0".
  return json{{"Net", refused && f.has("methode") ? f.get("methode") == "saldo" : method.netRates},
              {"Rate1", setting("satz1", method.rates[0].rate > 0 ? fmtx::num(method.rates[0].rate) : "")},
              {"Rate2", setting("satz2", method.rates[1].rate > 0 ? fmtx::num(method.rates[1].rate) : "")},
              {"Activity1", setting("taetigkeit1", method.rates[0].activity)},
              {"Activity2", setting("taetigkeit2", method.rates[1].activity)},
              {"NormalAt2", setting("normal", std::to_string(method.normalAt)) == "2"},
              {"ReducedAt2", setting("reduziert", std::to_string(method.reducedAt)) == "2"}};
}
json accountsForm(const Form& f, bool refused, const billing::BookingAccounts& accounts) {
  // The same rule as in methodForm: posted text only after a refusal and only for fields the form
  // had.
  auto setting = [&](const char* field, std::string stored) { return refused && f.has(field) ? f.get(field) : stored; };
  return json{{"Debtors", setting("debitoren", accounts.debtors)},
              {"Bank", setting("bank", accounts.bank)},
              {"Revenue", setting("ertrag", accounts.revenue)},
              {"Vat", setting("mwst", accounts.vat)}};
}

json inputTaxFields(const billing::InputTax& input) {
  // The five amounts fill input fields and are formatted for editing; the total is only displayed.
  return json{{"L400", fmtx::numInput(money::chf(input.material))},
              {"L405", fmtx::numInput(money::chf(input.investments))},
              {"L410", fmtx::numInput(money::chf(input.subsequent))},
              {"L415", fmtx::numInput(money::chf(input.corrections))},
              {"L420", fmtx::numInput(money::chf(input.reductions))},
              {"Total", chf(input.total())}};
}
}  // namespace

// `f` holds the page's query or any of its posted forms, and the period is read from it either
// way. `error` is null for a normal view; otherwise the page is answered as refused, with the
// posted method and accounts kept.
void vatReturnView(App& app, const Request& r, Response& w, const Form& f, const std::string* error) {
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  int current = std::stoi(clk::localDate(clk::now()).substr(0, 4));
  Chosen c = chosenPeriod(f);
  bool received = c.basis == billing::VatBasis::Received;
  auto fig = billing::vatFigures(*d, c.period, c.basis);
  auto method = billing::vatMethod(*d);
  billing::VatForm form = billing::vatForm(fig);
  billing::InputTax input = billing::inputTax(*d, c.year, c.which);
  std::vector<Figure> figures = formFigures(fig, form, method, c.year);

  // effective: the tax as the form computes it (turnover × rate), less the period's input tax
  money::Rappen due = method.netRates ? billing::taxDue(fig, method) : form.tax();
  money::Rappen payable = method.netRates ? due : due - input.total();
  Shown shown = shownFigure(figures, f.get("zeige"), method.netRates);
  // the form's own arithmetic (revenue × rate per rate) may differ from the invoices' tax
  money::Rappen formSum = form.tax();
  // Uses the checked key from shownFigure, not the one in the request, so the list and its label
  // belong together.
  Listed listed = linesBehind(*d, fig, shown.key, method, df);

  json years = json::array();
  // The same range that chosenPeriod accepts, newest first.
  for (int y = current + 1; y >= current - 10; --y) years.push_back({{"Year", y}, {"Selected", y == c.year}});
  json periods = json::array();
  for (auto& [key, label] : kPeriods) periods.push_back({{"Value", key}, {"Label", label}, {"Selected", c.which == key}});
  // Asks for the activity only from 2025 and only for slots that have a row in this period.
  bool activityMissing = method.netRates && c.year >= 2025 &&
                         std::any_of(figures.begin(), figures.end(), [&](auto& x) {
                           // From the key to the array index: "saldo-2" gives '2' - '1' = 1, the
                           // second rate.
                           return x.key.starts_with("saldo-") && method.rates[x.key.back() - '1'].activity.empty();
                         });
  // "FormTax" holds the tax of the invoices and "FormDiff" what the form's calculation adds to it:
  // 2.44 by the form against 2.43 on the invoices gives 0.01. The note about it applies only to
  // the effective method, since with net tax rates the tax due is meant to differ from the
  // invoiced one.
  json v{{"Years", years},
         {"Periods", periods},
         {"Received", received},
         {"From", fmtx::date(c.period.from, df)},
         {"To", fmtx::date(c.period.to, df)},
         {"Figures", shown.rows},
         {"NetRates", method.netRates},
         {"InvoicedVat", chf(fig.vatDue)},
         {"VatDue", chf(due)},
         // the net tax is owed on the revenue, not charged on the invoices: its invoices are all of them
         {"TaxKey", method.netRates ? "total" : "steuer"},
         {"FormDiffers", !method.netRates && formSum != fig.vatDue},
         {"FormTax", chf(fig.vatDue)},
         {"FormDiff", chf(formSum - fig.vatDue)},
         {"Input", inputTaxFields(input)},
         {"Payable", chf(payable >= 0 ? payable : -payable)},
         {"PayableLine", payable >= 0 ? "500" : "510"},
         {"PayableLabel", payable >= 0 ? "Zu bezahlender Betrag" : "Guthaben der steuerpflichtigen Person"},
         {"HasVatNo", !d->Setting("vat_no").empty()},
         {"ShownLabel", shown.label},
         {"ShowsAll", shown.key == "total"},
         {"Lines", listed.lines},
         {"HasLines", !listed.lines.empty()},
         {"SumRevenue", chf(listed.revenue)},
         {"SumTax", chf(listed.tax)},
         {"Method", methodForm(f, error != nullptr, method)},
         {"ActivityMissing", activityMissing},
         {"Accounts", accountsForm(f, error != nullptr, billing::bookingAccounts(*d))},
         {"Year", c.year},
         {"Which", c.which},
         {"Basis", received ? "vereinnahmt" : "vereinbart"},
         {"Query", c.query()}};
  if (error) renderRefused(app, w, r, *error, "mwst", "MWST-Abrechnung", v, "mwst");
  else render(app, w, r, "mwst", "MWST-Abrechnung", v, "mwst");
}

void vatReturnPage(App& app, const Request& r, Response& w) { vatReturnView(app, r, w, Form(r), nullptr); }

// The period's input tax, as the user takes it from the books.
void inputTaxSave(App& app, const Request& r, Response& w) {
  Form f(r);
  auto c = chosenPeriod(f);
  billing::InputTax t;
  // Ties each form field to its member of InputTax, so one loop can read all five. The names
  // matter beyond the lookup, as the error text is cut from them.
  const std::pair<const char*, money::Rappen billing::InputTax::*> fields[] = {
      {"ziffer_400", &billing::InputTax::material},    {"ziffer_405", &billing::InputTax::investments},
      {"ziffer_410", &billing::InputTax::subsequent},  {"ziffer_415", &billing::InputTax::corrections},
      {"ziffer_420", &billing::InputTax::reductions}};
  for (auto& [field, member] : fields) {
    std::string typed = fmtx::trimText(f.get(field));
    // An empty field is no error; its member keeps the initial value.
    if (typed.empty()) continue;
    auto n = fmtx::readNum(typed);
    if (!n) {
      // Skips the seven characters of "ziffer_", so the message names "Ziffer 400".
      std::string e = fmtx::notANumberText("Ziffer " + std::string(field + 7), typed);
      vatReturnView(app, r, w, f, &e);
      return;
    }
    t.*member = money::rappen(*n);
  }
  // Reached only when every field could be read, so one wrong number leaves the stored input tax
  // untouched.
  auto st = app.store->Update([&](Data& d) { return billing::setInputTax(d, c.year, c.which, t); });
  if (!st) {
    vatReturnView(app, r, w, f, &st.error().msg);
    return;
  }
  back(w, r, "/mwst?" + c.query(), "Vorsteuer gespeichert.");
}

void vatMethodSave(App& app, const Request& r, Response& w) {
  Form f(r);
  billing::VatMethod m;
  // Anything other than "saldo", a missing field included, means the effective method.
  m.netRates = f.get("methode") == "saldo";
  const char* rateFields[] = {"satz1", "satz2"};
  for (int i = 0; i < 2; ++i) {
    // Both rates are read whichever method is chosen, so unreadable text in either refuses the
    // whole change, even for the effective method.
    auto rate = fmtx::readNum(f.get(rateFields[i]));
    if (!rate) {
      std::string e = fmtx::notANumberText(i == 0 ? "Saldosteuersatz 1" : "Saldosteuersatz 2", f.get(rateFields[i]));
      vatReturnView(app, r, w, f, &e);
      return;
    }
    m.rates[i].rate = *rate;
    m.rates[i].activity = fmtx::trimText(f.get(i == 0 ? "taetigkeit1" : "taetigkeit2"));
  }
  // Which of the two slots the normal and the reduced rate belong to. Only "2" selects the second;
  // everything else is the first.
  m.normalAt = f.get("normal") == "2" ? 2 : 1;
  m.reducedAt = f.get("reduziert") == "2" ? 2 : 1;
  // billing can still refuse the method; the page then shows its reason next to the posted values.
  auto st = app.store->Update([&](Data& d) { return billing::setVatMethod(d, m); });
  if (!st) {
    vatReturnView(app, r, w, f, &st.error().msg);
    return;
  }
  back(w, r, "/mwst?" + chosenPeriod(f).query(), "Abrechnungsmethode gespeichert.");
}

// Saves the accounts the form names and answers the bookings of the period with them.
void bananaExport(App& app, const Request& r, Response& w) {
  Form f(r);
  // Filled by position, so the order must stay debtors, bank, revenue, VAT.
  billing::BookingAccounts a{f.get("debitoren"), f.get("bank"), f.get("ertrag"), f.get("mwst")};
  // The first condition makes the first export store the accounts even when they equal what
  // bookingAccounts gives without a setting. After that, only a changed account is written.
  auto st = app.store->Update([&](Data& d) {
    // the same accounts again change nothing
    if (!d.Setting("banana_debtors").empty() && billing::bookingAccounts(d) == a) return Status{};
    return billing::setBookingAccounts(d, a);
  });
  // A refusal answers the page with the error instead of a file.
  if (!st) {
    vatReturnView(app, r, w, f, &st.error().msg);
    return;
  }
  auto c = chosenPeriod(f);
  // Fetched after the update, so the bookings use the accounts just saved.
  auto d = app.store->Get();
  sendFile(w, billing::bananaBookings(*d, c.period, billing::bookingAccounts(*d)), "text/tab-separated-values; charset=utf-8",
           "Buchungen_" + c.name() + ".txt");
}
}  // namespace

void vatReturnArea(Router& rt) {
  rt.menu(100, "MWST-Abrechnung", "/mwst", "mwst",
          "M5 19L19 5M7 9a2 2 0 1 0 0-4 2 2 0 0 0 0 4zM17 19a2 2 0 1 0 0-4 2 2 0 0 0 0 4z");
  rt.add("GET", "/mwst", Guard::NeedData, vatReturnPage);
  rt.add("POST", "/mwst/methode", Guard::NeedData, vatMethodSave);
  rt.add("POST", "/mwst/vorsteuer", Guard::Post, inputTaxSave);
  rt.add("GET", "/mwst/estv.xml", Guard::NeedData, estvExport);
  rt.add("GET", "/export/rechnungen.csv", Guard::NeedData, invoicesExport);
  rt.add("GET", "/export/zahlungen.csv", Guard::NeedData, paymentsExport);
  // A POST although it answers a file, because it may store the accounts first.
  rt.add("POST", "/export/banana.txt", Guard::NeedData, bananaExport);
}
}  // namespace pages
