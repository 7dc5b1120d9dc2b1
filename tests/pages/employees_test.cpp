// Employees and their mobile logins against a fake report server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/local_config.h"
#include "support/fake_server.h"
#include "pages/web_support.h"

using nlohmann::json;

namespace {
// Fixture that points the app at a local fake report server. Employees are saved in the store and
// then sent to that server, whose answer decides whether a PIN counts as set; tests look at both
// sides, through data() and fake.seen.
struct Employees : ::testing::Test {
  WebFixture fx;
  FakeServer fake;
  void SetUp() override {
    fx.firstRun();
    fake.reply = [this](const httplib::Request& q, httplib::Response& res) {
      if (q.path == "/api/admin/users") {
        json users = json::array();
        // has_pin is true for a user sent with a PIN. It comes back once as the number 1 and once
        // as the string "0", so the program has to understand both types, and the text "0" must
        // count as no.
        for (auto& u : json::parse(q.body)) users.push_back({{"id", u["id"]}, {"has_pin", u.contains("pin") ? json(1) : json("0")}});
        res.set_content(json{{"users", users}}.dump(), "application/json");
      } else {
        res.set_content("{}", "application/json");
      }
    };
    ASSERT_TRUE(fx.app->store->Update([&](Data& d) -> Status {
      // The address is known only once the fake server exists, and it needs JSON quotes like other
      // stored strings.
      d.settings["rapport_url"] = "\"" + fake.url() + "\"";
      d.settings["rapport_key"] = "\"k\"";
      return {};
    }));
  }
  // Loads the local settings before changing the one flag, so the others survive the save.
  // Employees can be saved only after this.
  void mainProgram() {
    LocalConfig c = loadLocal(fx.dir.path());
    c.MainProgram = true;
    ASSERT_TRUE(saveLocal(fx.dir.path(), c));
  }
  // Returns the state at the time of the call; ask again after each request.
  std::shared_ptr<const Data> data() { return fx.app->store->Get(); }
};

TEST_F(Employees, ChecksInOrder) {
  // The input is valid, so only the missing main program role can be the reason for the refusal.
  auto refused = fx.post("/mitarbeiter/speichern", "name=Hans&login=hans&pin=1234");
  EXPECT_NE(refused.header("Location").find("fehler=Das+ist+erst+m%C3%B6glich"), std::string::npos);
  EXPECT_TRUE(data()->employees.empty());
  mainProgram();
  // Each case breaks one rule and leaves the other fields valid. The plus sign decodes to a space,
  // so the first name is blank; 31 letters are one more than the limit of 30.
  struct Case {
    std::string body, text;
  } cases[] = {
      {"name=+&login=hans&pin=1234", "Bitte+den+Namen+eintragen."},
      {"name=Hans&login=h&pin=1234", "Benutzername%3A+2%E2%80%9330+Zeichen"},
      {"name=Hans&login=" + std::string(31, 'a') + "&pin=1234", "Benutzername%3A"},
      {"name=Hans&login=h%C3%A4ns&pin=1234", "Benutzername%3A"},
      {"name=Hans&login=hans&pin=123", "PIN%3A+4+bis+12+Ziffern."},
      {"name=Hans&login=hans&pin=12a4", "PIN%3A+4+bis+12+Ziffern."},
      {"name=Hans&login=hans&pin=", "PIN%3A+4+bis+12+Ziffern."},
  };
  for (auto& c : cases) EXPECT_NE(fx.post("/mitarbeiter/speichern", c.body).header("Location").find(c.text), std::string::npos) << c.body;
  EXPECT_TRUE(data()->employees.empty());
}

TEST_F(Employees, SaveEditDeleteAndUpload) {
  mainProgram();
  // The login is sent with spaces around it and capitals, and is stored trimmed and in lower case.
  auto ok = fx.post("/mitarbeiter/speichern", "name=Hans+Muster&login=+H.Muster+&pin=1234");
  EXPECT_EQ(ok.header("Location"), "/mitarbeiter?ok=Mitarbeiter+gespeichert+%E2%80%93+der+Zugang+f%C3%BCrs+Handy+ist+bereit.");
  ASSERT_EQ(data()->employees.size(), 1u);
  const Employee e = data()->employees[0];
  EXPECT_EQ(e.login, "h.muster");
  // Four characters for "emp-" and twelve more for the rest of the id.
  EXPECT_EQ(e.id.size(), 16u);
  EXPECT_EQ(e.id.rfind("emp-", 0), 0u);
  EXPECT_TRUE(e.active);
  EXPECT_TRUE(e.pin_set);
  EXPECT_FALSE(e.synced.empty());
  EXPECT_NE(fake.seen.back().find("\"pin\":\"1234\""), std::string::npos);

  // A login must be unique; this one belongs to Hans.
  EXPECT_EQ(fx.post("/mitarbeiter/speichern", "name=Anna&login=h.muster&pin=9999").header("Location"),
            "/mitarbeiter?fehler=Der+Benutzername+%C2%ABh.muster%C2%BB+ist+schon+vergeben.");
  // With an id the form edits instead of adding. An empty active switches the employee off, and an
  // empty PIN is left out of the request altogether.
  fx.post("/mitarbeiter/speichern", "id=" + e.id + "&name=Hans&login=h.muster&pin=&active=");
  EXPECT_FALSE(data()->employees[0].active);
  EXPECT_EQ(fake.seen.back().find("\"pin\""), std::string::npos) << "an empty PIN keeps the server's PIN";
  EXPECT_FALSE(data()->employees[0].pin_set) << "as the (fake) server answered";

  // server unreachable: saved locally, the state stays
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    // Nothing is expected to listen on this local port, so the connection fails.
    d.settings["rapport_url"] = "\"http://127.0.0.1:9\"";
    return {};
  }));
  auto offline = fx.post("/mitarbeiter/speichern", "name=Anna&login=anna&pin=5678");
  EXPECT_NE(offline.header("Location").find("Lokal+gespeichert%2C+aber+noch+nicht+auf+dem+Server"), std::string::npos);
  EXPECT_NE(offline.header("Location").find("und+die+PIN+nochmals+setzen."), std::string::npos);
  ASSERT_EQ(data()->employees.size(), 2u);
  // An empty synced marks an employee the server has not confirmed yet.
  EXPECT_TRUE(data()->employees[1].synced.empty());
  // The employee is deleted here even though the server cannot be told; the message says the login
  // is blocked at the next sync.
  EXPECT_EQ(fx.post("/mitarbeiter/loeschen", "id=" + e.id).header("Location"),
            "/mitarbeiter?fehler=Gel%C3%B6scht%2C+aber+der+Server+wurde+nicht+erreicht+%E2%80%93+der+Zugang+wird+beim+n%C3%A4chsten+Abgleich+gesperrt.");
  EXPECT_EQ(data()->employees.size(), 1u);
  EXPECT_EQ(fx.post("/mitarbeiter/loeschen", "id=nix").header("Location"), "/mitarbeiter?fehler=Mitarbeiter+nicht+gefunden.");

  // Hans is gone, so index 0 is now Anna.
  auto page = fx.get("/mitarbeiter?id=" + data()->employees[0].id);
  EXPECT_NE(page.body.find("Neue PIN (leer = unverändert)"), std::string::npos);
}
}  // namespace
