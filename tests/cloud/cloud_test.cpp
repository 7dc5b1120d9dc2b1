// The cloud link against fake servers on 127.0.0.1: modes, registration, calls and their errors.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud/cloud.h"
#include "store/modes.h"
#include "support/fake_server.h"
#include "support/builders.h"
#include "support/test_support.h"

using nlohmann::json;

namespace {

// Settings hold JSON text, so each value is wrapped in quotes here: k becomes "k" with its quotes.
// Nothing is escaped, so a value with a quote or a backslash in it would not be valid JSON.
Data withSettings(std::vector<std::pair<std::string, std::string>> kv) {
  Data d;
  for (auto& [k, v] : kv) d.settings[k] = "\"" + v + "\"";
  return d;
}

TEST(CloudModes, AddressAndModes) {
  {
    // All trailing slashes go, not just one, because request paths begin with a slash of their own
    // and are appended to this address.
    EnvCloud e("https://cloud.example///");
    EXPECT_EQ(cloudURL(), "https://cloud.example");
  }
  {
    // An empty address counts as not set and gives the built-in default.
    EnvCloud e("");
    EXPECT_EQ(cloudURL(), "https://cloud.tarvolin.ch");
  }
  // Both configs live in memory alone; the mode is worked out from the settings and the config
  // passed in, with no folder involved.
  LocalConfig none, registered;
  registered.CloudSecret = "s";
  Data onlyUrl = withSettings({{"rapport_url", "https://r.example"}});
  Data both = withSettings({{"rapport_url", "https://r.example"}, {"rapport_key", "k"}});
  // The own server needs address and key together. With the address alone the mode is "" without a
  // cloud secret and "cloud" with one; with both settings the own server wins even though a secret
  // exists.
  EXPECT_EQ(rapportModus(&onlyUrl, none), "");
  EXPECT_EQ(rapportModus(&onlyUrl, registered), "cloud");
  EXPECT_EQ(rapportModus(&both, registered), "eigen");
  EXPECT_EQ(rapportModus(nullptr, none), "");
  // Neither config is the main program. That bars changes on the own server, while in cloud mode
  // they are allowed all the same.
  EXPECT_FALSE(cloud::serverDarfAendern(&both, registered));
  EXPECT_TRUE(cloud::serverDarfAendern(&onlyUrl, registered));
  EXPECT_EQ(cloud::betriebName(nullptr), "Betrieb");
  EXPECT_EQ(cloud::betriebName(&both), "Betrieb");
}

// Registration is tried three times: an answer without a secret fails and stores nothing, a
// complete one is stored, and the third call succeeds from what is stored without a request. Hence
// two requests seen after three calls.
TEST(CloudRegister, OnceWithAnswerAndNothingWithoutSecret) {
  testing_support::TempDir dir;
  FakeServer fake;
  EnvCloud e(fake.url());
  fake.reply = [](auto&, auto& res) { res.set_content(R"({"betrieb_id":"b1","code":"K7"})", "application/json"); };
  // No company_name is set, so the name sent in the registration is the owner's.
  Data d = withSettings({{"owner_name", "Hans"}});
  auto st = cloud::cloudRegister(dir.path(), &d);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "Antwort der Cloud unvollständig");
  EXPECT_TRUE(loadLocal(dir.path()).CloudSecret.empty());

  fake.reply = [](auto&, auto& res) {
    res.set_content(R"({"betrieb_id":"b1","secret":"geheim","code":"K7"})", "application/json");
  };
  ASSERT_TRUE(cloud::cloudRegister(dir.path(), &d));
  LocalConfig c = loadLocal(dir.path());
  EXPECT_EQ(c.CloudSecret, "geheim");
  EXPECT_EQ(c.CloudCode, "K7");
  EXPECT_EQ(c.CloudID, "b1");
  ASSERT_TRUE(cloud::cloudRegister(dir.path(), &d));
  ASSERT_EQ(fake.count(), 2u) << "registered installations do not register again";
  // The fake server records a request as method, path, authorization, version and body, separated
  // by spaces. Nothing before the body contains a brace, so the JSON starts at the first one.
  // Index 1 is the second, successful attempt.
  auto body = json::parse(fake.seen[1].substr(fake.seen[1].find('{')));
  EXPECT_EQ(body["name"], "Hans");
  EXPECT_EQ(body["version"], "3.8.1");
  EXPECT_EQ(body["kennung"].get<std::string>().size(), 32u);
  // rfind with position 0 can match at the very start alone, so comparing with 0 is a prefix test.
  // The two spaces after the path enclose the empty authorization.
  EXPECT_EQ(fake.seen[1].rfind("POST /api/register  3.8.1 ", 0), 0u) << "no authorization, version header";

