// Invoices as the VAT tests need them: items with their class and rate, terms with a VAT number
// and 5-Rappen rounding.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "store/model.h"

namespace testing_support {
inline InvoiceItem vatItem(double amount, const char* cls, double rate) {
  InvoiceItem it;
  it.amount = amount;
  it.vat = cls;
  it.vat_rate = rate;
  return it;
}

inline Invoice vatInvoice(int64_t id, const char* number, const char* date, std::vector<InvoiceItem> items) {
  Invoice inv;
  inv.id = id;
  inv.number = number;
  inv.date = date;
  inv.items = std::move(items);
  inv.terms = InvoiceTerms{8.1, "CHE-123.456.788", true, {}};
  return inv;
}
// The first quarter of 2026 the VAT tests share, the invoices' ids from `firstId` on. A: both
// rates, paid whole (1566.50); B: the normal rate, 100 of 216.20 paid; C: reduced, cancelled in Q2.
inline std::vector<Invoice> vatQuarter(int64_t firstId) {
  Invoice a = vatInvoice(firstId, "2026-0001", "2026-01-15", {vatItem(1000, "reduziert", 2.6), vatItem(500, "normal", 8.1)});
  a.payments.push_back({"2026-02-10", 1566.50, "", "E1", {}});
  Invoice b = vatInvoice(firstId + 1, "2026-0002", "2026-02-20", {vatItem(200, "normal", 8.1)});
  b.payments.push_back({"2026-03-05", 100, "", "E2", {}});
  Invoice c = vatInvoice(firstId + 2, "2026-0003", "2026-03-01", {vatItem(300, "reduziert", 2.6)});
  c.cancelled = "2026-04-02";
  return {a, b, c};
}
}  // namespace testing_support
