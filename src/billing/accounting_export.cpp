/*
 * Turns invoices, payments and journal entries into text for accounting. The CSV lists send free
 * text through text(), while the bookings go through bookingLine, which separates by tabs and
 * quotes nothing. Invoices, payments and bookings are first collected for the period and then
 * stable-sorted, so equal keys keep their order in Data. Amounts stay in money::Rappen until they
 * are printed, and a cancellation is the invoice counted again with its sign turned.
 */
#include "billing/accounting_export.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <set>
#include <tuple>

#include "store/format.h"
#include "store/json_out.h"

namespace billing {
namespace {
// A text field: quoted where it holds a separator, a quote or a line break; a leading = + - @
// gets an apostrophe so that no spreadsheet runs it as a formula.
std::string text(std::string_view v) {
  std::string s(v);
  // The apostrophe goes in before the quotes: =A;B becomes '=A;B and then "'=A;B". Once quoted,
  // the first character would be the quote and the test would miss the formula.
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@')) s = "'" + s;
  if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string amount(money::Rappen r) { return money::plain(r); }

std::string date(const std::string& iso) { return fmtx::date(iso, fmtx::dateFormat("dd.mm.yyyy")); }

// Joins the fields as they come, so free text has to pass text() first or a semicolon in it would
// shift the columns.
std::string line(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? ";" : "") + fields[i];
  return out + "\r\n";
}

constexpr const char* kBom = "\xEF\xBB\xBF";
}  // namespace

std::string invoicesCsv(const Data& d, const VatPeriod& p) {
  // each invoice in the period of its date; a cancellation again, negative, in the period of
  // its day, as the VAT return and the bookings count it
  struct Row {
    const Invoice* inv;
    bool cancellation;
  };
  std::vector<Row> list;
  std::set<double> rates;
  for (auto& inv : d.invoices) {
    // An invoice issued and cancelled within the period gets two rows that add up to zero. If it
    // is cancelled in a later period, this one keeps the positive row and the later one gets the
    // negative.
    bool issued = inPeriod(inv.date, p), cancelled = !inv.cancelled.empty() && inPeriod(inv.cancelled, p);
    if (issued) list.push_back({&inv, false});
    if (cancelled) list.push_back({&inv, true});
    if (issued || cancelled)
      for (auto& part : money::invoiceTotals(d, inv).parts) rates.insert(part.rate);
  }
  std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) {
    // false sorts before true, so an invoice's own row stands above its cancellation.
    return std::tie(a.inv->number, a.cancellation) < std::tie(b.inv->number, b.cancellation);
  });
  std::vector<std::string> head{"Nummer", "Datum", "Kunde"};
  for (double r : rates) {
    head.push_back("Netto " + fmtx::num(r) + " %");
    head.push_back("MWST " + fmtx::num(r) + " %");
  }
  for (const char* h : {"Ohne MWST", "Rundung", "Total", "Status", "Bezahlt am"}) head.push_back(h);
  std::string out = kBom + line(head);
  for (auto [inv, cancellation] : list) {
    money::Totals t = money::invoiceTotals(d, *inv);
    int sign = cancellation ? -1 : 1;
    std::vector<std::string> row{text(inv->number), date(cancellation ? inv->cancelled : inv->date),
                                 text(d.CustomerName(inv->customer_id))};
    for (double r : rates) {
      // Comparing doubles with == works because the columns were collected from the same
      // invoiceTotals parts; a rate this invoice does not use gives 0 in both columns.
      auto part = std::find_if(t.parts.begin(), t.parts.end(), [&](auto& x) { return x.rate == r; });
      row.push_back(amount(sign * (part == t.parts.end() ? 0 : part->base)));
      row.push_back(amount(sign * (part == t.parts.end() ? 0 : part->vat)));
    }
    // Without VAT the whole net amount belongs in this column, otherwise just the exempt part.
    row.push_back(amount(sign * (t.withVat ? t.exempt : t.net)));
    row.push_back(amount(sign * t.rounding()));
    row.push_back(amount(sign * t.total));
    bool partly = !inv->paid && !inv->payments.empty();
    row.push_back(cancellation              ? "Storno"
                  : !inv->cancelled.empty() ? "storniert"
                  : inv->paid               ? "bezahlt"
                  : partly                  ? "teilweise bezahlt"
                                            : "offen");
    std::string paidOn;
    // The day of the last payment counts; ISO dates compare correctly as text. A cancelled invoice
    // shows no payment date, even if it was paid.
    if (inv->paid && inv->cancelled.empty())
      for (auto& pay : inv->payments) paidOn = std::max(paidOn, pay.date);
    row.push_back(paidOn.empty() ? "" : date(paidOn));
    out += line(row);
  }
  return out;
}