  // calls carry the secret and the version
  json answer;
  ASSERT_TRUE(cloud::cloudCall(dir.path(), "GET", "/api/admin/ping", nullptr, {nullptr, &answer}));
  EXPECT_EQ(fake.seen[2].rfind("GET /api/admin/ping Bearer geheim 3.8.1", 0), 0u);
}

// Turning the secret over takes two requests in a fixed order: the old secret asks for a new one,
// then a ping carries the new one. Without a stored secret it is refused before anything is sent.
TEST(CloudRegister, TheSecretIsTurnedOverAndUsedAtOnce) {
  testing_support::TempDir dir;
  FakeServer fake;
  EnvCloud e(fake.url());
  EXPECT_EQ(cloud::cloudTurnSecret(dir.path()).error().msg, "Tarvolin ist noch nicht mit der Cloud verbunden.");
  EXPECT_EQ(fake.count(), 0u);
  ASSERT_TRUE(updateLocal(dir.path(), [](LocalConfig& c) -> Status {
    c.CloudSecret = "alt";
    return {};
  }));
  // The answer depends on the path because the call makes two different requests, and just the
  // first has to bring a secret.
  fake.reply = [](auto& q, auto& res) {
    if (q.path == "/api/admin/secret") res.set_content(R"({"secret":"neu"})", "application/json");
    else res.set_content("{}", "application/json");
  };
  ASSERT_TRUE(cloud::cloudTurnSecret(dir.path()));
  EXPECT_EQ(loadLocal(dir.path()).CloudSecret, "neu");
  ASSERT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.seen[0].rfind("POST /api/admin/secret Bearer alt ", 0), 0u);
  EXPECT_EQ(fake.seen[1].rfind("GET /api/admin/ping Bearer neu ", 0), 0u) << "the new one used at once ends the old one";
  // an answer without a secret keeps the one the program has
  fake.reply = [](auto&, auto& res) { res.set_content("{}", "application/json"); };
  EXPECT_FALSE(cloud::cloudTurnSecret(dir.path()));
  EXPECT_EQ(loadLocal(dir.path()).CloudSecret, "neu");
}

