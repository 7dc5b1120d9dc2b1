#include "pages/vat_return.h"

#include <nlohmann/json.hpp>

#include "billing/accounting_export.h"
#include "billing/vat_return.h"
#include "http/app.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "platform/clock.h"
#include "store/format.h"
#include "store/store.h"

using nlohmann::json;

namespace {
const std::pair<const char*, const char*> kPeriods[] = {{"Q1", "1. Quartal"},  {"Q2", "2. Quartal"},
                                                        {"Q3", "3. Quartal"},  {"Q4", "4. Quartal"},
                                                        {"H1", "1. Halbjahr"}, {"H2", "2. Halbjahr"},
                                                        {"J", "ganzes Jahr"}};

// The period the page's choices name; the present quarter when none is chosen.
struct Chosen {
  int year;
  std::string which;
  billing::VatPeriod period;
};
Chosen chosenPeriod(const Request& r) {
  std::string today = clk::localDate(clk::now());
  int current = std::stoi(today.substr(0, 4));
  int year = static_cast<int>(parseID(queryValue(r, "jahr")));
  if (year < current - 10 || year > current + 1) year = current;
  std::string which = queryValue(r, "periode");
  if (!billing::vatPeriod(year, which)) which = "Q" + std::to_string((std::stoi(today.substr(5, 2)) + 2) / 3);
  return {year, which, *billing::vatPeriod(year, which)};
}

void sendCsv(Response& w, std::string body, const std::string& name) {
  w.status = 200;
  w.setHeader("Content-Type", "text/csv; charset=utf-8");
  w.setHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
  w.body = std::move(body);
}

void invoicesExport(App& app, const Request& r, Response& w) {
  auto c = chosenPeriod(r);
  sendCsv(w, billing::invoicesCsv(*app.store->Get(), c.period), "Rechnungen_" + std::to_string(c.year) + "-" + c.which + ".csv");
}

void paymentsExport(App& app, const Request& r, Response& w) {
  auto c = chosenPeriod(r);
  sendCsv(w, billing::paymentsCsv(*app.store->Get(), c.period), "Zahlungen_" + std::to_string(c.year) + "-" + c.which + ".csv");
}

void vatReturnPage(App& app, const Request& r, Response& w) {
  auto d = app.store->Get();
  auto df = fmtx::dateFormat(d->Setting("date_format"));
  int current = std::stoi(clk::localDate(clk::now()).substr(0, 4));
  auto [year, which, period] = chosenPeriod(r);
  bool received = queryValue(r, "basis") == "vereinnahmt";
  auto f = billing::vatFigures(*d, period, received ? billing::VatBasis::Received : billing::VatBasis::Agreed);

  auto chf = [](money::Rappen v) { return fmtx::chf(money::chf(v)); };
  json rates = json::array();
  for (auto& rt : f.rates)
    rates.push_back({{"Rate", fmtx::num(rt.rate)}, {"Revenue", chf(rt.revenue)}, {"Vat", chf(rt.vat)}});
  json invoices = json::array();
  for (int64_t id : f.invoices) {
    const Invoice* inv = d->Invoice(id);
    invoices.push_back({{"ID", id},
                        {"Number", inv->number},
                        {"Customer", d->CustomerName(inv->customer_id)},
                        {"Date", fmtx::date(inv->date, df)},
                        {"Cancelled", inv->cancelled.empty() ? "" : fmtx::date(inv->cancelled, df)},
                        {"Total", chf(money::invoiceTotals(*d, *inv).total)}});
  }
  json years = json::array();
  for (int y = current + 1; y >= current - 10; --y) years.push_back({{"Year", y}, {"Selected", y == year}});
  json periods = json::array();
  for (auto& [key, label] : kPeriods) periods.push_back({{"Value", key}, {"Label", label}, {"Selected", which == key}});
  json v{{"Years", years},
         {"Periods", periods},
         {"Received", received},
         {"From", fmtx::date(period.from, df)},
         {"To", fmtx::date(period.to, df)},
         {"Total", chf(f.total)},
         {"Rates", rates},
         {"Exempt", chf(f.exempt)},
         {"Rounding", f.rounding != 0 ? chf(f.rounding) : ""},
         {"VatDue", chf(f.vatDue)},
         {"Invoices", invoices},
         {"HasInvoices", !invoices.empty()},
         {"Query", "jahr=" + std::to_string(year) + "&periode=" + which}};
  render(app, w, r, "mwst", "MWST-Abrechnung", v, "mwst");
}
}  // namespace

void vatReturnRoutes(Router& rt) {
  rt.add("GET", "/mwst", Guard::NeedData, vatReturnPage);
  rt.add("GET", "/export/rechnungen.csv", Guard::NeedData, invoicesExport);
  rt.add("GET", "/export/zahlungen.csv", Guard::NeedData, paymentsExport);
}