// A payment counts by its own date, whatever the date of its invoice and even if that was
// cancelled.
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

BookingAccounts bookingAccounts(const Data& d) {
  // Starts from the struct's default numbers; an empty setting leaves the default in place.
  BookingAccounts a;
  for (auto [key, value] : {std::pair{"banana_debtors", &a.debtors}, {"banana_bank", &a.bank},
                            {"banana_revenue", &a.revenue}, {"banana_vat", &a.vat}})
    if (std::string v = d.Setting(key); !v.empty()) *value = v;
  return a;
}

Status setBookingAccounts(Data& d, const BookingAccounts& a) {
  for (auto [key, value, what] : {std::tuple{"banana_debtors", &a.debtors, "Debitoren"}, {"banana_bank", &a.bank, "Bank"},
                                  {"banana_revenue", &a.revenue, "Ertrag"}, {"banana_vat", &a.vat, "MWST-Schuld"}}) {
    std::string v = fmtx::trimText(*value);
    // Checked after trimming, so " 1100 " is accepted and stored as 1100. Only ASCII passes, which
    // also keeps tabs and line breaks out of the bookings file.
    bool ok = !v.empty() && v.size() <= 20 && std::all_of(v.begin(), v.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
    });
    if (!ok)
      return fail(std::string("Das Konto für ") + what + " «" + v +
                  "» ist keine Kontonummer (Ziffern, Buchstaben, Punkt oder Strich, zum Beispiel 1100).");
    d.settings[key] = jsonout::quoted(v);
  }
  return {};
}

std::string bananaVatCode(const VatRateFigure& r, const VatMethod& m) {
  if (m.netRates) return "F" + std::to_string(r.reduced ? m.reducedAt : m.normalAt);
  std::string code = "V";
  // Rounded first, so that stray binary digits of the double do not reach the code; 8.1 is then
  // printed as 8.1 and loses its point, giving V81.
  for (char c : fmtx::num(fmtx::roundCents(r.rate)))
    if (c >= '0' && c <= '9') code += c;
  return code;
}

namespace {
// One line of the bookings file. Callers fill it by position, so the order of the fields matters;
// the amount may be negative until bookingLine turns it.
struct Booking {
  std::string date, doc, text, debit, credit;
  money::Rappen amount = 0;
  std::string vatCode, vatAccount;
};

// A negative amount is booked the other way round with its amount positive and the VAT code
// negated, as Banana takes credit notes.
std::string bookingLine(Booking b) {
  // Cancelling 100.00 plus 8.10 VAT arrives as -108.10 with debit 1100, credit 3400 and V81, and
  // leaves as 108.10 with debit 3400, credit 1100 and -V81.
  if (b.amount < 0) {
    std::swap(b.debit, b.credit);
    b.amount = -b.amount;
    if (!b.vatCode.empty()) b.vatCode = "-" + b.vatCode;
  }
  // Nothing is quoted in this format, so a tab or line break inside a text would start a new
  // column or row.
  auto field = [](std::string_view v) {
    std::string s(v);
    for (char& c : s)
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
  };
  return field(b.date) + "\t" + field(b.doc) + "\t" + field(b.text) + "\t" + field(b.debit) + "\t" + field(b.credit) +
         "\t" + amount(b.amount) + "\t" + field(b.vatCode) + "\t" + field(b.vatAccount) + "\n";
}
}  // namespace