// Covers the error texts of the cloud first and then of the own server. The order matters: the
// first call relies on no secret being stored yet, and the 404 answer set for the cloud is used
// again for the own server.
TEST(CloudCalls, ErrorsOfBothServers) {
  testing_support::TempDir dir;
  FakeServer fake;
  EnvCloud e(fake.url());
  EXPECT_EQ(cloud::cloudCall(dir.path(), "GET", "/x", nullptr, {}).error().msg,
            "Tarvolin ist noch nicht mit der Cloud verbunden (Internet?).");
  LocalConfig c;
  c.CloudSecret = "geheim";
  ASSERT_TRUE(saveLocal(dir.path(), c));
  fake.reply = [](auto&, auto& res) {
    res.status = 500;
    res.set_content(R"({"error":"kaputt"})", "application/json");
  };
  // A JSON answer with an error field supplies the text; an answer that is not JSON, as in the
  // next case, leaves just the status number.
  EXPECT_EQ(cloud::cloudCall(dir.path(), "GET", "/x", nullptr, {}).error().msg, "Tarvolin Cloud: kaputt");
  fake.reply = [](auto&, auto& res) {
    res.status = 404;
    res.set_content("nix", "text/plain");
  };
  EXPECT_EQ(cloud::cloudCall(dir.path(), "GET", "/x", nullptr, {}).error().msg, "Tarvolin Cloud: Fehler 404");
  {
    EnvCloud closed("http://127.0.0.1:9");
    EXPECT_EQ(cloud::cloudCall(dir.path(), "GET", "/x", nullptr, {}).error().msg, "Tarvolin Cloud nicht erreichbar (Internet?)");
  }

  LocalConfig test;  // test phase
  Data none;
  EXPECT_EQ(cloud::rapportCall(&none, test, "GET", "/x", nullptr, {}).error().msg, "Der Rapport-Server ist nicht eingerichtet.");
  // The address ends in a slash, yet the path recorded below has a single one, so it is trimmed
  // for the own server too.
  Data own = withSettings({{"rapport_url", fake.url() + "/"}, {"rapport_key", "k"}});
  size_t before = fake.count();
  // Outside the main program a PUT to the own server is refused while the GET below goes through:
  // reading is allowed in the test phase, changing is not.
  EXPECT_EQ(cloud::rapportCall(&own, test, "PUT", "/api/admin/lists", nullptr, {}).error().msg,
            cloud::errNotMainProgram().msg);
  EXPECT_EQ(fake.count(), before) << "refused before any request";
  // The own server's plain text body is quoted with the status after it, whereas the same answer
  // from the cloud gave "Fehler 404".
  EXPECT_EQ(cloud::rapportCall(&own, test, "GET", "/api/admin/ping", nullptr, {}).error().msg, "Rapport-Server: nix (404)");
  EXPECT_EQ(fake.seen.back().rfind("GET /api/admin/ping Bearer k  ", 0), 0u) << "own server: its key, no version";
  fake.reply = [](auto&, auto& res) { res.set_content(R"([1,2])", "application/json"); };
  json answer;
  test.MainProgram = true;
  json body{{"a", 1}};
  ASSERT_TRUE(cloud::rapportCall(&own, test, "PUT", "/api/admin/lists", &body, {nullptr, &answer}));
  EXPECT_EQ(answer, json::array({1, 2}));
  EXPECT_EQ(fake.seen.back(), "PUT /api/admin/lists Bearer k  {\"a\":1}");
  Data closed = withSettings({{"rapport_url", "http://127.0.0.1:9"}, {"rapport_key", "k"}});
  // Just the beginning is compared, since the reason after the colon comes from the failed
  // connection.
  EXPECT_EQ(cloud::rapportCall(&closed, test, "GET", "/x", nullptr, {}).error().msg.rfind("Rapport-Server nicht erreichbar (Internet?): ", 0), 0u);

  // serverCall picks the own server when both are configured
  ASSERT_TRUE(saveLocal(dir.path(), [&] { LocalConfig l = loadLocal(dir.path()); l.MainProgram = false; return l; }()));
  ASSERT_TRUE(cloud::serverCall(dir.path(), &own, "GET", "/own", nullptr, {}));
  EXPECT_EQ(fake.seen.back().rfind("GET /own Bearer k", 0), 0u);
}
}  // namespace

#include "cloud/sync.h"
#include "store/store.h"

namespace {
// A store with two customers and two machines, linked to the cloud by a secret but not the main
// program. The active machine has no QR token and the inactive one has, so each belongs to exactly
// one of the two machine lists. Members are destroyed in reverse order: the store goes before the
// server and the folder it lives in.
struct SyncFixture : ::testing::Test {
  testing_support::TempDir dir;
  FakeServer fake;
  std::unique_ptr<EnvCloud> env;
  std::shared_ptr<Store> store;
  void SetUp() override {
    env = std::make_unique<EnvCloud>(fake.url());
    store = std::shared_ptr<Store>(Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}).value());
    Data d;
    d.settings["company_name"] = "\"Hof Ried\"";
    for (auto [id, name, city] : {std::tuple{1, "zeller", "Bern"}, {2, "Amsler", "Ried"}}) {
      Customer c;
      c.id = id;
      c.last_name = name;
      c.city = city;
      d.customers.push_back(c);
    }
    Machine on;
    on.id = 3;
    on.name = "Mulcher";
    on.unit = "h";
    on.rate = 99;
    on.active = true;
    Machine off = on;
    off.id = 4;
    off.name = "Alt";
    off.active = false;
    off.qr_token = "m_1";
    d.machines = {on, off};
    ASSERT_TRUE(store->Replace(std::move(d), "test"));
    LocalConfig c;
    c.CloudSecret = "geheim";
    ASSERT_TRUE(saveLocal(dir.path(), c));
  }
  // Cuts each recorded request at its second space, leaving method and path: "PUT /api/admin/lists
  // Bearer k ..." becomes "PUT /api/admin/lists". The lock is needed because the fake server may
  // be recording a request from another thread at that moment.
  std::vector<std::string> paths() {
    std::lock_guard lk(fake.mu);
    std::vector<std::string> out;
    for (auto& s : fake.seen) out.push_back(s.substr(0, s.find(' ', s.find(' ') + 1)));
    return out;
  }
};

