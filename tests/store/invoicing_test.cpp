// Invoice numbering, the payment period and position labels.
#include <gtest/gtest.h>

#include "store/invoicing.h"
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
  for (auto& c : cases) EXPECT_EQ(nextInvoiceNumber(withNumbers(c.existing, c.prefix), c.date), c.expected) << c.date;
}

TEST(PaymentDays, WholePositiveNumbersOnly) {
  for (auto [raw, days] : {std::pair{"14", 14}, {"\"21\"", 21}, {"0", 30}, {"-5", 30}, {"\"\"", 30}, {"\"zehn\"", 30},
                           {"30.5", 30}, {"null", 30}}) {
    Data d;
    d.settings["payment_days"] = raw;
    EXPECT_EQ(paymentDays(d), days) << raw;
  }
  EXPECT_EQ(paymentDays(Data{}), 30);
}

TEST(PositionLabel, TextMachineLabourNote) {
  Data d;
  Machine m;
  m.id = 4;
  m.name = "Mulcher";
  d.machines.push_back(m);
  auto pos = [](std::string kind, int64_t machine, std::string text, std::string note) {
    Position p;
    p.kind = kind;
    p.machine_id = machine;
    p.text = text;
    p.note = note;
    return p;
  };
  EXPECT_EQ(positionLabel(d, pos("machine", 4, "", ""), true), "Mulcher");
  EXPECT_EQ(positionLabel(d, pos("machine", 9, "", ""), true), "");
  EXPECT_EQ(positionLabel(d, pos("machine", 4, "Eigener Text", ""), true), "Eigener Text");
  EXPECT_EQ(positionLabel(d, pos("labor", 4, "", ""), true), "Mannstunden");
  EXPECT_EQ(positionLabel(d, pos("service", 4, "", ""), true), "");
  EXPECT_EQ(positionLabel(d, pos("machine", 4, "", "Feld 3"), true), "Mulcher – Feld 3");
  EXPECT_EQ(positionLabel(d, pos("machine", 4, "", "Feld 3"), false), "Mulcher");
}
}  // namespace
