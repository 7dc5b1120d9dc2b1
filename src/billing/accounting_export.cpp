#include "billing/accounting_export.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

#include "store/format.h"

namespace billing {
namespace {
// A text field: quoted where it holds a separator, a quote or a line break; a leading = + - @
// gets an apostrophe so that no spreadsheet runs it as a formula.
std::string text(std::string_view v) {
  std::string s(v);
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@')) s = "'" + s;
  if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string amount(money::Rappen r) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", r < 0 ? "-" : "", static_cast<long long>(std::llabs(r) / 100),
                static_cast<long long>(std::llabs(r) % 100));
  return buf;
}

std::string date(const std::string& iso) { return fmtx::date(iso, fmtx::dateFormat("dd.mm.yyyy")); }

std::string line(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? ";" : "") + fields[i];
  return out + "\r\n";
}

constexpr const char* kBom = "\xEF\xBB\xBF";
}  // namespace

std::string invoicesCsv(const Data& d, const VatPeriod& p) {
  std::vector<const Invoice*> list;
  std::set<double> rates;
  for (auto& inv : d.invoices)
    if (inPeriod(inv.date, p)) {
      list.push_back(&inv);
      for (auto& part : money::invoiceTotals(d, inv).parts) rates.insert(part.rate);
    }
  std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->number < b->number; });
  std::vector<std::string> head{"Nummer", "Datum", "Kunde"};
  for (double r : rates) {
    head.push_back("Netto " + fmtx::num(r) + " %");
    head.push_back("MWST " + fmtx::num(r) + " %");
  }
  for (const char* h : {"Ohne MWST", "Rundung", "Total", "Status", "Bezahlt am"}) head.push_back(h);
  std::string out = kBom + line(head);
  for (auto* inv : list) {
    money::Totals t = money::invoiceTotals(d, *inv);
    std::vector<std::string> row{text(inv->number), date(inv->date), text(d.CustomerName(inv->customer_id))};
    for (double r : rates) {
      auto part = std::find_if(t.parts.begin(), t.parts.end(), [&](auto& x) { return x.rate == r; });
      row.push_back(amount(part == t.parts.end() ? 0 : part->base));
      row.push_back(amount(part == t.parts.end() ? 0 : part->vat));
    }
    row.push_back(amount(t.withVat ? t.exempt : t.net));
    row.push_back(amount(t.rounding()));
    row.push_back(amount(t.total));
    bool partly = !inv->paid && !inv->payments.empty();
    row.push_back(!inv->cancelled.empty() ? "storniert" : inv->paid ? "bezahlt" : partly ? "teilweise bezahlt" : "offen");
    std::string paidOn;
    if (inv->paid && inv->cancelled.empty())
      for (auto& pay : inv->payments) paidOn = std::max(paidOn, pay.date);
    row.push_back(paidOn.empty() ? "" : date(paidOn));
    out += line(row);
  }
  return out;
}

std::string paymentsCsv(const Data& d, const VatPeriod& p) {
  std::vector<std::tuple<std::string, std::string, const Invoice*, const Payment*>> list;
  for (auto& inv : d.invoices)
    for (auto& pay : inv.payments)
      if (inPeriod(pay.date, p)) list.emplace_back(pay.date, inv.number, &inv, &pay);
  std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::string out = kBom + line({"Datum", "Rechnung", "Kunde", "Betrag", "Referenz"});
  for (auto& [when, number, inv, pay] : list)
    out += line({date(when), text(number), text(d.CustomerName(inv->customer_id)), amount(money::rappen(pay->amount)),
                 text(pay->reference)});
  return out;
}
}  // namespace billing
