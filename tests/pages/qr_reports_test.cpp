// QR reports: normalising, states, the own QR server, matching, prefill, pages and take-over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports/qr_reports.h"
#include "support/fake_server.h"
#include "pages/qr_reports.h"
#include "pages/web_support.h"

using nlohmann::json;

namespace {
TEST(QRSubmission, KeysAndConversions) {
  struct Case {
    json in;
    std::string id;
  } ids[] = {{{{"id", 17}}, "17"},
             {{{"id", ""}, {"submission_id", "a1"}}, "a1"},
             {{{"id", false}, {"submission_id", "a1"}}, ""},
             {{{"id", nullptr}, {"submissionId", "x"}}, "x"},
             {{{"id", 1.5}}, "1.5"},
             {{{"id", true}}, "true"}};
  for (auto& c : ids) EXPECT_EQ(submissionOf(c.in).ID, c.id) << c.in.dump();
  EXPECT_DOUBLE_EQ(submissionOf({{"qty", "2,5"}}).Quantity, 2.5);
  EXPECT_DOUBLE_EQ(submissionOf({{"quantity", nullptr}, {"qty", 3}}).Quantity, 3);
  EXPECT_EQ(submissionOf({{"machine_id", "12"}}).MachineID, 12);
  EXPECT_EQ(submissionOf({{"machine_id", 7.9}}).MachineID, 7);
  EXPECT_EQ(submissionOf({{"status", "OPEN"}}).ServerStatus, "open");
  EXPECT_EQ(submissionOf({{"processed", true}}).ServerStatus, "done");
  EXPECT_EQ(submissionOf({{"operatorName", "Hans"}, {"farm", "Hof"}, {"comment", "x"}}).Company, "Hof");

  Submission s;
  s.SubmittedAt = "2024-05-01T08:30:00Z";
  setenv("TZ", "Europe/Zurich", 1);
  tzset();
  EXPECT_EQ(Eingang(s), "01.05.2024 10:30");
  s.SubmittedAt = "2024-05-01 08:30:00";
  EXPECT_EQ(Eingang(s), "01.05.2024 10:30");
  s.SubmittedAt = "2024-05-01T08:30:00.123+02:00";
  EXPECT_EQ(Eingang(s), "01.05.2024 08:30");
  unsetenv("TZ");
  tzset();
  s.SubmittedAt = "gestern";
  EXPECT_EQ(Eingang(s), "gestern");
}

TEST(QRSubmission, States) {
  Data d;
  d.reports["a"] = "\"dismissed\"";
  d.reports["b"] = R"({"status":"taken","rental_id":"12"})";
  Rental r;
  r.id = 30;
  r.report_ids = {"c"};
  d.rentals.push_back(r);
  auto st = [&](std::string id, std::string server = "") {
    Submission s;
    s.ID = id;
    s.ServerStatus = server;
    return reportState(d, s);
  };
  EXPECT_EQ(st("a"), (std::pair<std::string, int64_t>{"dismissed", 0}));
  EXPECT_EQ(st("b"), (std::pair<std::string, int64_t>{"taken", 12}));
  EXPECT_EQ(st("c"), (std::pair<std::string, int64_t>{"taken", 30}));
  EXPECT_EQ(st("d", "erledigt").first, "server");
  EXPECT_EQ(st("d", "open").first, "");
  setReport(d, "e", "taken", 5);
  EXPECT_EQ(json::parse(d.reports["e"])["rental_id"], 5);
  setReport(d, "e", "", 0);
  EXPECT_FALSE(d.reports.contains("e"));
}

TEST(QRSubmission, OwnServerAnswers) {
  FakeServer fake;
  Data d;
  d.settings["qr_server_url"] = "\"" + fake.url() + "/\"";
  d.settings["qr_owner_key"] = "\"k\"";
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
    auto got = qrSubmissionsEigen(&d);
    EXPECT_EQ(got.has_value(), c.ok) << c.body;
    if (!got) EXPECT_EQ(got.error().msg, c.error);
    else EXPECT_EQ((*got)[0]["id"], "1");
  }
  EXPECT_NE(fake.seen.back().find("Bearer k"), std::string::npos);
  Data none;
  EXPECT_EQ(qrSubmissionsEigen(&none).error().msg, "Der QR-Server ist nicht eingerichtet.");
}

