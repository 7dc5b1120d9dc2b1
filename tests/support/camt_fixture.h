// The bank's files of tests/fixtures/camt/ and the invoices their credits pay.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/model.h"
#include "support/test_support.h"

namespace camt_fixture {
inline std::string file(const std::string& name) {
  return testing_support::readAll(std::filesystem::path(TARVOLIN_FIXTURES) / "camt" / name);
}

// Invoices 11 to 15 (numbers 2026-0011 …) of customer 1, dated 1 October 2026 and due on the
// 31st, one item of the given amount each.
inline void addInvoices(Data& d, const std::vector<double>& amounts) {
  int64_t id = 11;
  for (double amount : amounts) {
    Invoice inv;
    inv.id = id;
    inv.number = "2026-00" + std::to_string(id++);
    inv.customer_id = 1;
    inv.date = "2026-10-01";
    inv.due_date = "2026-10-31";
    InvoiceItem it;
    it.text = "Pflügen";
    it.quantity = 1;
    it.rate = amount;
    it.amount = amount;
    inv.items = {it};
    d.invoices.push_back(inv);
  }
}
}  // namespace camt_fixture
