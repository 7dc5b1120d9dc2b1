// The cloud service against a real PostgreSQL (the cluster the test run starts): each test gets a
// database of its own and talks to the service over HTTP, as the program and the phones do.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <ctime>
#include <iomanip>
#include <regex>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <sstream>
#include <thread>

#include "platform/secret.h"
#include "service/api.h"
#include "service/storage.h"

using nlohmann::json;

namespace {
std::string clusterConninfo() {
  std::ifstream in(TARVOLIN_TEST_PG_DIR "/conninfo");
  std::string line;
  std::getline(in, line);
  // the cluster's own database for creating the test's
  auto at = line.find("dbname=");
  return at == std::string::npos ? line : line.substr(0, at);
}

// A tiny PNG and JPEG head: enough for the service's image check.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "bild-1";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "bild-2";

struct Answer {
  int status = 0;
  json body;
  std::string raw;
  httplib::Headers headers;
};

class Service : public ::testing::Test {
 protected:
  service::ApiOptions options;

  void SetUp() override {
    base_ = clusterConninfo();
    ASSERT_FALSE(base_.empty()) << "no test cluster (scripts/pg-cluster)";
    db_ = "t_" + *secret::randomHex(6);
    pqxx::connection c(base_ + " dbname=postgres");
    pqxx::nontransaction(c).exec("CREATE DATABASE " + db_);
    options.qrPerHour = 3;
    start();
  }

  void start() {
    auto st = service::Storage::open(base_ + " dbname=" + db_);
    ASSERT_TRUE(st) << st.error().msg;
    storage_ = std::move(*st);
    svr_ = std::make_unique<service::HttpServer>(service::serverOptions());
    routes_ = service::installRoutes(*svr_, *storage_, options);
    port_ = svr_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { svr_->run(); });
    while (!svr_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    svr_->stop();
    if (thread_.joinable()) thread_.join();
    routes_.reset();
    storage_.reset();
    svr_.reset();
  }

  void TearDown() override {
    if (svr_) stop();
    pqxx::connection c(base_ + " dbname=postgres");
    pqxx::nontransaction(c).exec("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
  }

  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& auth = "", const std::string& type = "application/json") {
    return callOn(port_, method, path, body, auth, type);
  }
  Answer callOn(int port, const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& auth = "", const std::string& type = "application/json") {
    httplib::Client cli("127.0.0.1", port);
    httplib::Headers h;
    if (!auth.empty()) h.emplace("Authorization", "Bearer " + auth);
    httplib::Result r = method == "GET"    ? cli.Get(path, h)
                        : method == "PUT"  ? cli.Put(path, h, body, type)
                                           : cli.Post(path, h, body, type);
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.raw = r->body;
    a.headers = r->headers;
    a.body = json::parse(r->body, nullptr, false);
    return a;
  }
  Answer send(const std::string& method, const std::string& path, const json& body, const std::string& auth = "") {
    return call(method, path, body.dump(), auth);
  }

  // A registered business with one employee "hans" (PIN 4711); gives the secret and the code.
  std::pair<std::string, std::string> business(const std::string& kennung, const std::string& login = "hans") {
    auto reg = send("POST", "/api/register", json{{"version", "3.8.1"}, {"kennung", kennung}, {"name", "Hof " + kennung}});
    EXPECT_EQ(reg.status, 200) << reg.raw;
    std::string secret = reg.body["secret"], code = reg.body["code"];
    auto users = send("PUT", "/api/admin/users",
                      json::array({{{"id", "emp-1"}, {"login", login}, {"name", "Hans Muster"}, {"active", true}, {"pin", "4711"}}}),
                      secret);
    EXPECT_EQ(users.status, 200) << users.raw;
    return {secret, code};
  }

  std::string mobileLogin(const std::string& code, const std::string& login = "hans", const std::string& pin = "4711") {
    auto a = send("POST", "/app/anmelden", json{{"code", code}, {"login", login}, {"pin", pin}});
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body.value("token", "");
  }

  std::map<std::string, int64_t> counts(const std::string& secret) {
    std::map<std::string, int64_t> out;
    auto p = call("GET", "/api/admin/ping", "", secret);
    for (auto& r : p.body["rapports"]) out[r["status"]] = r["n"];
    out["users"] = p.body["users"];
    return out;
  }