// With 2026-12-17 as today the window runs from 2026-12-16 to 2026-12-31, both included: yesterday
// up to 14 days ahead. The machine gets a rate and a minimum rent so that their absence from the
// result means something.
TEST(PhoneJobs, TheComingDaysForTheirEmployeesWithoutPrices) {
  Data d;
  Customer c = testing_support::customer(1, "", "Kühn");
  c.city = "Ried";
  d.customers.push_back(c);
  d.machines.push_back(testing_support::machine(3, "Mulcher", 95, "h").minRent(50));
  auto job = [&](int64_t id, std::string date, std::vector<std::string> people) {
    Job j;
    j.id = id;
    j.customer_id = 1;
    j.date = std::move(date);
    j.work = "Mulchen";
    j.machine_ids = {3};
    j.employee_ids = std::move(people);
    d.jobs.push_back(j);
  };
  job(10, "2026-12-15", {"e1"});  // two days ago: gone
  job(11, "2026-12-16", {"e1"});  // yesterday: still to report
  job(12, "2026-12-31", {"e1", "e2"});
  job(13, "2027-01-01", {"e1"});  // beyond two weeks
  job(14, "2026-12-18", {});      // nobody's
  job(15, "2026-12-17", {"e2"});
  // Index 5 is job 15. It is dated today and has an employee, so the report alone keeps it out.
  d.jobs.mut(d.jobs.begin() + 5).report_id = "r-1";  // reported: off the phones
  auto out = cloud::phoneJobs(d, "2026-12-17");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["id"], 11);
  EXPECT_EQ(out[1]["id"], 12);
  EXPECT_EQ(out[1]["employees"], nlohmann::json({"e1", "e2"}));
  // The whole text is compared, so any field added to what the phones receive fails here, a price
  // included. nlohmann::json writes the keys in alphabetical order, which keeps the text stable.
  EXPECT_EQ(out[0].dump(),
            R"({"address":"Ried","city":"Ried","customer":"Kühn","customer_id":1,"date":"2026-12-16","employees":["e1"],"id":11,)"
            R"("machines":[{"id":3,"name":"Mulcher","unit":"h"}],"notes":"","place":"","quantity":0.0,"state":"geplant",)"
            R"("time":"","unit":"","work":"Mulchen"})")
      << "no rate, no minimum rent";
}

TEST_F(SyncFixture, ListsContentAndOnlyChanges) {
  auto lists = cloud::handyListen(*store->Get());
  // Customers come out by label, not in stored order: Amsler with id 2 stands before zeller with
  // id 1. The inactive machine is missing here but appears in the QR list below, where having a
  // token is what counts.
  EXPECT_EQ(lists.dump(),
            R"({"customers":[{"city":"Ried","id":2,"label":"Amsler"},{"city":"Bern","id":1,"label":"zeller"}],)"
            R"("jobs":[],"machines":[{"category":"","id":3,"name":"Mulcher","unit":"h"}]})");
  EXPECT_EQ(cloud::qrMachineList(*store->Get()).dump(), R"([{"id":4,"name":"Alt","token":"m_1","unit":"h"}])");
  EXPECT_EQ(cloud::hashOf(lists).size(), 16u);
  // an inactive customer is not on the phones
  Data gone = *store->Get();
  gone.customers[0].inactive = true;
  EXPECT_EQ(cloud::handyListen(gone)["customers"].size(), 1u);

  cloud::Syncer sync(dir.path(), store);
  // The request counts build on each other with the same Syncer: 3 for the first sync, 1 more when
  // nothing changed, 3 more when forced, so 7 before the settings change.
  ASSERT_TRUE(sync.syncServer(false));
  EXPECT_EQ(paths(), (std::vector<std::string>{"PUT /api/admin/lists", "PUT /api/admin/qr", "PUT /api/admin/betrieb"}));
  ASSERT_TRUE(sync.syncServer(false));
  EXPECT_EQ(paths().size(), 4u) << "unchanged lists: only the business name again";
  EXPECT_EQ(paths().back(), "PUT /api/admin/betrieb");
  ASSERT_TRUE(sync.syncServer(true));
  EXPECT_EQ(paths().size(), 7u);

  // hidden customers: an empty list, not a missing one; no QR tokens: no QR request
  ASSERT_TRUE(store->Update([](Data& d) -> Status {
    d.settings["rapport_hide_customers"] = "true";
    d.machines[1].qr_token.clear();
    return {};
  }));
  ASSERT_TRUE(sync.syncServer(false));
  auto all = paths();
  // The first 7 requests belong to the syncs above, so index 7 is the first of this one.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 7, all.end()),
            (std::vector<std::string>{"PUT /api/admin/lists", "PUT /api/admin/betrieb"}));
  EXPECT_NE(fake.seen[7].find("\"customers\":[]"), std::string::npos);

  // a failed list upload stops the sync and is tried again next time
  fake.reply = [](auto&, auto& res) { res.status = 500; };
  // The rename makes the list differ from the last one sent; an unchanged list would be skipped
  // and the failure never met.
  ASSERT_TRUE(store->Update([](Data& d) -> Status {
    d.machines[0].name = "Mulcher neu";
    return {};
  }));
  auto failed = sync.syncServer(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().msg, "Tarvolin Cloud: Fehler 500");
  fake.reply = [](auto&, auto& res) { res.set_content("{}", "application/json"); };
  size_t before = paths().size();
  // Nothing changed since the failed attempt and the sync is not forced, so the list goes out
  // again just because a failed upload does not count as sent.
  ASSERT_TRUE(sync.syncServer(false));
  EXPECT_EQ(paths()[before], "PUT /api/admin/lists");
}