std::string bananaBookings(const Data& d, const VatPeriod& p, const BookingAccounts& a) {
  VatMethod m = vatMethod(d);
  // (date, number, order) keeps the file in the order the accountant reads it
  std::vector<std::tuple<std::string, std::string, int, std::string>> lines;
  for (auto& inv : d.invoices) {
    money::Totals t = money::invoiceTotals(d, inv);
    std::string customer = d.CustomerName(inv.customer_id);
    auto book = [&](const std::string& when, int order, const std::string& what, int sign) {
      std::string text = what + " " + inv.number + (customer.empty() ? "" : ", " + customer);
      std::string out;
      VatShare share = invoiceShare(inv, t);
      for (auto& r : share.rates)
        out += bookingLine({when, inv.number, text, a.debtors, a.revenue, sign * money::add(r.revenue, r.vat),
                            bananaVatCode(r, m), a.vat});
      if (share.exempt != 0)
        out += bookingLine({when, inv.number, text + " (ohne MWST)", a.debtors, a.revenue, sign * share.exempt, "", ""});
      if (share.rounding != 0)
        out += bookingLine({when, inv.number, text + " (Rundung)", a.debtors, a.revenue, sign * share.rounding, "", ""});
      // The lines of one event go in as a single string, so the sort cannot pull them apart.
      lines.emplace_back(when, inv.number, order, out);
    };
    if (inPeriod(inv.date, p)) book(inv.date.substr(0, 10), 0, "Rechnung", 1);
    if (!inv.cancelled.empty() && inPeriod(inv.cancelled, p)) book(inv.cancelled.substr(0, 10), 1, "Storno Rechnung", -1);
    money::Rappen before = 0;
    for (auto& pay : inv.payments) {
      money::Rappen paid = money::rappen(pay.amount);
      // what the invoice still asked for goes to the debtors, the rest (fees) to the revenue
      money::Rappen onInvoice = paymentTowardsTotal(t.total, before, paid);
      // Has to run for payments outside the period too, hence before the continue. With a total of
      // 100.00, 60.00 paid last period and 50.00 now, before is 60.00, so 40.00 goes to the
      // debtors and 10.00 to the revenue.
      before = money::add(before, paid);
      if (!inPeriod(pay.date, p)) continue;
      std::string text = "Zahlung Rechnung " + inv.number + (customer.empty() ? "" : ", " + customer);
      std::string out;
      if (onInvoice != 0) out += bookingLine({pay.date.substr(0, 10), inv.number, text, a.bank, a.debtors, onInvoice, "", ""});
      if (paid - onInvoice != 0)
        out += bookingLine({pay.date.substr(0, 10), inv.number, text + " (Mahngebühr oder Mehrbetrag)", a.bank, a.revenue,
                            paid - onInvoice, "", ""});
      lines.emplace_back(pay.date.substr(0, 10), inv.number, 2, out);
    }
  }
  // On the same day and number the order value puts the invoice (0) before its cancellation (1)
  // and its payments (2).
  std::stable_sort(lines.begin(), lines.end(), [](auto& x, auto& y) {
    return std::tie(std::get<0>(x), std::get<1>(x), std::get<2>(x)) < std::tie(std::get<0>(y), std::get<1>(y), std::get<2>(y));
  });
  std::string out = "Date\tDoc\tDescription\tAccountDebit\tAccountCredit\tAmount\tVatCode\tVatAccount\n";
  for (auto& l : lines) out += std::get<3>(l);
  return out;
}
// Entries keep the order they come in, since the hashes chain them in sequence; the time is
// written as stored, not as dd.mm.yyyy.
std::string journalCsv(const std::vector<journal::Entry>& entries) {
  std::string out = kBom;
  out += line({"Nr", "Zeit", "Ereignis", "Rechnung", "Vorher", "Nachher", "Angaben", "Dokument SHA-256", "Vorgänger",
               "Prüfsumme"});
  for (auto& e : entries)
    out += line({std::to_string(e.seq), text(e.at), text(e.e.what), text(e.e.number), text(e.e.before),
                 text(e.e.after), text(e.e.text), e.e.doc, e.prev, e.hash});
  return out;
}
}  // namespace billing
