// What became of QR usage reports and work reports, kept in the data file.
#include <gtest/gtest.h>

#include "store/report_state.h"
#include "support/test_support.h"

namespace {
TEST(ReportState, DismissResetAndTheRentalThatHoldsIt) {
  testing_support::FixedClock clock("2026-06-01 08:00:00");
  Data d;
  EXPECT_EQ(dismissReport(d, "").error().msg, "Meldung fehlt.");
  ASSERT_TRUE(dismissReport(d, "q-1"));
  EXPECT_EQ(d.reports.at("q-1"), "{\"at\":\"2026-06-01T08:00:00\",\"state\":\"dismissed\"}");
  ASSERT_TRUE(resetReport(d, "q-1"));
  EXPECT_FALSE(d.reports.contains("q-1"));
  Rental r;
  r.id = 3;
  r.report_ids = {"q-2"};
  d.rentals.push_back(r);
  setReport(d, "q-2", "taken", 3);
  EXPECT_EQ(resetReport(d, "q-2").error().msg,
            "Diese Meldung ist in einer Vermietung übernommen. Zuerst dort die Position löschen.");
  EXPECT_TRUE(d.reports.contains("q-2"));

  Rapport rp;
  rp.id = "r-1";
  rp.status = "new";
  d.rapports.push_back(rp);
  ASSERT_TRUE(setRapportDismissed(d, "r-1", false));
  EXPECT_EQ(d.rapports[0].status, "dismissed");
  ASSERT_TRUE(setRapportDismissed(d, "r-1", true));
  EXPECT_EQ(d.rapports[0].status, "new");
  EXPECT_EQ(setRapportDismissed(d, "r-9", false).error().msg, "Rapport nicht gefunden.");
}
}  // namespace

TEST(ReportState, OneReadingOfTheStoredStates) {
  // what this and older versions wrote; "received" is new here as on every page and badge
  struct Case {
    const char* stored;
    RapportState state;
    const char* text;
  } cases[] = {
      {"", RapportState::New, "neu"},          {"new", RapportState::New, "neu"},
      {"received", RapportState::New, "neu"},  {"taken", RapportState::Taken, "übernommen"},
      {"applied", RapportState::Taken, "übernommen"}, {"imported", RapportState::Taken, "übernommen"},
      {"dismissed", RapportState::Dismissed, "abgelegt"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(rapportState(c.stored), c.state) << c.stored;
    EXPECT_STREQ(rapportStateText(rapportState(c.stored)), c.text) << c.stored;
  }
}
