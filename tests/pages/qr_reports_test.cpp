// QR report pages: list, take-over, dismiss and reset.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports/qr_reports.h"
#include "support/fake_server.h"
#include "pages/qr_reports.h"
#include "pages/web_support.h"
#include "support/builders.h"

using nlohmann::json;

namespace {
// Runs the application against a local fake server that gives the same two reports to every
// request. q1 has no status and is new, q2 is already done on the server. The store knows a
// customer and a machine with the names used in q1, so the take-over can preselect the customer.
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
      d.customers.push_back(testing_support::customer(1, "Anna", "Ried"));
      d.machines.push_back(testing_support::machine(2, "Mulcher", 60).active());
      // The first rental saved therefore gets id 10, which the redirects below expect.
      d.next_id = 10;
      return {};
    }));
  }
};

// One report goes through its whole life, and the order matters: taken over, saved twice, reset
// refused while the rental holds it, reset after the rental is deleted, then dismissed.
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
  // A report id the server does not list leads back to the list with an error instead of opening
  // an empty editor.
  EXPECT_EQ(fx.get("/vermietungen/bearbeiten?meldung=zz").header("Location"),
            "/qr-meldungen?fehler=Diese+Meldung+wurde+auf+dem+QR-Server+nicht+gefunden.");

  auto saved = fx.post("/vermietungen/bearbeiten", "id=0&customer_id=1&report_id=q1&p_kind=machine&p_machine=2&p_qty=2");
  EXPECT_EQ(saved.header("Location"), "/vermietungen/bearbeiten?id=10&ok=QR-Meldung+%C3%BCbernommen+und+Vermietung+gespeichert.");
  // Saving the existing rental again with the same report_id must not enter the report a second
  // time.
  fx.post("/vermietungen/bearbeiten", "id=10&customer_id=1&report_id=q1&p_kind=machine&p_machine=2&p_qty=2&p_id=1");
  auto d = fx.app->store->Get();
  EXPECT_EQ(d->rentals[0].report_ids, (std::vector<std::string>{"q1"}));
  // The state of each report is kept as JSON text under its id and names the rental that took it
  // over.
  EXPECT_EQ(json::parse(d->reports.at("q1"))["rental_id"], 10);
  EXPECT_EQ(fx.post("/qr-meldungen/zuruecksetzen", "id=q1").header("Location"),
            "/qr-meldungen?show=all&fehler=Diese+Meldung+ist+in+einer+Vermietung+%C3%BCbernommen.+Zuerst+dort+die+Position+l%C3%B6schen.");
  // Deleting the rental releases the report; the same reset that was refused above now succeeds.
  fx.post("/vermietungen/loeschen", "id=10");
  EXPECT_EQ(fx.post("/qr-meldungen/zuruecksetzen", "id=q1").header("Location"),
            "/qr-meldungen?show=all&ok=Meldung+wieder+als+neu+markiert.");

  EXPECT_EQ(fx.post("/qr-meldungen/verwerfen", "id=").header("Location"), "/qr-meldungen?fehler=Meldung+fehlt.");
  EXPECT_EQ(fx.post("/qr-meldungen/verwerfen", "id=q1").header("Location"),
            "/qr-meldungen?ok=Meldung+verworfen+%28nur+in+Tarvolin+3+vermerkt%29.");
  // Two are done: q1, dismissed just now in the local data, and q2, marked done by the server.
  EXPECT_NE(fx.get("/qr-meldungen").body.find("Keine neuen Meldungen (2 erledigte unter «Alle anzeigen»)."), std::string::npos);
}
}  // namespace
