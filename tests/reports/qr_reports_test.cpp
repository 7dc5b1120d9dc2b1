// QR usage reports as the servers send them: keys and conversions, their states in the data
// file, the own QR server's answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "reports/qr_reports.h"
#include "store/report_state.h"
#include "support/fake_server.h"

using nlohmann::json;

namespace {
TEST(QRSubmission, KeysAndConversions) {
  struct Case {
    // An empty string or null counts as absent and the next key is tried. false does not: it ends
    // the search and gives an empty ID, even though submission_id holds "a1". Numbers and true
    // become their text.
    json in;
    std::string id;
  } ids[] = {{{{"id", 17}}, "17"},
             {{{"id", ""}, {"submission_id", "a1"}}, "a1"},
             {{{"id", false}, {"submission_id", "a1"}}, ""},
             {{{"id", nullptr}, {"submissionId", "x"}}, "x"},
             {{{"id", 1.5}}, "1.5"},
             {{{"id", true}}, "true"}};
  for (auto& c : ids) EXPECT_EQ(reports::submissionOf(c.in).ID, c.id) << c.in.dump();
  EXPECT_DOUBLE_EQ(reports::submissionOf({{"qty", "2,5"}}).Quantity, 2.5);
  EXPECT_DOUBLE_EQ(reports::submissionOf({{"quantity", nullptr}, {"qty", 3}}).Quantity, 3);
  EXPECT_EQ(reports::submissionOf({{"machine_id", "12"}}).MachineID, 12);
  // The fraction is cut off, not rounded: 7.9 gives 7.
  EXPECT_EQ(reports::submissionOf({{"machine_id", 7.9}}).MachineID, 7);
  EXPECT_EQ(reports::submissionOf({{"status", "OPEN"}}).ServerStatus, "open");
  EXPECT_EQ(reports::submissionOf({{"processed", true}}).ServerStatus, "done");
  EXPECT_EQ(reports::submissionOf({{"operatorName", "Hans"}, {"farm", "Hof"}, {"comment", "x"}}).Company, "Hof");

  reports::Submission s;
  s.SubmittedAt = "2024-05-01T08:30:00Z";
  // The expected times are local, so the zone is fixed; tzset makes the C library take up the
  // change. In May Zurich is two hours ahead of UTC, hence 08:30Z shows as 10:30.
  setenv("TZ", "Europe/Zurich", 1);
  tzset();
  EXPECT_EQ(reports::Eingang(s), "01.05.2024 10:30");
  s.SubmittedAt = "2024-05-01 08:30:00";
  // A time without a zone is read as UTC, not as local time.
  EXPECT_EQ(reports::Eingang(s), "01.05.2024 10:30");
  s.SubmittedAt = "2024-05-01T08:30:00.123+02:00";
  // 08:30 at +02:00 is 06:30 UTC and so 08:30 again in Zurich. The fraction of a second is
  // dropped.
  EXPECT_EQ(reports::Eingang(s), "01.05.2024 08:30");
  // Takes the zone away again, so that later tests in this process do not run with Zurich's.
  unsetenv("TZ");
  tzset();
  s.SubmittedAt = "gestern";
  EXPECT_EQ(reports::Eingang(s), "gestern");
}


TEST(QRSubmission, States) {
  Data d;
  // The values are JSON text, so a plain state carries its own quotes. It names no rental, which
  // reads as 0.
  d.reports["a"] = "\"dismissed\"";
  d.reports["b"] = R"({"status":"taken","rental_id":"12"})";
  Rental r;
  r.id = 30;
  // "c" has no entry in d.reports; its state comes from the rental that lists it.
  r.report_ids = {"c"};
  d.rentals.push_back(r);
  auto st = [&](std::string id, std::string server = "") {
    reports::Submission s;
    s.ID = id;
    s.ServerStatus = server;
    return reports::reportState(d, s);
  };
  EXPECT_EQ(st("a"), (std::pair<std::string, int64_t>{"dismissed", 0}));
  EXPECT_EQ(st("b"), (std::pair<std::string, int64_t>{"taken", 12}));
  EXPECT_EQ(st("c"), (std::pair<std::string, int64_t>{"taken", 30}));
  EXPECT_EQ(st("d", "erledigt").first, "server");
  EXPECT_EQ(st("d", "open").first, "");
  setReport(d, "e", "taken", 5);
  EXPECT_EQ(json::parse(d.reports["e"])["rental_id"], 5);
  // An empty state removes the entry instead of storing an empty one.
  setReport(d, "e", "", 0);
  EXPECT_FALSE(d.reports.contains("e"));
}


TEST(QRSubmission, OwnServerAnswers) {
  FakeServer fake;
  Data d;
  // Settings are JSON text as well, hence the inner quotes. The slash at the end must not spoil
  // the address built from it.
  d.settings["qr_server_url"] = "\"" + fake.url() + "/\"";
  d.settings["qr_owner_key"] = "\"k\"";
  // The list may come bare or under one of several keys, and a key whose value is no array is
  // passed over, as "submissions" is here. An error answer adds the server's own text when the
  // body has one; "kaputt" is not JSON, so the number stands alone.
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string error;
  } cases[] = {
      {200, R"([{"id":"1"}])", true, ""},
      {200, R"({"items":[{"id":"1"}]})", true, ""},
      {200, R"({"submissions":"none","data":[{"id":"1"}]})", true, ""},
      {200, R"({"count":0})", false, "Antwort des QR-Servers nicht lesbar"},
      {401, R"({"error":"bad key"})", false, "QR-Server antwortet mit Fehler 401: bad key"},
      {500, "kaputt", false, "QR-Server antwortet mit Fehler 500"},
  };
  for (auto& c : cases) {
    fake.reply = [&](auto&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    };
    auto got = reports::qrSubmissionsEigen(&d);
    EXPECT_EQ(got.has_value(), c.ok) << c.body;
    if (!got) EXPECT_EQ(got.error().msg, c.error);
    else EXPECT_EQ((*got)[0]["id"], "1");
  }
  // The key goes out without the quotes it has in the settings.
  EXPECT_NE(fake.seen.back().find("Bearer k"), std::string::npos);
  Data none;
  EXPECT_EQ(reports::qrSubmissionsEigen(&none).error().msg, "Der QR-Server ist nicht eingerichtet.");
}

}  // namespace
