// The shell's own answers through their handlers: ping, stop, the same-origin and host checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/app.h"
#include "http/guards.h"
#include "support/test_support.h"
#include "http/render.h"
#include "pages/routes.h"

namespace {
// Adds the program's own address as Host unless the test gives one, so requests pass the host
// check by default. An empty Host counts as given and stays empty.
Request req(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.headers = std::move(headers);
  bool hasHost = false;
  for (auto& h : r.headers) hasHost |= h.first == "Host";
  if (!hasHost) r.headers.emplace_back("Host", "127.0.0.1:8733");
  return r;
}

TEST(Routes, PingAnswersTheIdentity) {
  App app;
  auto h = pages::routes(app);
  // The handler is called directly, without a server in between, so the body is there for HEAD as
  // well.
  for (auto method : {"GET", "POST", "HEAD"}) {
    Response w;
    h(req(method, "/api/ping"), w);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.header("Content-Type"), "application/json");
    EXPECT_EQ(w.body, R"({"app":"Tarvolin 3","version":"3.8.1"})");
  }
}

TEST(Routes, StopNeedsTheProgramsOwnPage) {
  testing_support::TempDir dir;
  auto made = newApp(nullptr, std::nullopt, dir.path());
  ASSERT_TRUE(made);
  App& app = **made;
  int stops = 0;
  // Counts the calls, so that a granted request can be told from a refused one.
  app.shutdown = [&] { ++stops; };
  auto h = pages::routes(app);
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {{}, 403},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "http://localhost:8733"}}, 403},
      {{{"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:8733/"}}, 403},
      {{{"Referer", "http://127.0.0.1:8733/kunden"}}, 200},
      {{{"Origin", "http://127.0.0.1:8733"}}, 200},
  };
  for (auto& c : cases) {
    Response w;
    int before = stops;
    h(req("POST", "/beenden", c.headers), w);
    EXPECT_EQ(w.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(w.body, "nicht erlaubt");
      EXPECT_EQ(stops, before);
    } else {
      EXPECT_NE(w.body.find("Tarvolin ist beendet"), std::string::npos);
      EXPECT_NE(w.body.find("Zum Starten wieder auf «Tarvolin 3» doppelklicken."), std::string::npos);
      EXPECT_EQ(w.body.find("class=\"nav"), std::string::npos) << "no menu that leads nowhere";
      EXPECT_EQ(stops, before + 1);
    }
  }
  // The right Origin does not help here: stopping takes a POST, so following a link cannot end the
  // program.
  Response get;
  h(req("GET", "/beenden", {{"Origin", "http://127.0.0.1:8733"}}), get);
  EXPECT_EQ(get.status, 405);
}

TEST(Routes, ForeignHostNamesAreRefusedAndEveryAnswerForbidsFraming) {
  App app;
  auto h = pages::routes(app);
  // The name is compared as a whole, so "127.0.0.1.evil.example" fails although it begins like an
  // allowed one. Case is ignored and the port may be missing. The refusals carry the protective
  // headers too.
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {{"127.0.0.1:8733", true}, {"localhost:8733", true}, {"LOCALHOST", true},
               {"[::1]:8733", true},     {"127.0.0.1", true},      {"evil.example:8733", false},
               {"127.0.0.1.evil.example", false}, {"", false},    {"localhost.evil:8733", false}};
  for (auto& c : cases) {
    Response w;
    h(req("GET", "/api/ping", {{"Host", c.host}}), w);
    EXPECT_EQ(w.status, c.ok ? 200 : 403) << c.host;
    EXPECT_EQ(w.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(w.header("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST(Guards, UrlHostAsWritten) {
  // User names are dropped from the host. "null", which browsers send as an opaque Origin, parses
  // but leaves an empty host that matches no real one.
  struct Case {
    const char* url;
    bool ok;
    const char* host;
  } cases[] = {
      {"http://127.0.0.1:8733/x?y", true, "127.0.0.1:8733"},
      {"http://user@127.0.0.1:8733", true, "127.0.0.1:8733"},
      {"null", true, ""},
      {"http://[::1]:8733/", true, "[::1]:8733"},
      {"http://127.0.0.1:abc/", false, ""},
      {"http://a b/", false, ""},
      {"1http://x/", false, ""},
  };
  for (auto& c : cases) {
    std::string host;
    EXPECT_EQ(urlHost(c.url, host), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.url;
    }
  }
}
}  // namespace
