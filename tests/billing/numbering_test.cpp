// Numbers of new invoices and offers.
#include <gtest/gtest.h>

#include "billing/numbering.h"
#include "support/test_support.h"

namespace {
Data withNumbers(std::vector<std::string> numbers, std::string prefix = "") {
  Data d;
  for (auto& n : numbers) {
    Invoice inv;
    inv.number = n;
    d.invoices.push_back(inv);
  }
  if (!prefix.empty()) d.settings["invoice_prefix"] = "\"" + prefix + "\"";
  return d;
}

TEST(InvoiceNumber, PerYearOfTheInvoiceDate) {
  testing_support::FixedClock clock("2026-12-15 10:00:00");
  struct Case {
    std::vector<std::string> existing;
    std::string prefix, date, expected;
  } cases[] = {
      {{}, "", "2025-01-05", "2025-0001"},
      {{"2025-0001"}, "", "2024-12-30", "2024-0001"},
      {{"2025-0001", "2024-0001"}, "", "2025-06-01", "2025-0002"},
      {{"2025-0009", "2025-abc", "2025-"}, "", "2025-03-01", "2025-0010"},
      {{"R-2025-0003", "2025-0007"}, "R-", "2025-03-01", "R-2025-0004"},
      {{"2025-0003"}, "R-", "2025-03-01", "R-2025-0001"},
      {{"2025-9999"}, "", "2025-12-01", "2025-10000"},
      {{"2025-0002", "2025-0005"}, "", "2025-12-01", "2025-0006"},  // gaps are not filled
      {{}, "", "", "2026-0001"},                                     // no date: this year
      {{}, "RE", "abcd-xx", "REabcd-0001"},                          // whatever the first four are
  };
  for (auto& c : cases) EXPECT_EQ(billing::nextInvoiceNumber(withNumbers(c.existing, c.prefix), c.date), c.expected) << c.date;
}

Data withOffers(std::vector<std::string> numbers) {
  Data d;
  for (auto& n : numbers) {
    Offer o;
    o.number = n;
    d.offers.push_back(o);
  }
  return d;
}

TEST(OfferNumber, PerYearWithThreeDigits) {
  testing_support::FixedClock clock("2026-12-15 10:00:00");
  struct Case {
    std::vector<std::string> existing;
    std::string date, expected;
  } cases[] = {
      {{}, "2025-03-14", "O-2025-001"},
      {{"O-2025-001"}, "2025-04-01", "O-2025-002"},
      {{"O-2025-999"}, "2025-04-01", "O-2025-1000"},
      {{"O-2025-005"}, "2024-12-20", "O-2024-001"},
      {{}, "", "O-2026-001"},
      {{}, "abcd-01-01", "O-0-001"},
      {{"O-2025-0x1", "O-2025-009"}, "2025-01-01", "O-2025-010"},
  };
  for (auto& c : cases) EXPECT_EQ(billing::nextOfferNumber(withOffers(c.existing), c.date), c.expected) << c.date;
}

}  // namespace