  std::string base_, db_;
  std::unique_ptr<service::Storage> storage_;
  std::unique_ptr<service::HttpServer> svr_;
  std::shared_ptr<void> routes_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(Service, AComputersIdentifierNeverGivesAccessToABusiness) {
  auto first = send("POST", "/api/register", json{{"version", "3.8.1"}, {"kennung", "0123456789abcdef0123"}, {"name", "Hof A"}});
  // the same identifier again (a copied installation, or someone who learnt it): another business
  auto again = send("POST", "/api/register", json{{"version", "3.8.1"}, {"kennung", "0123456789abcdef0123"}, {"name", "Hof B"}});
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(again.status, 200);
  EXPECT_NE(again.body["betrieb_id"], first.body["betrieb_id"]);
  EXPECT_NE(again.body["code"], first.body["code"]);
  EXPECT_EQ(first.body["code"].get<std::string>().size(), 6u);
  std::string secret = first.body["secret"];
  ASSERT_EQ(send("PUT", "/api/admin/lists", json{{"customers", json::array({{{"id", 1}, {"name", "Kunde A"}}})},
                                                  {"machines", json::array()}},
                 secret).status,
            200);
  // the second one sees nothing of the first, and the first keeps its name; only hashes are stored
  auto theirs = call("GET", "/api/admin/rapports", "", again.body["secret"]);
  EXPECT_EQ(theirs.status, 200);
  pqxx::connection c(base_ + " dbname=" + db_);
  {
    pqxx::work w(c);
    EXPECT_TRUE(w.exec_params("SELECT 1 FROM business_secrets WHERE hash = $1", secret).empty());
    EXPECT_TRUE(w.exec_params("SELECT 1 FROM businesses WHERE kennung_hash = $1", "0123456789abcdef0123").empty());
    EXPECT_EQ(w.exec("SELECT name FROM businesses ORDER BY id")[0][0].as<std::string>(), "Hof A");
  }
  // the secret turned over: once the new one is used, the old one no longer works (while the
  // answer may still be on its way, the old one does)
  auto lost = call("POST", "/api/admin/secret", "", secret);
  ASSERT_EQ(lost.status, 200) << lost.raw;
  EXPECT_EQ(call("GET", "/api/admin/ping", "", secret).status, 200);
  auto turned = call("POST", "/api/admin/secret", "", secret);
  std::string fresh = turned.body["secret"];
  EXPECT_NE(fresh, secret);
  EXPECT_EQ(call("GET", "/api/admin/ping", "", fresh).status, 200);
  EXPECT_EQ(call("GET", "/api/admin/ping", "", secret).status, 401);
  EXPECT_EQ(call("GET", "/api/admin/ping", "", lost.body["secret"]).status, 401);

  struct Case {
    std::string body;
    int status;
  } refused[] = {{"", 400}, {"[]", 400}, {R"({"kennung":"kurz"})", 400}, {"{\"kennung\": [[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]}", 400}};
  for (auto& r : refused) {
    auto a = call("POST", "/api/register", r.body);
    EXPECT_EQ(a.status, r.status) << r.body;
    EXPECT_EQ(a.body["error"], "Die Kennung des Computers fehlt.") << r.body;
  }
}

TEST_F(Service, AdminRequestsNeedTheSecretAndSeeOnlyTheirBusiness) {
  auto [secretA, codeA] = business("aaaaaaaaaaaaaaaaaaaa");
  auto [secretB, codeB] = business("bbbbbbbbbbbbbbbbbbbb");
  for (auto path : {"/api/admin/ping", "/api/admin/rapports", "/api/admin/submissions", "/api/admin/files/f-1"}) {
    auto none = call("GET", path);
    EXPECT_EQ(none.status, 401) << path;
    EXPECT_EQ(none.body["error"], "Zugang verweigert: der Schlüssel fehlt.");
    EXPECT_EQ(call("GET", path, "", "falsch").body["error"], "Zugang verweigert: der Schlüssel ist ungültig.");
  }
  EXPECT_EQ(send("PUT", "/api/admin/lists", json{{"customers", json::array()}, {"machines", json::array()}}).status, 401);

  // A's report with a photo, and a QR submission for A's machine
  auto token = mobileLogin(codeA);
  auto made = send("POST", "/app/rapporte",
                   json{{"client_id", "c1"}, {"payload", {{"description", "Mähen"}}}, {"files", {{{"kind", "photo"}}}}}, token);
  ASSERT_EQ(made.status, 200) << made.raw;
  std::string fileId = made.body["dateien"][0]["id"];
  call("PUT", "/app/rapporte/" + made.body["id"].get<std::string>() + "/dateien/" + fileId, kJpeg, token, "image/jpeg");
  send("PUT", "/api/admin/qr", json{{"machines", {{{"token", "m_a"}, {"id", 3}, {"name", "Mäher"}, {"unit", "ha"}}}}}, secretA);
  ASSERT_EQ(call("POST", "/m/m_a", "datum=2026-06-01&menge=2&name=Fritz", "", "application/x-www-form-urlencoded").status, 303);

  EXPECT_EQ(call("GET", "/api/admin/rapports", "", secretA).body.size(), 1u);
  EXPECT_EQ(call("GET", "/api/admin/submissions", "", secretA).body.size(), 1u);
  EXPECT_EQ(call("GET", "/api/admin/files/" + fileId, "", secretA).raw, kJpeg);
  // B sees nothing of it and cannot mark it done or take the machine's identifier over
  EXPECT_EQ(call("GET", "/api/admin/rapports", "", secretB).body, json::array());
  EXPECT_EQ(call("GET", "/api/admin/submissions", "", secretB).body, json::array());
  EXPECT_EQ(call("GET", "/api/admin/files/" + fileId, "", secretB).status, 404);
  EXPECT_EQ(call("POST", "/api/admin/rapports/" + made.body["id"].get<std::string>() + "/done", "", secretB).status, 404);
  EXPECT_EQ(counts(secretB)["new"], 0);
  // a sticker of the first business is never taken over, and the second one is told so by name
  auto taken = send("PUT", "/api/admin/qr",
                    json{{"machines", {{{"token", "m_a"}, {"id", 9}, {"name", "Fremd"}, {"unit", "h"}},
                                       {{"token", "m_b"}, {"id", 10}, {"name", "Eigen"}, {"unit", "h"}}}}},
                    secretB);
  EXPECT_EQ(taken.status, 409) << taken.raw;
  EXPECT_EQ(taken.body["refused"], json::array({"m_a"}));
  EXPECT_NE(taken.body["error"].get<std::string>().find("m_a"), std::string::npos);
  EXPECT_NE(call("GET", "/m/m_a").raw.find("Mäher"), std::string::npos);
  EXPECT_NE(call("GET", "/m/m_b").raw.find("Eigen"), std::string::npos) << "the others are stored";
  // each business has its own logins under its own code
  EXPECT_EQ(send("POST", "/app/anmelden", json{{"code", codeB}, {"login", "hans"}, {"pin", "4711"}}).status, 200);
}

TEST_F(Service, UsersAreTheWholeListWithSlowPinHashes) {
  auto [secret, code] = business("cccccccccccccccccccc");
  auto put = [&](json users) { return send("PUT", "/api/admin/users", users, secret); };
  auto a = put(json::array({{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans"}, {"active", true}},
                            {{"id", "emp-2"}, {"login", "eva"}, {"name", "Eva"}, {"active", true}, {"pin", "123456"}}}));
  ASSERT_EQ(a.status, 200) << a.raw;
  // a list without a PIN keeps the one the server has
  EXPECT_EQ(a.body, json::parse(R"({"users":[{"has_pin":true,"id":"emp-1"},{"has_pin":true,"id":"emp-2"}]})"));
  EXPECT_EQ(counts(secret)["users"], 2);
  mobileLogin(code, "eva", "123456");
  {
    pqxx::connection c(base_ + " dbname=" + db_);
    auto hash = pqxx::work(c).exec("SELECT pin_hash FROM users WHERE id = 'emp-2'")[0][0].as<std::string>();
    EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
  }
  // logins swapped in one list are fine; one missing from the list loses access
  a = put(json::array({{{"id", "emp-2"}, {"login", "hans"}, {"name", "Eva"}, {"active", true}}}));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["users"].size(), 1u);
  EXPECT_EQ(send("POST", "/app/anmelden", json{{"code", code}, {"login", "hans"}, {"pin", "4711"}}).status, 401);
  mobileLogin(code, "hans", "123456");

  struct Case {
    json users;
    std::string error;
  } refused[] = {
      {json::array({{{"id", "a"}, {"login", "x"}, {"name", "X"}}}), "Der Benutzername «x» ist ungültig."},
      {json::array({{{"id", "a"}, {"login", "hans"}}, {{"id", "b"}, {"login", "hans"}}}), "Der Benutzername «hans» kommt zweimal vor."},
      {json::array({{{"id", "a"}, {"login", "hans"}, {"pin", "12a4"}}}), "PIN: 4 bis 12 Ziffern."},
      {json::array({{{"login", "hans"}}}), "Ein Benutzer hat keine gültige Kennung."},
      {json::object(), "Die Benutzerliste fehlt."},
      {[] {
         // each PIN is a slow hash: a list may bring only a few
         json many = json::array();
         for (int i = 0; i < 6; ++i)
           many.push_back({{"id", "u" + std::to_string(i)}, {"login", "user" + std::to_string(i)}, {"pin", "4711"}});
         return many;
       }(),
       "Höchstens 5 neue PINs auf einmal."},
  };
  for (auto& r : refused) {
    auto answer = put(r.users);
    EXPECT_EQ(answer.status, 400) << r.users;
    EXPECT_EQ(answer.body["error"], r.error);
  }
  EXPECT_EQ(counts(secret)["users"], 1);  // nothing of a refused list was taken
}

TEST_F(Service, FiveWrongPinsLockTheLoginForAQuarterOfAnHour) {
  auto [secret, code] = business("dddddddddddddddddddd");
  auto login = [&](std::string pin, std::string user = "hans", std::string c = "") {
    return send("POST", "/app/anmelden", json{{"code", c.empty() ? code : c}, {"login", user}, {"pin", pin}});
  };
  for (int i = 0; i < 4; ++i) {
    auto a = login("0000");
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body["error"], "Betriebs-Code, Benutzername oder PIN stimmt nicht – oder der Zugang ist gesperrt.");
  }
  EXPECT_EQ(login("0000").status, 429);
  auto locked = login("4711");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body["error"], "Zu viele falsche Versuche. Die Anmeldung ist für 15 Minuten gesperrt.");
  // a new PIN from the program ends the lock
  send("PUT", "/api/admin/users",
       json::array({{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans"}, {"active", true}, {"pin", "2222"}}}), secret);
  EXPECT_EQ(login("2222").status, 200);
  // the code in small letters, the name in capitals
  EXPECT_EQ(login("2222", "HANS", [&] {
              std::string c = code;
              for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
              return c;
            }()).status,
            200);
  EXPECT_EQ(login("2222", "niemand").status, 401);
  // a locked employee (inactive) may not log in, and an open session ends
  auto token = mobileLogin(code, "hans", "2222");
  send("PUT", "/api/admin/users", json::array({{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans"}, {"active", false}}}), secret);
  // its right PIN answers as a wrong one does: no answer confirms a PIN
  auto blocked = login("2222"), wrong = login("9999");
  EXPECT_EQ(blocked.status, 401);
  EXPECT_EQ(blocked.raw, wrong.raw);
  EXPECT_EQ(call("GET", "/app/listen", "", token).status, 401);
}

TEST_F(Service, AReportArrivesWhenItsLastFileHas) {
  auto [secret, code] = business("eeeeeeeeeeeeeeeeeeee");
  ASSERT_EQ(send("PUT", "/api/admin/lists",
                 json{{"customers", {{{"id", 4}, {"label", "Kühn Anna"}, {"city", "Sumiswald"}}}},
                      {"machines", {{{"id", 7}, {"name", "Traktor"}, {"unit", "h"}, {"category", "Zug"}}}}},
                 secret)
                .status,
            200);
  auto token = mobileLogin(code);
  auto lists = call("GET", "/app/listen", "", token);
  EXPECT_EQ(lists.body["customers"][0]["label"], "Kühn Anna");
  EXPECT_EQ(lists.body["machines"][0]["unit"], "h");
  EXPECT_EQ(lists.body["name"], "Hans Muster");

  json payload{{"date", "2026-06-02"},
               {"customer_id", 4},
               {"description", "Heu gepresst"},
               {"machines", {{{"machine_id", 7}, {"name", "Traktor"}, {"unit", "h"}, {"hours", 2.5}}}},
               {"signature", {{"name", "Anna Kühn"}, {"at", "2026-06-02T17:00:00Z"}}}};
  json body{{"client_id", "handy-1"},
            {"payload", payload},
            {"files", {{{"kind", "photo"}, {"mime", "image/jpeg"}}, {{"kind", "signature"}, {"mime", "image/png"}}}}};
  auto made = send("POST", "/app/rapporte", body, token);
  ASSERT_EQ(made.status, 200) << made.raw;
  std::string id = made.body["id"];
  std::string photo = made.body["dateien"][0]["id"], sign = made.body["dateien"][1]["id"];
  auto upload = [&](const std::string& file, const std::string& bytes) {
    return call("PUT", "/app/rapporte/" + id + "/dateien/" + file, bytes, token, "application/octet-stream");
  };
  EXPECT_EQ(counts(secret)["incomplete"], 1);
  EXPECT_EQ(upload(photo, "kein Bild").status, 415);
  auto first = upload(photo, kJpeg);
  EXPECT_EQ(first.body["fertig"], false);
  EXPECT_EQ(call("GET", "/api/admin/rapports", "", secret).body, json::array());

  // the answer got lost: the phone sends the report again and learns what has arrived
  auto again = send("POST", "/app/rapporte", body, token);
  EXPECT_EQ(again.body["id"], id);
  EXPECT_EQ(again.body["dateien"], json::parse(R"([{"id":")" + photo + R"(","angekommen":true},{"id":")" + sign +
                                               R"(","angekommen":false}])"));
  // another employee cannot add files to it
  send("PUT", "/api/admin/users",
       json::array({{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans Muster"}, {"active", true}},
                    {{"id", "emp-2"}, {"login", "eva"}, {"name", "Eva"}, {"active", true}, {"pin", "9999"}}}),
       secret);
  EXPECT_EQ(call("PUT", "/app/rapporte/" + id + "/dateien/" + sign, kPng, mobileLogin(code, "eva", "9999"), "image/png").status, 404);
  EXPECT_EQ(upload(sign, kPng).body["fertig"], true);
  EXPECT_EQ(upload(sign, kJpeg).status, 200);  // a repeated upload changes nothing

  // a report without files, after it in the list
  auto plain = send("POST", "/app/rapporte",
                    {{"client_id", "c-plain"}, {"payload", {{"description", "Zaun «Süd» \"neu\""}}}}, token);
  ASSERT_EQ(plain.status, 200) << plain.raw;

  auto waiting = call("GET", "/api/admin/rapports", "", secret);
  ASSERT_EQ(waiting.body.size(), 2u) << waiting.raw;
  EXPECT_EQ(waiting.body[1]["payload"]["description"], "Zaun «Süd» \"neu\"");
  EXPECT_EQ(waiting.body[1]["files"], json::array());
  auto& r = waiting.body[0];
  EXPECT_EQ(r["id"], id);
  EXPECT_EQ(r["user_name"], "Hans Muster");
  EXPECT_TRUE(std::regex_match(r["received"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  {  // in UTC, a moment ago
    std::tm tm{};
    std::istringstream in(r["received"].get<std::string>());
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
    auto age = std::time(nullptr) - timegm(&tm);
    EXPECT_TRUE(age >= -5 && age < 120) << r["received"];
  }
  EXPECT_EQ(r["payload"]["description"], "Heu gepresst");
  EXPECT_EQ(r["payload"]["machines"][0]["hours"], 2.5);
  EXPECT_EQ(r["payload"]["user"], "Hans Muster");
  EXPECT_EQ(r["files"], json::parse(R"([{"id":")" + photo + R"(","kind":"photo","mime":"image/jpeg"},{"id":")" + sign +
                                    R"(","kind":"signature","mime":"image/png"}])"));
  auto file = call("GET", "/api/admin/files/" + sign, "", secret);
  EXPECT_EQ(file.raw, kPng);

  EXPECT_EQ(call("POST", "/api/admin/rapports/" + id + "/done", "", secret).status, 200);
  EXPECT_EQ(call("POST", "/api/admin/rapports/" + plain.body["id"].get<std::string>() + "/done", "", secret).status, 200);
  EXPECT_EQ(call("GET", "/api/admin/rapports", "", secret).body, json::array());
  auto c = counts(secret);
  EXPECT_EQ(c["new"], 0);
  EXPECT_EQ(c["incomplete"], 0);
  EXPECT_EQ(c["done"], 2);

  EXPECT_EQ(send("POST", "/app/rapporte", json{{"client_id", "x"}, {"payload", "text"}}, token).status, 400);
  EXPECT_EQ(send("POST", "/app/rapporte", json{{"client_id", "x"}, {"payload", json::object()}}).status, 401);
}

TEST_F(Service, TheQrFormTakesAUseOfTheMachine) {
  auto [secret, code] = business("ffffffffffffffffffff");
  ASSERT_EQ(send("PUT", "/api/admin/qr",
                 json{{"machines", {{{"token", "m_0123"}, {"id", 12}, {"name", "Mäher <Front>"}, {"unit", "ha"}}}}}, secret)
                .status,
            200);
  auto page = call("GET", "/m/m_0123");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.raw.find("Mäher &lt;Front&gt;"), std::string::npos);
  EXPECT_NE(page.raw.find("<form method=\"post\" action=\"/m/m_0123\">"), std::string::npos);
  auto unknown = call("GET", "/m/m_gibtsnicht");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.raw.find("Diese Maschine ist nicht bekannt."), std::string::npos);

  auto post = [&](const std::string& form) {
    return call("POST", "/m/m_0123", form, "", "application/x-www-form-urlencoded");
  };
  struct Case {
    std::string form, error;
  } refused[] = {
      {"datum=2026-02-30&menge=2&name=Fritz", "Bitte das Datum der Nutzung angeben."},
      {"datum=2026-06-01&menge=zwei&name=Fritz", "Bitte die Menge als Zahl angeben (z.B. 2,5)."},
      {"datum=2026-06-01&menge=0&name=Fritz", "Bitte die Menge als Zahl angeben (z.B. 2,5)."},
      {"datum=2026-06-01&menge=2&name=+", "Bitte deinen Namen angeben."},
  };
  // a form of a thousand fields is not a form of this page
  std::string bomb = "datum=2026-06-01&menge=2&name=Fritz";
  for (int i = 0; i < 1000; ++i) bomb += "&a";
  auto bombed = post(bomb);
  EXPECT_EQ(bombed.status, 400);
  EXPECT_NE(bombed.raw.find("Die Meldung ist ungültig."), std::string::npos);
  for (auto& r : refused) {
    auto a = post(r.form);
    EXPECT_EQ(a.status, 400) << r.form;
    EXPECT_NE(a.raw.find(r.error), std::string::npos) << r.form;
    auto menge = r.form.substr(r.form.find("menge=") + 6);
    menge = menge.substr(0, menge.find('&'));
    EXPECT_NE(a.raw.find("value=\"" + menge + "\""), std::string::npos) << "typed values come back: " << r.form;
  }
  // the page gives its form an id; sent, the answer leads to the thanks, which a reload only shows again
  auto at = page.raw.find("name=\"formular\" value=\"");
  ASSERT_NE(at, std::string::npos);
  at += 25;
  std::string formular = page.raw.substr(at, page.raw.find('"', at) - at);
  EXPECT_GE(formular.size(), 20u);
  std::string form = "formular=" + formular + "&datum=2026-06-01&menge=2%2C5&name=Fritz+Meier&firma=Hof+Blum&bemerkung=Feld+%3Cnord%3E";
  auto ok = post(form);
  EXPECT_EQ(ok.status, 303);
  EXPECT_EQ(ok.headers.find("Location")->second, "/m/m_0123/danke");
  auto thanks = call("GET", "/m/m_0123/danke");
  EXPECT_EQ(thanks.status, 200);
  EXPECT_NE(thanks.raw.find("Danke!"), std::string::npos);
  EXPECT_NE(thanks.raw.find("Mäher &lt;Front&gt;"), std::string::npos);
  // the same form once more (back and send, a double tap) is the same use
  EXPECT_EQ(post(form).status, 303);

  auto list = call("GET", "/api/admin/submissions", "", secret);
  ASSERT_EQ(list.body.size(), 1u);
  auto s = list.body[0];
  EXPECT_TRUE(s["id"].get<std::string>().starts_with("s-"));
  for (auto [key, value] : std::vector<std::pair<std::string, json>>{{"token", "m_0123"},
                                                                     {"machine_id", 12},
                                                                     {"machine_name", "Mäher <Front>"},
                                                                     {"unit", "ha"},
                                                                     {"usage_date", "2026-06-01"},
                                                                     {"quantity", 2.5},
                                                                     {"operator_name", "Fritz Meier"},
                                                                     {"company", "Hof Blum"},
                                                                     {"note", "Feld <nord>"},
                                                                     {"status", "new"}})
    EXPECT_EQ(s[key], value) << key;

  // three uses per hour from one address for one machine (this test's limit), then a friendly refusal
  EXPECT_EQ(post("datum=2026-06-02&menge=1&name=Fritz").status, 303);
  EXPECT_EQ(post("datum=2026-06-03&menge=1&name=Fritz").status, 303);
  auto limited = post("datum=2026-06-04&menge=1&name=Fritz");
  EXPECT_EQ(limited.status, 429);
  EXPECT_NE(limited.raw.find("Zu viele Meldungen in kurzer Zeit."), std::string::npos);
  EXPECT_EQ(call("GET", "/api/admin/submissions", "", secret).body.size(), 3u);
}

TEST_F(Service, StateLivesOnlyInTheDatabase) {
  auto [secret, code] = business("gggggggggggggggggggg");
  auto token = mobileLogin(code);
  EXPECT_EQ(call("GET", "/api/health").status, 200);
  // a second instance on the same database (the schema is already there) knows everything
  stop();
  start();
  EXPECT_EQ(call("GET", "/api/admin/ping", "", secret).status, 200);
  EXPECT_EQ(call("GET", "/app/listen", "", token).status, 200);
  pqxx::connection c(base_ + " dbname=" + db_);
  EXPECT_EQ(pqxx::work(c).exec("SELECT steps FROM schema_version")[0][0].as<int>(), 9) << "every step once";
}
// A second instance on the same database, as behind the proxy.
struct SecondInstance {
  std::unique_ptr<service::Storage> storage;
  std::unique_ptr<service::HttpServer> svr;
  std::shared_ptr<void> routes;
  std::thread thread;
  int port = 0;
  SecondInstance(const std::string& conninfo, const service::ApiOptions& options) {
    auto st = service::Storage::open(conninfo);
    if (!st) throw std::runtime_error(st.error().msg);
    storage = std::move(*st);
    svr = std::make_unique<service::HttpServer>(service::serverOptions());
    routes = service::installRoutes(*svr, *storage, options);
    port = svr->bind("127.0.0.1", 0);
    thread = std::thread([this] { svr->run(); });
    while (!svr->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SecondInstance() {
    svr->stop();
    thread.join();
  }
};

TEST_F(Service, WhatAnInstanceKeepsInMemoryFollowsChangesMadeThroughAnother) {
  auto [secret, code] = business("kkkkkkkkkkkkkkkkkkkk");
  SecondInstance other(base_ + " dbname=" + db_, options);
  auto token = mobileLogin(code);
  // polls the first instance until `seen` holds (another instance hears of changes within
  // moments, through the database's notices)
  auto soon = [&](const std::function<bool()>& seen) {
    for (int i = 0; i < 200; ++i) {
      if (seen()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  auto waiting = [&] { return call("GET", "/api/admin/rapports", "", secret).body; };
  // the first instance keeps the empty list and the secret
  EXPECT_EQ(waiting(), json::array());
  EXPECT_EQ(waiting(), json::array());
  // a report sent through the other instance shows on the first
  auto made = callOn(other.port, "POST", "/app/rapporte",
                     json{{"client_id", "c1"}, {"payload", {{"description", "Mähen"}}}}.dump(), token);
  ASSERT_EQ(made.status, 200) << made.raw;
  std::string id = made.body["id"];
  EXPECT_TRUE(soon([&] { return waiting().size() == 1; })) << waiting();
  // marked done through the other instance: gone on the first too
  ASSERT_EQ(callOn(other.port, "POST", "/api/admin/rapports/" + id + "/done", "", secret).status, 200);
  EXPECT_TRUE(soon([&] { return waiting().empty(); })) << waiting();
  // a report sent through the first instance is in its own list at once
  auto second = send("POST", "/app/rapporte", json{{"client_id", "c2"}, {"payload", {{"description", "Heuen"}}}}, token);
  ASSERT_EQ(second.status, 200) << second.raw;
  EXPECT_EQ(waiting().size(), 1u);

  // the secret turned over through the other instance: once the new one is used there, the old
  // one stops working on the first as well
  auto turned = callOn(other.port, "POST", "/api/admin/secret", "", secret);
  ASSERT_EQ(turned.status, 200) << turned.raw;
  std::string fresh = turned.body["secret"];
  EXPECT_EQ(call("GET", "/api/admin/rapports", "", secret).status, 200) << "the old one until the new one is used";
  EXPECT_EQ(callOn(other.port, "GET", "/api/admin/ping", "", fresh).status, 200);
  EXPECT_TRUE(soon([&] { return call("GET", "/api/admin/rapports", "", secret).status == 401; }));
  EXPECT_EQ(call("GET", "/api/admin/rapports", "", fresh).body.size(), 1u);
}

TEST_F(Service, OddInputIsStoredCleanedNeverRefusedByTheDatabase) {
  auto [secret, code] = business("hhhhhhhhhhhhhhhhhhhh");
  send("PUT", "/api/admin/qr", json{{"machines", {{{"token", "m_x"}, {"id", 1}, {"name", "Egge"}, {"unit", "ha"}}}}}, secret);
  // a Latin-1 name and a NUL from an old phone
  auto posted = call("POST", "/m/m_x", "datum=2026-06-01&menge=1&name=M%E4der%00+Hans", "", "application/x-www-form-urlencoded");
  EXPECT_EQ(posted.status, 303) << posted.raw;
  EXPECT_EQ(call("GET", "/api/admin/submissions", "", secret).body[0]["operator_name"], "M\xEF\xBF\xBD" "der Hans");
  auto token = mobileLogin(code);
  auto made = send("POST", "/app/rapporte", json{{"client_id", "c"}, {"payload", {{"description", std::string("a\0b", 3)}}}}, token);
  EXPECT_EQ(made.status, 200) << made.raw;
  EXPECT_EQ(call("GET", "/api/admin/rapports", "", secret).body[0]["payload"]["description"], "ab");
  // unknown addresses answer in German, in the form the caller reads
  auto api = call("GET", "/api/admin/gibtsnicht", "", secret);
  EXPECT_EQ(api.status, 404);
  EXPECT_EQ(api.body["error"], "Diese Adresse gibt es nicht.");
  auto page = call("GET", "/gibtsnicht");
  EXPECT_EQ(page.status, 404);
  EXPECT_NE(page.raw.find("<h1>Diese Adresse gibt es nicht.</h1>"), std::string::npos);
}
TEST_F(Service, BrokenInputIsRefusedAndChangesNothing) {
  auto [secret, code] = business("kennung-kaputt-0001");
  // a body that is no JSON leaves the business's name alone
  auto name = call("PUT", "/api/admin/betrieb", "{\"name\": ", secret);
  EXPECT_EQ(name.status, 400) << name.raw;
  EXPECT_EQ(call("PUT", "/api/admin/betrieb", "[]", secret).status, 400);
  auto login = send("POST", "/app/anmelden", json{{"code", code}, {"login", "hans"}, {"pin", "4711"}});
  EXPECT_EQ(login.body.value("betrieb", ""), "Hof kennung-kaputt-0001");
  // an identifier that is no valid text names nothing: 404, and the database stays reachable
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(call("GET", "/api/admin/files/%FF%FE", "", secret).status, 404);
    EXPECT_EQ(call("POST", "/api/admin/rapports/%C3%28/done", "", secret).status, 404);
    EXPECT_EQ(call("GET", "/m/%FF").status, 404);
  }
  EXPECT_EQ(call("GET", "/api/health").status, 200);
  // machine numbers are whole numbers; a float or a text is refused, not mangled
  for (const char* id : {"1e300", "\"7\"", "7.5", "0", "-3", "18446744073709551615"}) {
    auto qr = call("PUT", "/api/admin/qr", std::string(R"({"machines": [{"token": "m_0123456789abcdef", "id": )") + id +
                                               R"(, "name": "Mulcher", "unit": "h"}]})",
                   secret);
    EXPECT_EQ(qr.status, 400) << id << " " << qr.raw;
  }
  auto ok = send("PUT", "/api/admin/qr", json{{"machines", json::array({{{"token", "m_0123456789abcdef"}, {"id", 7},
                                                                          {"name", "Mulcher"}, {"unit", "h"}}})}},
                 secret);
  EXPECT_EQ(ok.status, 200) << ok.raw;
}

TEST_F(Service, AnswersWithSecretsOrPhotosAreNeverCached) {
  auto reg = send("POST", "/api/register", json{{"version", "3.8.1"}, {"kennung", "kennung-cache-00001"}, {"name", "Hof"}});
  ASSERT_EQ(reg.status, 200);
  auto header = [](const Answer& a) {
    auto it = a.headers.find("Cache-Control");
    return it == a.headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header(reg), "no-store");
  EXPECT_EQ(header(call("GET", "/api/admin/rapports", "", reg.body["secret"])), "no-store");
  EXPECT_EQ(header(call("GET", "/api/admin/files/x", "", reg.body["secret"])), "no-store");
}
TEST_F(Service, ANewPinOrABlockEndsTheEmployeesSessions) {
  auto [secret, code] = business("kennung-sitzung-0001");
  auto lists = [&](const std::string& token) {
    httplib::Client cli("127.0.0.1", port_);
    auto r = cli.Get("/app/listen", httplib::Headers{{"Authorization", "Bearer " + token}});
    return r ? r->status : 0;
  };
  auto users = [&](bool active, const char* pin) {
    json u{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans Muster"}, {"active", active}};
    if (pin) u["pin"] = pin;
    return send("PUT", "/api/admin/users", json::array({u}), secret).status;
  };
  std::string lost = mobileLogin(code);
  ASSERT_EQ(lists(lost), 200);
  ASSERT_EQ(users(true, nullptr), 200);
  EXPECT_EQ(lists(lost), 200) << "the same list again keeps the session";
  ASSERT_EQ(users(true, "5812"), 200);
  EXPECT_EQ(lists(lost), 401) << "a lost phone is logged out by a new PIN";
  std::string phone = mobileLogin(code, "hans", "5812");
  ASSERT_EQ(lists(phone), 200);
  ASSERT_EQ(users(false, nullptr), 200);
  ASSERT_EQ(users(true, nullptr), 200);
  EXPECT_EQ(lists(phone), 401) << "a block ends the session for good, also when it is lifted";
}
// The phone learns why its session ended, so that it can say so.
TEST_F(Service, AnEndedSessionSaysWhy) {
  auto [secret, code] = business("kennung-sitzung-0002");
  auto users = [&](bool active, const char* pin) {
    json u{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans Muster"}, {"active", active}};
    if (pin) u["pin"] = pin;
    return send("PUT", "/api/admin/users", json::array({u}), secret).status;
  };
  std::string before = mobileLogin(code);
  ASSERT_EQ(users(true, "5812"), 200);
  EXPECT_EQ(call("GET", "/app/listen", "", before).body["error"], "Der PIN wurde geändert – bitte neu anmelden.");
  std::string phone = mobileLogin(code, "hans", "5812");
  ASSERT_EQ(users(false, nullptr), 200);
  EXPECT_EQ(call("GET", "/app/listen", "", phone).body["error"], "Der Zugang ist gesperrt. Bitte im Büro melden.");
  EXPECT_EQ(call("GET", "/app/listen", "", "0123456789abcdef").body["error"],
            "Die Anmeldung ist abgelaufen oder der Zugang gesperrt. Bitte neu anmelden.");
}

// A report carries a one-time proof of its writer: on a shared phone another employee's login never sends
// it under its own name; once its writer is blocked, it reaches the office under the writer's name, marked.
TEST_F(Service, AReportIsItsWritersEvenFromAnotherLogin) {
  auto [secret, code] = business("kennung-nachweis-001");
  json team = json::array({{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans Muster"}, {"active", true}},
                           {{"id", "emp-2"}, {"login", "ueli"}, {"name", "Ueli Wyss"}, {"active", true}, {"pin", "2468"}}});
  ASSERT_EQ(send("PUT", "/api/admin/users", team, secret).status, 200);
  auto ueli = send("POST", "/app/anmelden", json{{"code", code}, {"login", "ueli"}, {"pin", "2468"}});
  ASSERT_EQ(ueli.status, 200);
  ASSERT_GE(ueli.body["nachweise"].size(), 10u);
  std::string proof = ueli.body["nachweise"][0];
  std::string hans = mobileLogin(code);
  auto report = [&](const std::string& client, const std::string& with, const std::string& by) {
    return send("POST", "/app/rapporte",
                json{{"client_id", client}, {"payload", {{"description", "Mähen"}}}, {"nachweis", with},
                     {"files", {{{"kind", "photo"}}}}},
                by);
  };
  // Ueli's report from Hans's login waits while Ueli can still send it himself
  auto waits = report("u-1", proof, hans);
  EXPECT_EQ(waits.status, 409);
  EXPECT_EQ(waits.body["error"], "Dieser Rapport wartet, bis Ueli Wyss sich anmeldet.");
  EXPECT_EQ(report("u-2", "erfunden", hans).status, 403);
  // Ueli blocked: the report goes under his name, marked; its photo may follow from Hans's login
  team[1]["active"] = false;
  team[1].erase("pin");
  ASSERT_EQ(send("PUT", "/api/admin/users", team, secret).status, 200);
  auto taken = report("u-1", proof, hans);
  ASSERT_EQ(taken.status, 200) << taken.raw;
  EXPECT_EQ(call("PUT", "/app/rapporte/" + taken.body["id"].get<std::string>() + "/dateien/" +
                            taken.body["dateien"][0]["id"].get<std::string>(),
                 kJpeg, hans, "image/jpeg")
                .status,
            200);
  auto list = call("GET", "/api/admin/rapports", "", secret);
  ASSERT_EQ(list.body.size(), 1u) << list.raw;
  EXPECT_EQ(list.body[0]["user_name"], "Ueli Wyss");
  EXPECT_EQ(list.body[0]["payload"]["user"], "Ueli Wyss");
  EXPECT_EQ(list.body[0]["payload"]["vor_sperre"], true);
  // sent again after a lost answer it is the same report; the proof serves no second one
  EXPECT_EQ(report("u-1", proof, hans).body["id"], taken.body["id"]);
  EXPECT_EQ(report("u-3", proof, hans).status, 403);
  // Hans's own report with his own proof is his
  auto own = send("POST", "/app/nachweise", json::object(), hans);
  ASSERT_EQ(own.status, 200);
  auto mine = send("POST", "/app/rapporte",
                   json{{"client_id", "h-1"}, {"payload", {{"description", "Pressen"}}}, {"nachweis", own.body["nachweise"][0]}},
                   hans);
  EXPECT_EQ(mine.status, 200) << mine.raw;
}

TEST_F(Service, PinGuessingIsHeldPerAddressAndPerBusiness) {
  struct Case {
    int perAddress, perBusiness;
  } cases[] = {{6, 100}, {100, 6}};
  for (auto c : cases) {
    stop();
    options.pinFailuresPerAddress = c.perAddress;
    options.pinFailuresPerBusiness = c.perBusiness;
    start();
    std::string k = std::to_string(c.perAddress);
    auto [secret, code] = business("kennung-raten-" + k + "-00001");
    auto [otherSecret, otherCode] = business("kennung-raten-" + k + "-00002");
    auto users = json::array();
    for (const char* login : {"anna", "beat", "carl"})
      users.push_back({{"id", login}, {"login", login}, {"name", login}, {"active", true}, {"pin", "4711"}});
    ASSERT_EQ(send("PUT", "/api/admin/users", users, secret).status, 200);
    auto login = [&](const std::string& c2, const std::string& user, const std::string& pin) {
      return send("POST", "/app/anmelden", json{{"code", c2}, {"login", user}, {"pin", pin}}).status;
    };
    // two wrong PINs on each of three logins: no login reaches its own lock of five
    for (const char* user : {"anna", "beat", "carl"})
      for (int i = 0; i < 2; ++i) EXPECT_EQ(login(code, user, "0000"), 401) << user;
    EXPECT_EQ(login(code, "anna", "4711"), 429) << "held after six wrong PINs (" << k << ")";
    // the other business is held only when the address is
    EXPECT_EQ(login(otherCode, "hans", "4711"), c.perAddress == 6 ? 429 : 200) << k;
  }
}
TEST_F(Service, ABurstOfNewConnectionsWaitsInAWideQueue) {
  // the kernel's view of the listening socket: its queue length stands where ss shows Send-Q
  std::string cmd = "ss -Hltn 'sport = :" + std::to_string(port_) + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  std::istringstream line(std::string(buf, n));
  std::string state, recvQ, sendQ;
  line >> state >> recvQ >> sendQ;
  EXPECT_EQ(state, "LISTEN") << buf;
  EXPECT_EQ(sendQ, "511") << buf;
}
TEST_F(Service, BodiesAreJudgedByTheirHeadBeforeTheyAreRead) {
  // sends the head (and a little of a body) on a raw connection and reads the answer's status
  // line; a service that read the body first would not answer before the recv time-out
  auto exchange = [&](const std::string& head) -> std::string {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "keine Verbindung";
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return got.substr(0, got.find("\r\n"));
  };
  std::string host = "Host: 127.0.0.1\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string head;
    const char* status;
  } cases[] = {
      // a small gzip body could inflate to hundreds of MiB
      {"POST /app/anmelden HTTP/1.1\r\n" + host + "Content-Encoding: gzip\r\nContent-Length: 20\r\n\r\n0123456789",
       "HTTP/1.1 415 Unsupported Media Type"},
      // a gigabyte announced: answered at once, nothing read
      {"POST /app/anmelden HTTP/1.1\r\n" + host + "Content-Length: 1000000000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST /app/anmelden HTTP/1.1\r\n" + host + "Content-Length: 20000\r\n\r\n[{},{},", "HTTP/1.1 413 Payload Too Large"},
      {"PUT /api/admin/lists HTTP/1.1\r\n" + host + "Content-Length: 9000000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST /m/abc HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST /app/anmelden HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1000\r\n", "HTTP/1.1 411 Length Required"},
  };
  for (auto& c : cases) EXPECT_EQ(exchange(c.head), c.status) << c.head.substr(0, 40);
  // within the limits all goes on as before
  auto [secret, code] = business("kennung-grenze-00001");
  mobileLogin(code);
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}
TEST_F(Service, ABusinessKeepsWithinItsQuotas) {
  service::Quotas q;
  q.waitingReports = 3;
  q.reportBytes = 40;
  q.businessBytes = 70;
  storage_->setQuotas(q);
  auto [secret, code] = business("kennung-quoten-00001");
  std::string token = mobileLogin(code);
  auto report = [&](const std::string& id, int photos) {
    json files = json::array();
    for (int i = 0; i < photos; ++i) files.push_back({{"kind", "photo"}, {"mime", "image/jpeg"}});
    return send("POST", "/app/rapporte", json{{"client_id", id}, {"payload", {{"datum", "2026-06-01"}}}, {"files", files}},
                token);
  };
  auto upload = [&](const Answer& made, int n, const std::string& bytes) {
    return call("PUT", "/app/rapporte/" + made.body["id"].get<std::string>() + "/dateien/" +
                           made.body["dateien"][n]["id"].get<std::string>(),
                bytes, token, "application/octet-stream");
  };
  std::string photo = kJpeg + std::string(20 - kJpeg.size(), 'x');  // 20 bytes
  // the photos of one report: two fit, a third is beyond the report's 40 bytes
  auto a = report("c-1", 3);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(upload(a, 0, photo).status, 200);
  EXPECT_EQ(upload(a, 1, photo).status, 200);
  // the report's own bound: sending it again cannot help, the phone is told what can
  auto full = upload(a, 2, photo);
  EXPECT_EQ(full.status, 413);
  EXPECT_EQ(full.body["error"], service::kReportFull);
  // the business's photos not yet fetched: 40 + 20 fit its 70, the next 20 do not
  auto b = report("c-2", 2);
  EXPECT_EQ(upload(b, 0, photo).status, 200);
  auto businessFull = upload(b, 1, photo);
  EXPECT_EQ(businessFull.status, 507);
  EXPECT_EQ(businessFull.body["error"], service::kStorageFull);
  // waiting reports: three at most
  EXPECT_EQ(report("c-3", 0).status, 200);
  auto many = report("c-4", 0);
  EXPECT_EQ(many.status, 429);
  EXPECT_EQ(many.body["error"], service::kTooManyReports);
  EXPECT_EQ(report("c-1", 3).status, 200) << "a report sent again is the one made before";
  // a report whose photos never all came is dropped after its days, and makes room
  {
    pqxx::connection c(base_ + " dbname=" + db_);
    pqxx::work w(c);
    w.exec("UPDATE reports SET received = now() - interval '15 days' WHERE status = 'incomplete'");
    w.commit();
  }
  EXPECT_EQ(report("c-5", 0).status, 200);
  pqxx::connection c(base_ + " dbname=" + db_);
  EXPECT_EQ(pqxx::work(c).exec("SELECT count(*) FROM reports WHERE status = 'incomplete'")[0][0].as<int>(), 0);
}
TEST_F(Service, AStrangerCannotLockAnEmployeeOutOfTheirOwnPhone) {
  stop();
  options.trustedProxy = "127.0.0.1";  // the addresses as a proxy in front names them
  start();
  auto [secret, code] = business("kennung-sperre-00001");
  auto login = [&](const std::string& address, const std::string& pin) {
    httplib::Client cli("127.0.0.1", port_);
    auto r = cli.Post("/app/anmelden", httplib::Headers{{"X-Forwarded-For", address}},
                      json{{"code", code}, {"login", "hans"}, {"pin", pin}}.dump(), "application/json");
    return r ? r->status : 0;
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("203.0.113.9", "0000"), 401);
  EXPECT_EQ(login("203.0.113.9", "0000"), 429);
  EXPECT_EQ(login("203.0.113.9", "4711"), 429) << "locked for the stranger's address";
  EXPECT_EQ(login("198.51.100.7", "4711"), 200) << "the employee's phone elsewhere logs in";
  // a new PIN from the program ends the lock everywhere
  send("PUT", "/api/admin/users",
       json::array({{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans"}, {"active", true}, {"pin", "2222"}}}), secret);
  EXPECT_EQ(login("203.0.113.9", "2222"), 200);
}
}  // namespace
namespace {
TEST_F(Service, EachEmployeeGetsTheJobsPlannedForThemAndNoPrices) {
  auto [secret, code] = business("kennung-auftraege-01");
  auto [otherSecret, otherCode] = business("kennung-auftraege-02");
  auto people = json::array({{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans"}, {"active", true}},
                             {{"id", "emp-2"}, {"login", "urs"}, {"name", "Urs"}, {"active", true}, {"pin", "5812"}}});
  ASSERT_EQ(send("PUT", "/api/admin/users", people, secret).status, 200);
  auto job = [](int64_t id, json employees) {
    return json{{"id", id}, {"date", "2026-12-17"}, {"time", "07:30"}, {"customer", "Kühn"}, {"customer_id", 1},
                {"city", "Ried"}, {"place", "Parzelle 4"}, {"work", "Mähen"}, {"quantity", 3}, {"unit", "ha"},
                {"machines", json::array({{{"id", 3}, {"name", "Mulcher"}, {"unit", "h"}, {"rate", 95}}})},
                {"employees", employees}, {"notes", "Tor schliessen"}, {"state", "geplant"},
                {"rate", 95}, {"amount", 285}};  // what a program might send too much
  };
  json lists{{"customers", json::array()}, {"machines", json::array()},
             {"jobs", json::array({job(1, {"emp-1"}), job(2, {"emp-1", "emp-2"}), job(3, {"emp-2"}), job(4, json::array()),
                                   json{{"id", "fünf"}}, json("kein Auftrag")})}};
  ASSERT_EQ(send("PUT", "/api/admin/lists", lists, secret).status, 200);
  auto jobsOf = [&](const std::string& token) {
    httplib::Client cli("127.0.0.1", port_);
    auto r = cli.Get("/app/listen", httplib::Headers{{"Authorization", "Bearer " + token}});
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body)["jobs"] : json();
  };
  json hans = jobsOf(mobileLogin(code, "hans", "4711"));
  ASSERT_EQ(hans.size(), 2u);
  EXPECT_EQ(hans[0]["id"], 1);
  EXPECT_EQ(hans[1]["id"], 2);
  EXPECT_EQ(hans[0].dump(),
            R"({"address":"","city":"Ried","customer":"Kühn","customer_id":1,"date":"2026-12-17","id":1,)"
            R"("machines":[{"id":3,"name":"Mulcher","unit":"h"}],"notes":"Tor schliessen","place":"Parzelle 4",)"
            R"("quantity":3.0,"state":"geplant","time":"07:30","unit":"ha","work":"Mähen"})")
      << "no prices, and not who else is on the job";
  json urs = jobsOf(mobileLogin(code, "urs", "5812"));
  ASSERT_EQ(urs.size(), 2u);
  EXPECT_EQ(urs[0]["id"], 2);
  EXPECT_EQ(urs[1]["id"], 3);
  // another business's employee with the same id sees none of them
  EXPECT_TRUE(jobsOf(mobileLogin(otherCode, "hans", "4711")).empty());
  // an older program sends no jobs: the phones get an empty list
  lists.erase("jobs");
  ASSERT_EQ(send("PUT", "/api/admin/lists", lists, secret).status, 200);
  EXPECT_TRUE(jobsOf(mobileLogin(code, "hans", "4711")).empty());
}
}  // namespace
namespace {
// A report for a job that went to someone else meanwhile goes without it, and the phone is told.
TEST_F(Service, AReportForAJobNoLongerOnesOwnGoesWithoutIt) {
  auto [secret, code] = business("kennung-auftrag-0001");
  json lists{{"customers", json::array()}, {"machines", json::array()},
             {"jobs", json::array({{{"id", 7}, {"date", "2026-12-17"}, {"work", "Mähen"}, {"employees", json::array({"emp-1"})}},
                                   {{"id", 8}, {"date", "2026-12-17"}, {"work", "Pflügen"}, {"employees", json::array({"emp-9"})}}})}};
  ASSERT_EQ(send("PUT", "/api/admin/lists", lists, secret).status, 200);
  std::string token = mobileLogin(code);
  auto own = send("POST", "/app/rapporte", json{{"client_id", "j-7"}, {"payload", {{"description", "Mähen"}, {"job_id", 7}}}}, token);
  EXPECT_EQ(own.body["ohne_auftrag"], false);
  auto moved = send("POST", "/app/rapporte", json{{"client_id", "j-8"}, {"payload", {{"description", "Pflügen"}, {"job_id", 8}}}}, token);
  ASSERT_EQ(moved.status, 200) << moved.raw;
  EXPECT_EQ(moved.body["ohne_auftrag"], true);
  // a job no longer listed (reported from another phone already) keeps it: the office is told on taking it over
  auto gone = send("POST", "/app/rapporte", json{{"client_id", "j-9"}, {"payload", {{"description", "Eggen"}, {"job_id", 9}}}}, token);
  EXPECT_EQ(gone.body["ohne_auftrag"], false);
  std::map<std::string, json> jobs;
  for (auto& r : call("GET", "/api/admin/rapports", "", secret).body) jobs[r["payload"]["description"]] = r["payload"]["job_id"];
  EXPECT_EQ(jobs["Mähen"], 7);
  EXPECT_EQ(jobs["Pflügen"], 0);
  EXPECT_EQ(jobs["Eggen"], 9);
}

TEST_F(Service, ADriverStartsOnlyTheirOwnJobAndTheProgramTakesTheStart) {
  auto [secret, code] = business("kennung-start-00001");
  auto [otherSecret, otherCode] = business("kennung-start-00002");
  json lists{{"customers", json::array()}, {"machines", json::array()},
             {"jobs", json::array({{{"id", 7}, {"date", "2026-12-17"}, {"work", "Mähen"}, {"state", "geplant"},
                                    {"employees", json::array({"emp-1"})}},
                                   {{"id", 8}, {"date", "2026-12-17"}, {"work", "Pflügen"}, {"state", "geplant"},
                                    {"employees", json::array({"emp-9"})}}})}};
  ASSERT_EQ(send("PUT", "/api/admin/lists", lists, secret).status, 200);
  std::string token = mobileLogin(code);
  EXPECT_EQ(call("POST", "/app/auftraege/7/start", "", token).status, 200);
  EXPECT_EQ(call("POST", "/app/auftraege/7/start", "", token).status, 200) << "twice is once";
  EXPECT_EQ(call("POST", "/app/auftraege/8/start", "", token).status, 404) << "someone else's job";
  EXPECT_EQ(call("POST", "/app/auftraege/7/start", "", mobileLogin(otherCode)).status, 404) << "another business";
  EXPECT_EQ(call("POST", "/app/auftraege/7/start", "").status, 401);
  httplib::Client cli("127.0.0.1", port_);
  auto listed = cli.Get("/app/listen", httplib::Headers{{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(json::parse(listed->body)["jobs"][0]["state"], "unterwegs") << "the phone sees its start after a reload";
  auto starts = call("GET", "/api/admin/auftraege/gestartet", "", secret);
  ASSERT_EQ(starts.status, 200);
  ASSERT_EQ(starts.body.size(), 1u);
  EXPECT_EQ(starts.body[0]["job_id"], 7);
  EXPECT_EQ(starts.body[0]["user"], "Hans Muster");
  EXPECT_TRUE(call("GET", "/api/admin/auftraege/gestartet", "", otherSecret).body.empty());
  ASSERT_EQ(send("POST", "/api/admin/auftraege/gestartet/gesehen", json{{"ids", {7, "x", -1}}}, secret).status, 200);
  EXPECT_TRUE(call("GET", "/api/admin/auftraege/gestartet", "", secret).body.empty());
}
}  // namespace

namespace {
// A login as a phone behind the proxy sends it (the proxy names the phone's address).
int loginFrom(int port, const std::string& address, const std::string& code, const std::string& user,
              const std::string& pin, std::string* raw = nullptr) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60, 0);
  httplib::Headers h;
  if (!address.empty()) h.emplace("X-Forwarded-For", address);
  auto r = cli.Post("/app/anmelden", h, json{{"code", code}, {"login", user}, {"pin", pin}}.dump(), "application/json");
  if (r && raw) *raw = r->body;
  return r ? r->status : 0;
}
}  // namespace

TEST_F(Service, GuessesAtTheSameMomentStayWithinTheAddressLimit) {
  stop();
  options.pinFailuresPerAddress = 10;
  start();
  auto [secret, code] = business("kennung-parallel-00001");
  // sixty at once from one address, each for a login of its own (no login's own lock stops them)
  std::atomic<int> checked{0}, held{0};
  std::vector<std::thread> guesses;
  for (int i = 0; i < 60; ++i)
    guesses.emplace_back([&, i] {
      int status = loginFrom(port_, "", code, "niemand" + std::to_string(i), "0000");
      (status == 401 ? checked : held) += status == 401 || status == 429 ? 1 : 100;
    });
  for (auto& t : guesses) t.join();
  EXPECT_EQ(checked + held, 60);
  EXPECT_LE(checked.load(), 10) << "every guess beyond the limit is held";
}

TEST_F(Service, StrangersSlowABusinessDownButNeverLockItsEmployeesOut) {
  stop();
  options.trustedProxy = "127.0.0.1";
  options.pinFailuresPerBusiness = 10;
  start();
  auto [secret, code] = business("kennung-fremde-00001");
  // fifty logins for names that do not exist, from five addresses: they cost the addresses only
  std::vector<std::thread> strangers;
  std::atomic<int> refused{0};
  for (int a = 0; a < 5; ++a)
    strangers.emplace_back([&, a] {
      for (int i = 0; i < 10; ++i)
        refused += loginFrom(port_, "203.0.113." + std::to_string(a), code, "gibtsnicht" + std::to_string(i), "1234") == 401;
    });
  for (auto& t : strangers) t.join();
  EXPECT_EQ(refused.load(), 50);
  EXPECT_EQ(loginFrom(port_, "198.51.100.1", code, "hans", "4711"), 200);
  // twelve wrong PINs for the real login from three addresses: beyond the business's ten, the
  // guessing addresses are held, the employee's phone from elsewhere still gets in
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < 4; ++i) loginFrom(port_, "192.0.2." + std::to_string(a), code, "hans", "1111");
  EXPECT_EQ(loginFrom(port_, "192.0.2.0", code, "hans", "4711"), 429);
  EXPECT_EQ(loginFrom(port_, "198.51.100.2", code, "hans", "4711"), 200);
  // IPv6: one network is one address
  for (int i = 0; i < 5; ++i) loginFrom(port_, "2001:db8:1:2::" + std::to_string(i + 1), code, "hans", "1111");
  EXPECT_EQ(loginFrom(port_, "2001:db8:1:2::99", code, "hans", "4711"), 429);
  // an IPv4 client of a socket that serves both is its own address, not one network of all
  EXPECT_EQ(loginFrom(port_, "::ffff:198.51.100.3", code, "hans", "4711"), 200);
}

TEST_F(Service, ACrewBehindOneAddressAllGetIn) {
  // ten employees on the farm's Wi-Fi, each first with a wrong PIN (the old one), then the right
  auto [secret, code] = business("kennung-equipe-00001");
  for (int part = 0; part < 2; ++part) {
    json users = json::array({{{"id", "emp-1"}, {"login", "hans"}, {"name", "Hans"}, {"active", true}}});
    for (int i = 0; i < 10; ++i) {
      json u = {{"id", "c" + std::to_string(i)}, {"login", "crew" + std::to_string(i)}, {"name", "Crew"}, {"active", true}};
      if (i / 5 == part) u["pin"] = "20" + std::to_string(10 + i);
      users.push_back(u);
    }
    ASSERT_EQ(send("PUT", "/api/admin/users", users, secret).status, 200);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(loginFrom(port_, "", code, "crew" + std::to_string(i), "9999"), 401) << i;
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(loginFrom(port_, "", code, "crew" + std::to_string(i), "20" + std::to_string(10 + i)), 200) << i;
}

TEST_F(Service, ALoginFloodHoldsNoDatabaseConnectionAndNoOtherRequestsThread) {
  stop();
  options.trustedProxy = "127.0.0.1";
  start();
  auto [secret, code] = business("kennung-flut-00001");
  std::string token = mobileLogin(code);
  // eighty logins with unknown codes from eight addresses, each within its limit
  std::atomic<int> done{0}, unavailable{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 80; ++i)
    flood.emplace_back([&, i] {
      if (loginFrom(port_, "203.0.113." + std::to_string(i % 8), "XXXXXX", "hans", "0000") == 503) ++unavailable;
      ++done;
    });
  // while it lasts: no connection of the service waits in a transaction, and an employee's
  // list is answered at once
  pqxx::connection watch(base_ + " dbname=" + db_);
  int waitingInTransaction = 0, listsDuringFlood = 0;
  while (done < 60) {
    waitingInTransaction = std::max(waitingInTransaction,
        pqxx::nontransaction(watch).exec1("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                          "AND state = 'idle in transaction'")[0].as<int>());
    auto lists = call("GET", "/app/listen", "", token);
    EXPECT_EQ(lists.status, 200);
    if (done < 60) ++listsDuringFlood;
  }
  for (auto& t : flood) t.join();
  EXPECT_EQ(unavailable.load(), 0);
  EXPECT_EQ(waitingInTransaction, 0) << "a login waits for its PIN hash inside a transaction";
  EXPECT_GT(listsDuringFlood, 0);
}

TEST_F(Service, AStopAnswersTheLoginsInProgress) {
  auto [secret, code] = business("kennung-stopp-00001");
  std::vector<int> answers(6);
  std::vector<std::thread> logins;
  for (int i = 0; i < 6; ++i) logins.emplace_back([&, i] { answers[i] = loginFrom(port_, "", code, "hans", "4711"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  stop();
  for (auto& t : logins) t.join();
  for (int a : answers) EXPECT_EQ(a, 200);
}

TEST_F(Service, ARetiredSecretEndsAlsoWhileTheChangeNoticesAreSilent) {
  auto [secret, code] = business("kennung-stumm-00001");
  EXPECT_EQ(call("GET", "/api/admin/rapports", "", secret).status, 200);
  EXPECT_EQ(call("GET", "/api/admin/rapports", "", secret).status, 200);  // now from memory
  // the connection on which this instance hears of changes goes silent: its server process
  // stops (without closing anything)
  pqxx::connection c(base_ + " dbname=" + db_);
  auto listener = pqxx::nontransaction(c).exec(
      "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND application_name = 'tarvolin-aenderungen'");
  ASSERT_EQ(listener.size(), 1u);
  int pid = listener[0][0].as<int>();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  struct Resume {
    int pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{pid};
  // another instance turns the secret over, and the new one is used: the old one is retired
  auto other = service::Storage::open(base_ + " dbname=" + db_);
  ASSERT_TRUE(other);
  service::HttpServer otherSvr(service::serverOptions());
  auto otherRoutes = service::installRoutes(otherSvr, **other, options);
  int otherPort = otherSvr.bind("127.0.0.1", 0);
  std::thread otherThread([&] { otherSvr.run(); });
  while (!otherSvr.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto turned = callOn(otherPort, "POST", "/api/admin/secret", "", secret);
  ASSERT_EQ(turned.status, 200);
  EXPECT_EQ(callOn(otherPort, "GET", "/api/admin/ping", "", turned.body["secret"]).status, 200);
  otherSvr.stop();
  otherThread.join();
  // this instance does not hear it, and within a few seconds trusts nothing it kept
  int first401 = -1;
  for (int i = 0; i < 100 && first401 < 0; ++i) {
    if (call("GET", "/api/admin/rapports", "", secret).status == 401) first401 = i;
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(first401, 0) << "the old secret still works";
  int stillWorking = 0;
  for (int i = 0; i < 200; ++i)
    for (const char* path : {"/api/admin/rapports", "/api/admin/ping"})
      if (call("GET", path, "", secret).status != 401) ++stillWorking;
  EXPECT_EQ(stillWorking, 0);
}

TEST_F(Service, AnEndlessPathIsOnlyAnUnknownAddress) {
  EXPECT_EQ(call("GET", "/m/" + std::string(28000, 'a')).status, 404);
  EXPECT_EQ(call("GET", "/app/rapporte/" + std::string(28000, '/') + "x/dateien/y").status, 404);
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}
namespace {
TEST_F(Service, TwoPhonesReportingOneJobKeepBothReports) {
  auto [secret, code] = business("kennung-zwei-handys");
  json lists{{"customers", json::array()}, {"machines", json::array()},
             {"jobs", json::array({{{"id", 7}, {"date", "2026-12-17"}, {"work", "Mähen"}, {"employees", json::array({"emp-1"})}}})}};
  ASSERT_EQ(send("PUT", "/api/admin/lists", lists, secret).status, 200);
  std::string first = mobileLogin(code), second = mobileLogin(code);
  for (auto [token, client, text] : {std::tuple{first, "handy-a", "Mähen, Teil 1"}, {second, "handy-b", "Mähen, Rest"},
                                     {first, "handy-a", "Mähen, Teil 1 (nochmals gesendet)"}}) {
    auto made = send("POST", "/app/rapporte",
                     json{{"client_id", client}, {"payload", {{"description", text}, {"job_id", 7}}}}, token);
    EXPECT_EQ(made.status, 200) << made.raw;
  }
  auto waiting = call("GET", "/api/admin/rapports", "", secret);
  ASSERT_EQ(waiting.status, 200);
  ASSERT_EQ(waiting.body.size(), 2u) << "one report per phone's report, a repeat is the first";
  std::set<std::string> texts;
  for (auto& r : waiting.body) {
    texts.insert(r["payload"]["description"].get<std::string>());
    EXPECT_EQ(r["payload"]["job_id"], 7);
  }
  EXPECT_EQ(texts, (std::set<std::string>{"Mähen, Teil 1", "Mähen, Rest"})) << "neither write replaces the other";
}
}  // namespace

TEST(Backups, KeptAreTheLastTwoWeeksAndTheNewestOfEachOfTwelveMonths) {
  constexpr int64_t day = 86400;
  const int64_t now = 1797465600;  // 2026-12-18 00:00 UTC
  std::vector<service::BackupInfo> copies;
  // one copy a day for 450 days, two on the last day
  for (int64_t d = 0; d < 450; ++d) copies.push_back({d + 1, now - d * day, 10, ""});
  copies.push_back({1000, now, 10, ""});
  auto pruned = service::backupsToPrune(copies, now);
  std::set<int64_t> gone(pruned.begin(), pruned.end());
  std::set<std::string> months;
  int kept = 0;
  for (auto& c : copies) {
    if (gone.contains(c.id)) continue;
    ++kept;
    if (now - c.at >= 14 * day) {
      std::time_t t = c.at;
      char buf[8];
      std::strftime(buf, sizeof buf, "%Y-%m", std::gmtime(&t));
      EXPECT_TRUE(months.insert(buf).second) << "two old copies of " << buf;
      // the newest of its month: the month's last day, or the copy of 14 days ago's month end
      std::time_t next = c.at + day;
      char nbuf[8];
      std::strftime(nbuf, sizeof nbuf, "%Y-%m", std::gmtime(&next));
      EXPECT_NE(std::string(buf), std::string(nbuf)) << c.at;
    }
  }
  // 14 days (plus the second copy of today) and November back to January (December's newest is
  // today's); nothing older than twelve months
  EXPECT_EQ(kept, 15 + 11);
  EXPECT_FALSE(months.contains("2025-12"));
  EXPECT_TRUE(months.contains("2026-01"));
  EXPECT_TRUE(service::backupsToPrune({}, now).empty());
}

TEST_F(Service, ACopyOfTheBooksGoesInPiecesAndComesBackWhole) {
  auto [secret, code] = business("cccccccccccccccccccc");
  std::string copy(3'000'000, '\0');
  for (size_t i = 0; i < copy.size(); ++i) copy[i] = static_cast<char>((i * 131 + i / 7) % 256);
  std::string login(64, 'a');
  std::string loginHash = secret::sha256Hex(login);
  httplib::Client cli("127.0.0.1", port_);
  auto put = [&](const std::string& body, const std::string& auth, const std::string& access = "") {
    httplib::Headers h{{"Authorization", "Bearer " + auth}};
    if (!access.empty()) h.emplace("X-Tarvolin-Zugang", access);
    return cli.Put("/api/admin/sicherungen", h, body, "application/octet-stream");
  };
  auto first = put(copy, secret, loginHash);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 201) << first->body;
  auto info = json::parse(first->body);
  EXPECT_EQ(info["groesse"], copy.size());
  EXPECT_EQ(info["sha256"], secret::sha256Hex(copy));
  // stored in pieces, never as one value
  {
    pqxx::connection c(base_ + " dbname=" + db_);
    pqxx::work w(c);
    EXPECT_GE(w.exec("SELECT count(*) FROM backup_pieces")[0][0].as<int>(), 10);
    EXPECT_LE(w.exec("SELECT max(length(data)) FROM backup_pieces")[0][0].as<int>(), 256 << 10);
  }
  auto list = call("GET", "/api/admin/sicherungen", "", secret);
  ASSERT_EQ(list.status, 200) << list.raw;
  ASSERT_EQ(list.body["sicherungen"].size(), 1u);
  std::string id = std::to_string(list.body["sicherungen"][0]["id"].get<int64_t>());
  auto back = call("GET", "/api/admin/sicherungen/" + id, "", secret);
  EXPECT_EQ(back.status, 200);
  EXPECT_TRUE(back.raw == copy);
  EXPECT_EQ(back.headers.find("X-Tarvolin-SHA256")->second, secret::sha256Hex(copy));

  // another business, no secret, an unknown copy
  auto [other, otherCode] = business("dddddddddddddddddddd");
  EXPECT_EQ(call("GET", "/api/admin/sicherungen/" + id, "", other).status, 404);
  EXPECT_EQ(call("GET", "/api/admin/sicherungen", "", other).body["sicherungen"].size(), 0u);
  EXPECT_EQ(put("x", "falsch")->status, 401);
  EXPECT_EQ(call("GET", "/api/admin/sicherungen/999999", "", secret).status, 404);

  // a new computer with the code and the login of the recovery code: the list, the copy, the hand-over
  auto asNew = [&](const std::string& method, const std::string& path, const std::string& c, const std::string& l) {
    httplib::Headers h{{"Authorization", "Sicherung " + c + ":" + l}};
    return method == "GET" ? cli.Get(path, h) : cli.Post(path, h, "", "application/json");
  };
  EXPECT_EQ(asNew("GET", "/api/sicherung/versionen", code, std::string(64, 'b'))->status, 401);
  EXPECT_EQ(asNew("GET", "/api/sicherung/versionen", otherCode, login)->status, 401);
  EXPECT_EQ(asNew("GET", "/api/sicherung/versionen", code, loginHash)->status, 401);  // the hash is no login
  auto versions = asNew("GET", "/api/sicherung/versionen", code, login);
  ASSERT_EQ(versions->status, 200);
  EXPECT_EQ(json::parse(versions->body)["sicherungen"].size(), 1u);
  auto fetched = asNew("GET", "/api/sicherung/versionen/" + id, code, login);
  EXPECT_TRUE(fetched->body == copy);
  auto handed = asNew("POST", "/api/sicherung/uebernehmen", code, login);
  ASSERT_EQ(handed->status, 200) << handed->body;
  std::string fresh = json::parse(handed->body)["secret"];
  EXPECT_EQ(json::parse(handed->body)["code"], code);
  EXPECT_EQ(call("GET", "/api/admin/ping", "", fresh).status, 200);
  EXPECT_EQ(call("GET", "/api/admin/ping", "", secret).status, 401);
}

TEST_F(Service, ACopyBeyondTheRoomOrCutShortIsNotKept) {
  auto [secret, code] = business("eeeeeeeeeeeeeeeeeeee");
  service::Quotas q;
  q.backupBytes = 1'000'000;
  storage_->setQuotas(q);
  httplib::Client cli("127.0.0.1", port_);
  httplib::Headers h{{"Authorization", "Bearer " + secret}};
  auto ok = cli.Put("/api/admin/sicherungen", h, std::string(600'000, 'k'), "application/octet-stream");
  ASSERT_EQ(ok->status, 201);
  auto full = cli.Put("/api/admin/sicherungen", h, std::string(500'000, 'k'), "application/octet-stream");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 507);
  EXPECT_NE(full->body.find("Cloud-Sicherungen"), std::string::npos);

  // a body that stops half-way: nothing of it stays
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string head = "PUT /api/admin/sicherungen HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + secret +
                     "\r\nContent-Length: 300000\r\n\r\n" + std::string(280'000, 'z');
  ASSERT_EQ(::send(s, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(s);
  pqxx::connection c(base_ + " dbname=" + db_);
  for (int i = 0; i < 50; ++i) {
    pqxx::work w(c);
    if (w.exec("SELECT count(*) FROM backups WHERE NOT complete")[0][0].as<int>() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  pqxx::work w(c);
  EXPECT_EQ(w.exec("SELECT count(*) FROM backups WHERE NOT complete")[0][0].as<int>(), 0);
  EXPECT_EQ(w.exec("SELECT count(*) FROM backups")[0][0].as<int>(), 1);
  EXPECT_EQ(w.exec("SELECT count(*) FROM backup_pieces")[0][0].as<int>(), 3);
}

TEST_F(Service, OldCopiesArePrunedWhenANewOneArrives) {
  auto [secret, code] = business("ffffffffffffffffffff");
  auto b = storage_->businessOfSecret(secret);
  ASSERT_TRUE(b && *b);
  const int64_t now = 1797465600, day = 86400;
  // a copy every 10 days for 400 days, through the storage with their own times
  for (int64_t t = now - 400 * day; t <= now; t += 10 * day) {
    auto id = storage_->beginBackup(**b, 3, t);
    ASSERT_TRUE(id) << id.error().msg;
    ASSERT_TRUE(storage_->putBackupPiece(*id, 0, "abc"));
    ASSERT_TRUE(storage_->finishBackup(**b, *id, 3, "h", "", t));
  }
  auto list = storage_->backups(**b);
  ASSERT_TRUE(list);
  std::set<int64_t> kept;
  for (auto& c : *list) kept.insert(c.at);
  auto pruned = service::backupsToPrune(*list, now);
  EXPECT_TRUE(pruned.empty());
  // within two weeks: both; older: at most one a month, none older than the twelve months
  EXPECT_TRUE(kept.contains(now) && kept.contains(now - 10 * day));
  EXPECT_LE(list->size(), 2u + 12u);
  EXPECT_GE(list->size(), 2u + 10u);
  for (auto& c : *list) EXPECT_GT(c.at, now - 366 * day);
}