// The refusal reaches the caller as a failed sync and is also kept for qrProblem, which takes no
// Syncer and so reads state shared across the program. The next unforced sync sends the same list
// again, and its acceptance clears the text.
TEST_F(SyncFixture, AQrIdentifierOfAnotherBusinessIsNamedUntilTheListIsAccepted) {
  fake.reply = [](auto& q, auto& res) {
    if (q.path == "/api/admin/qr") {
      res.status = 409;
      res.set_content(R"({"error":"Diese QR-Kennungen gehören einem anderen Betrieb: m_1.","refused":["m_1"]})",
                      "application/json");
    } else {
      res.set_content("{}", "application/json");
    }
  };
  cloud::Syncer sync(dir.path(), store);
  auto refused = sync.syncServer(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(cloud::qrProblem(), "Tarvolin Cloud: Diese QR-Kennungen gehören einem anderen Betrieb: m_1.");
  fake.reply = [](auto&, auto& res) { res.set_content("{}", "application/json"); };
  ASSERT_TRUE(sync.syncServer(false));
  EXPECT_EQ(cloud::qrProblem(), "") << "tried again and accepted";
}

TEST_F(SyncFixture, OwnServerInTestPhaseSendsNothingAndSchedulesJoin) {
  ASSERT_TRUE(store->Update([&](Data& d) -> Status {
    d.settings["rapport_url"] = "\"" + fake.url() + "\"";
    d.settings["rapport_key"] = "\"k\"";
    return {};
  }));
  cloud::Syncer sync(dir.path(), store);
  // Even a forced sync reports success without sending anything, the QR list for the cloud
  // included.
  ASSERT_TRUE(sync.syncServer(true));
  EXPECT_EQ(fake.count(), 0u);

  LocalConfig c = loadLocal(dir.path());
  c.MainProgram = true;
  ASSERT_TRUE(saveLocal(dir.path(), c));
  for (int i = 0; i < 3; ++i) sync.scheduleSync();
  // The scheduled sync runs in the background, so this waits up to 8 seconds (80 times 100 ms) for
  // its first request. The further 300 ms let the remaining requests arrive and would give a
  // wrongly started second sync time to show.
  for (int i = 0; i < 80 && fake.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // three requests, one sync: the lists to the own server, the QR machines to the cloud (QR mode "cloud")
  EXPECT_EQ(paths(), (std::vector<std::string>{"PUT /api/admin/lists", "PUT /api/admin/qr", "PUT /api/admin/betrieb"}));
  // Both servers are the same fake, so the credential tells them apart: the own server's key for
  // the lists, the cloud secret for the QR machines. The position found must equal the length of
  // method and path, so the credential follows directly.
  EXPECT_EQ(fake.seen[0].find("Bearer k "), std::string("PUT /api/admin/lists ").size());
  EXPECT_EQ(fake.seen[1].find("Bearer geheim "), std::string("PUT /api/admin/qr ").size());
}
}  // namespace
