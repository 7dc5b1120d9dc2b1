// The payment period and position labels.
#include <gtest/gtest.h>

#include "store/invoicing.h"
#include "support/test_support.h"

namespace {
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