TEST(QRTakeOver, MachineCustomersPrefill) {
  Data d;
  for (auto [id, name, token] : {std::tuple{4, "traktor", ""}, {5, "Mulcher", "m_x"}, {6, "Ladewagen", ""}}) {
    Machine m;
    m.id = id;
    m.name = name;
    m.qr_token = token;
    m.rate = 40;
    m.unit = "h";
    d.machines.push_back(m);
  }
  Submission s;
  s.Token = "m_x";
  s.MachineName = "Mulchr";
  EXPECT_EQ(machineForSubmission(d, s)->id, 5) << "the token wins over a misspelt name";
  s = {};
  s.MachineID = 4;
  s.MachineName = "Traktor";
  EXPECT_EQ(machineForSubmission(d, s)->id, 4);
  s.MachineName = " ladewagen ";
  EXPECT_EQ(machineForSubmission(d, s)->id, 6) << "id and name disagree: the name decides";
  s.MachineName = "Fremd";
  EXPECT_EQ(machineForSubmission(d, s), nullptr);

  for (auto [id, first, last] : {std::tuple{1, "Hans", "Muster"}, {2, "Muster", "Hans"}, {3, "Anna", "Ried"}}) {
    Customer c;
    c.id = id;
    c.first_name = first;
    c.last_name = last;
    d.customers.push_back(c);
  }
  EXPECT_EQ(customerMatches(d, "hans  Muster", "").size(), 2u);
  EXPECT_EQ(customerMatches(d, "", "anna ried").size(), 1u);

  s = {};
  s.MachineName = "Fremd";
  s.Quantity = 0.125;
  s.UsageDate = "2026-06-01T10:00";
  s.OperatorName = "Anna Ried";
  s.Note = "Feld 3";
  std::vector<const Customer*> matches;
  Rental r = reportPrefill(d, s, matches);
  ASSERT_EQ(r.positions.size(), 1u);
  EXPECT_EQ(r.positions[0].kind, "service");
  EXPECT_EQ(r.positions[0].text, "Fremd");
  EXPECT_DOUBLE_EQ(r.positions[0].quantity, 0.13);
  EXPECT_EQ(r.positions[0].date, "2026-06-01");
  EXPECT_EQ(r.customer_id, 3);
  EXPECT_EQ(r.notes, "QR-Meldung: Feld 3");
  s.MachineName = "Mulcher";
  s.OperatorName = "Hans Muster";
  r = reportPrefill(d, s, matches);
  EXPECT_EQ(r.positions[0].machine_id, 5);
  EXPECT_DOUBLE_EQ(r.positions[0].rate, 40);
  EXPECT_EQ(r.customer_id, 0);
  EXPECT_EQ(matches.size(), 2u);
}

struct QRPages : ::testing::Test {
  WebFixture fx;
  FakeServer fake;
  void SetUp() override {
    fx.firstRun();
    fake.reply = [](auto&, httplib::Response& res) {
      res.set_content(R"([{"id":"q1","machine_name":"Mulcher","qty":2,"unit":"h","operator_name":"Anna Ried","submitted_at":"2026-06-02T08:00:00Z"},
                          {"id":"q2","machine_name":"Egge","status":"erledigt","submitted_at":"2026-06-03T08:00:00Z"}])",
                      "application/json");
    };
    ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
      d.settings["qr_server_url"] = "\"" + fake.url() + "\"";
      d.settings["qr_owner_key"] = "\"k\"";
      Customer c;
      c.id = 1;
      c.first_name = "Anna";
      c.last_name = "Ried";
      d.customers.push_back(c);
      Machine m;
      m.id = 2;
      m.name = "Mulcher";
      m.rate = 60;
      m.active = true;
      d.machines.push_back(m);
      d.next_id = 10;
      return {};
    }));
  }
};

TEST_F(QRPages, ListTakeOverDismissReset) {
  auto list = fx.get("/qr-meldungen");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("href=\"/vermietungen/bearbeiten?meldung=q1\""), std::string::npos);
  EXPECT_EQ(list.body.find("Egge"), std::string::npos) << "handled in the old program: only with show=all";
  auto all = fx.get("/qr-meldungen?show=all");
  EXPECT_NE(all.body.find("im alten Programm erledigt"), std::string::npos);

  auto editor = fx.get("/vermietungen/bearbeiten?meldung=q1");
  ASSERT_EQ(editor.status, 200);
  EXPECT_NE(editor.body.find("Aus QR-Meldung übernommen"), std::string::npos);
  EXPECT_NE(editor.body.find("name=\"report_id\" value=\"q1\""), std::string::npos);
  EXPECT_NE(editor.body.find("<option value=\"1\" selected>"), std::string::npos);
  EXPECT_EQ(fx.get("/vermietungen/bearbeiten?meldung=zz").header("Location"),
            "/qr-meldungen?fehler=Diese+Meldung+wurde+auf+dem+QR-Server+nicht+gefunden.");

  auto saved = fx.post("/vermietungen/bearbeiten", "id=0&customer_id=1&report_id=q1&p_kind=machine&p_machine=2&p_qty=2");
  EXPECT_EQ(saved.header("Location"), "/vermietungen/bearbeiten?id=10&ok=QR-Meldung+%C3%BCbernommen+und+Vermietung+gespeichert.");
  fx.post("/vermietungen/bearbeiten", "id=10&customer_id=1&report_id=q1&p_kind=machine&p_machine=2&p_qty=2&p_id=1");
  auto d = fx.app->store->Get();
  EXPECT_EQ(d->rentals[0].report_ids, (std::vector<std::string>{"q1"}));
  EXPECT_EQ(json::parse(d->reports.at("q1"))["rental_id"], 10);
  EXPECT_EQ(fx.post("/qr-meldungen/zuruecksetzen", "id=q1").header("Location"),
            "/qr-meldungen?show=all&fehler=Diese+Meldung+ist+in+einer+Vermietung+%C3%BCbernommen.+Zuerst+dort+die+Position+l%C3%B6schen.");
  fx.post("/vermietungen/loeschen", "id=10");
  EXPECT_EQ(fx.post("/qr-meldungen/zuruecksetzen", "id=q1").header("Location"),
            "/qr-meldungen?show=all&ok=Meldung+wieder+als+neu+markiert.");

  EXPECT_EQ(fx.post("/qr-meldungen/verwerfen", "id=").header("Location"), "/qr-meldungen?fehler=Meldung+fehlt.");
  EXPECT_EQ(fx.post("/qr-meldungen/verwerfen", "id=q1").header("Location"),
            "/qr-meldungen?ok=Meldung+verworfen+%28nur+in+Tarvolin+3+vermerkt%29.");
  EXPECT_NE(fx.get("/qr-meldungen").body.find("Keine neuen Meldungen (2 erledigte unter «Alle anzeigen»)."), std::string::npos);
}
}  // namespace
