// The payment period and position labels.
#include <gtest/gtest.h>

#include "store/invoicing.h"
#include "support/test_support.h"
#include "support/builders.h"

namespace {
using testing_support::position;
// Settings hold raw JSON text, so 21 and "21" in quotes both count. Zero, negative, fractional,
// non-numeric, null and missing values fall back to 30 days.
TEST(PaymentDays, WholePositiveNumbersOnly) {
  for (auto [raw, days] : {std::pair{"14", 14}, {"\"21\"", 21}, {"0", 30}, {"-5", 30}, {"\"\"", 30}, {"\"zehn\"", 30},
                           {"30.5", 30}, {"null", 30}}) {
    Data d;
    d.settings["payment_days"] = raw;
    EXPECT_EQ(paymentDays(d), days) << raw;
  }
  EXPECT_EQ(paymentDays(Data{}), 30);
}

// A position's own text wins over the machine name, and an unknown machine id gives an empty label
// instead of an error. Labour ignores the machine id. The last argument decides whether the note
// is appended.
TEST(PositionLabel, TextMachineLabourNote) {
  Data d;
  d.machines.push_back(testing_support::machine(4, "Mulcher"));
  EXPECT_EQ(positionLabel(d, position("machine", 4, 0, 0), true), "Mulcher");
  EXPECT_EQ(positionLabel(d, position("machine", 9, 0, 0), true), "");
  EXPECT_EQ(positionLabel(d, position("machine", 4, 0, 0).text("Eigener Text"), true), "Eigener Text");
  EXPECT_EQ(positionLabel(d, position("labor", 4, 0, 0), true), "Mannstunden");
  EXPECT_EQ(positionLabel(d, position("service", 4, 0, 0), true), "");
  EXPECT_EQ(positionLabel(d, position("machine", 4, 0, 0).note("Feld 3"), true), "Mulcher – Feld 3");
  EXPECT_EQ(positionLabel(d, position("machine", 4, 0, 0).note("Feld 3"), false), "Mulcher");
}
}  // namespace
