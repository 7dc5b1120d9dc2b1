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
}  // namespace testing_support
