// What work reports and QR usage reports prefill in a rental.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports/prefill.h"
#include "reports/rapports.h"
#include "support/builders.h"

using nlohmann::json;

namespace {
// The timestamp is a day later than the date in the first payload below, so a position that took
// its date from here would be noticed.
Rapport report(std::string id, json payload) { return reports::rapportFromPayload(id, "Fritz", "2026-05-02T08:00:00", payload, json::array()); }

Data machines() {
  Data d;
  Machine ha;
  ha.id = 5;
  ha.name = "Kreiselegge";
  ha.unit = "ha";
  ha.rate = 95;
  Machine h = ha;
  h.id = 6;
  h.name = "Mulcher";
  h.unit = "Std.";
  h.rate = 60;
  d.machines = {ha, h};
  return d;
}

TEST(RapportPrefill, AmountsHintsAndFallbacks) {
  Data d = machines();
  // Eight entries become six positions: the labor with 0 hours and the material without a text are
  // dropped. The second machine has quantity 0, so its hours, typed as "3,5", stand in. Machine 77
  // is not in the data and turns into a service with its reported name and rate 0.
  json payload = {{"date", "2026-05-01"},
                  {"customer_id", 9},
                  {"description", " Heuet "},
                  {"machines", {{{"machine_id", 5}, {"name", "Egge"}, {"qty", 20}, {"hours", 4}},
                                {{"machine_id", 5}, {"name", "Egge"}, {"qty", 0}, {"hours", "3,5"}, {"diesel", 12}},
                                {{"machine_id", 6}, {"name", "Mulcher"}, {"qty", 9}, {"hours", 2}},
                                {{"machine_id", 77}, {"name", "Fremd"}, {"unit", "h"}, {"hours", 1.5}}}},
                  {"labor", {{{"person", "A"}, {"hours", 0}}, {{"person", "B"}, {"hours", 2.345}}}},
                  {"material", {{{"text", "Netz"}, {"qty", 3}, {"unit", "Rolle"}}, {{"qty", 1}}}}};
  std::vector<std::string> hints;
  Rental r = reports::rapportPrefill(d, report("r1", payload), 55, hints);
  EXPECT_EQ(r.customer_id, 0) << "customer 9 does not exist";
  EXPECT_EQ(r.description, "Heuet");
  ASSERT_EQ(r.positions.size(), 6u);
  EXPECT_EQ(r.positions[0].kind, "machine");
  EXPECT_DOUBLE_EQ(r.positions[0].quantity, 20);
  EXPECT_DOUBLE_EQ(r.positions[0].rate, 95);
  EXPECT_EQ(r.positions[0].unit, "ha");
  EXPECT_DOUBLE_EQ(r.positions[1].quantity, 3.5);
  EXPECT_DOUBLE_EQ(r.positions[2].quantity, 2) << "an hour unit takes the hours, not the quantity";
  EXPECT_EQ(r.positions[3].kind, "service");
  EXPECT_EQ(r.positions[3].text, "Fremd");
  EXPECT_DOUBLE_EQ(r.positions[3].rate, 0);
  EXPECT_EQ(r.positions[4].kind, "labor");
  // Quantities are rounded to two decimals, here from 2.345. The rate is the 55 passed to the
  // call, as the payload has none for labor.
  EXPECT_DOUBLE_EQ(r.positions[4].quantity, 2.35);
  EXPECT_DOUBLE_EQ(r.positions[4].rate, 55);
  EXPECT_EQ(r.positions[5].text, "Netz");
  for (auto& p : r.positions) EXPECT_EQ(p.date, "2026-05-01");
  // Only the second machine gives hints: its hours went into a position counted in ha, and its
  // diesel has no position. The first has hours too, but its own quantity of 20 is used. The hints
  // carry the reported name "Egge", not "Kreiselegge" from the data.
  EXPECT_EQ(hints, (std::vector<std::string>{"Egge: im Rapport 3.5 Std. erfasst, Einheit ist «ha» – bitte Menge prüfen",
                                             "Egge: 12 l Diesel"}));

  std::vector<std::string> none;
  // A report with nothing but a date still yields one machine position, so the rental has a row to
  // fill in.
  Rental empty = reports::rapportPrefill(d, report("r2", {{"date", "2026-05-03"}}), 55, none);
  ASSERT_EQ(empty.positions.size(), 1u);
  EXPECT_EQ(empty.positions[0].kind, "machine");
  EXPECT_EQ(empty.positions[0].date, "2026-05-03");
  EXPECT_TRUE(reports::isHourUnit("Std."));
  EXPECT_TRUE(reports::isHourUnit(" Stunden "));
  // A missing unit counts as hours, so such a machine takes the reported hours as its quantity.
  EXPECT_TRUE(reports::isHourUnit(""));
  EXPECT_FALSE(reports::isHourUnit("ha"));
}


TEST(QRTakeOver, MachineCustomersPrefill) {
  Data d;
  for (auto [id, name, token] : {std::tuple{4, "traktor", ""}, {5, "Mulcher", "m_x"}, {6, "Ladewagen", ""}}) {
    d.machines.push_back(testing_support::machine(id, name, 40, "h").qrToken(token));
  }
  reports::Submission s;
  s.Token = "m_x";
  s.MachineName = "Mulchr";
  EXPECT_EQ(reports::machineForSubmission(d, s)->id, 5) << "the token wins over a misspelt name";
  // Clears the token, which would otherwise go on deciding for machine 5.
  s = {};
  s.MachineID = 4;
  s.MachineName = "Traktor";
  EXPECT_EQ(reports::machineForSubmission(d, s)->id, 4);
  // The id is still 4 from above. Case and outer spaces do not matter when names are compared, so
  // this finds machine 6.
  s.MachineName = " ladewagen ";
  EXPECT_EQ(reports::machineForSubmission(d, s)->id, 6) << "id and name disagree: the name decides";
  // A name that fits no machine gives no result, although id 4 exists: the id does not overrule a
  // name that disagrees.
  s.MachineName = "Fremd";
  EXPECT_EQ(reports::machineForSubmission(d, s), nullptr);

  for (auto [id, first, last] : {std::tuple{1, "Hans", "Muster"}, {2, "Muster", "Hans"}, {3, "Anna", "Ried"}}) {
    d.customers.push_back(testing_support::customer(id, first, last));
  }
  // First and last name match in either order and with doubled spaces, so customers 1 and 2 both
  // fit.
  EXPECT_EQ(reports::customerMatches(d, "hans  Muster", "").size(), 2u);
  EXPECT_EQ(reports::customerMatches(d, "", "anna ried").size(), 1u);

  s = {};
  s.MachineName = "Fremd";
  // 0.125 is exact in binary, a true tie between 0.12 and 0.13; the expected 0.13 fixes rounding
  // away from zero.
  s.Quantity = 0.125;
  s.UsageDate = "2026-06-01T10:00";
  s.OperatorName = "Anna Ried";
  s.Note = "Feld 3";
  std::vector<const Customer*> matches;
  Rental r = reports::reportPrefill(d, s, matches);
  ASSERT_EQ(r.positions.size(), 1u);
  EXPECT_EQ(r.positions[0].kind, "service");
  EXPECT_EQ(r.positions[0].text, "Fremd");
  EXPECT_DOUBLE_EQ(r.positions[0].quantity, 0.13);
  EXPECT_EQ(r.positions[0].date, "2026-06-01");
  EXPECT_EQ(r.customer_id, 3);
  EXPECT_EQ(r.notes, "QR-Meldung: Feld 3");
  s.MachineName = "Mulcher";
  s.OperatorName = "Hans Muster";
  r = reports::reportPrefill(d, s, matches);
  EXPECT_EQ(r.positions[0].machine_id, 5);
  EXPECT_DOUBLE_EQ(r.positions[0].rate, 40);
  // "Hans Muster" fits customers 1 and 2, so no customer is set and both come back in matches.
  // "Anna Ried" above fits one alone and was set at once.
  EXPECT_EQ(r.customer_id, 0);
  EXPECT_EQ(matches.size(), 2u);
}

}  // namespace
