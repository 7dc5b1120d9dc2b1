// Route patterns, guards and the form and redirect helpers.
#include <gtest/gtest.h>

#include "store/format.h"

#include "http/form.h"
#include "http/guards.h"
#include "http/helpers.h"
#include "http/router.h"
#include "pages/web_support.h"

namespace {
TEST(Router, PatternRules) {
  Router rt;
  auto h = [](App&, const Request&, Response& w) { w.text(200, "x"); };
  // An empty method accepts every method. The path "/" matches just itself and is no catch-all,
  // which is why "/nichts" gives 404 below.
  rt.add("", "/", Guard::None, h);
  rt.add("", "/kunden", Guard::None, h);
  rt.add("GET", "/rapporte", Guard::None, h);
  // A trailing slash makes the pattern a prefix: it takes "/static/" and whatever lies beneath it,
  // but not "/static".
  rt.add("", "/static/", Guard::None, h);
  rt.add("", "/einstellungen", Guard::None, h);
  // The same path with a method wins over the entry without one, although it was added later. POST
  // gets this route, and GET falls back to the general one.
  rt.add("POST", "/einstellungen", Guard::None, h);
  rt.add("GET", "/einstellungen/logos", Guard::None, h);
  struct Case {
    const char* method;
    const char* path;
    const char* want;  // matched pattern, "404" or "405"
  } cases[] = {
      {"GET", "/", "/"},
      {"GET", "/nichts", "404"},
      {"GET", "/kunden/x", "404"},
      {"PUT", "/kunden", "/kunden"},
      {"GET", "/rapporte", "GET /rapporte"},
      {"HEAD", "/rapporte", "GET /rapporte"},
      {"PUT", "/rapporte", "405"},
      {"POST", "/rapporte", "405"},
      {"GET", "/static/app.css", "/static/"},
      {"GET", "/static/", "/static/"},
      {"GET", "/static", "404"},
      {"POST", "/einstellungen", "POST /einstellungen"},
      {"GET", "/einstellungen", "/einstellungen"},
      {"POST", "/einstellungen/logos", "405"},
  };
  for (auto& c : cases) {
    // match sets this when the path is known but no route takes the method, which separates 405
    // from 404. It is reset for each case so that an earlier result cannot leak into the next.
    bool wrongMethod = false;
    const Route* r = rt.match(c.method, c.path, &wrongMethod);
    // Turns the outcome into one string. HEAD on "/rapporte" gives "GET /rapporte", because a GET
    // route also serves HEAD.
    std::string got = r ? (r->method.empty() ? r->path : r->method + " " + r->path) : (wrongMethod ? "405" : "404");
    EXPECT_EQ(got, c.want) << c.method << " " << c.path;
  }
}

TEST(Router, SameOriginTable) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool ok;
  } cases[] = {
      {{}, false},
      {{{"Origin", "http://127.0.0.1:8733"}}, true},
      {{{"Origin", "http://localhost:8733"}}, false},
      {{{"Origin", "http://127.0.0.1:8734"}}, false},
      {{{"Referer", "http://127.0.0.1:8733/kunden?id=3"}}, true},
      {{{"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:8733/"}}, false},
      {{{"Origin", "null"}}, false},
      {{{"Origin", "http://127.0.0.1:abc"}}, false},
  };
  for (auto& c : cases) {
    Request r;
    r.headers = c.headers;
    // Each case gets the same Host, so the first one fails for lacking both Origin and Referer.
    r.headers.emplace_back("Host", "127.0.0.1:8733");
    EXPECT_EQ(sameOrigin(r), c.ok);
  }
}

TEST(Helpers, BackAndFailCarryTheMessage) {
  Request r;
  Response w;
  // The target already has a query, so the message is joined with "&". The call to fail further
  // down has a bare path and starts the query with "?".
  back(w, r, "/kunden/ansehen?id=3", "Kunde gespeichert.");
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(w.header("Location"), "/kunden/ansehen?id=3&ok=Kunde+gespeichert.");
  // The same response is used again, so Location must now give the new target and not the one set
  // by back.
  fail(w, r, "/kunden", "Name & Ort fehlen: <b>");
  EXPECT_EQ(w.header("Location"), "/kunden?fehler=Name+%26+Ort+fehlen%3A+%3Cb%3E");
}

// A target counts as local only if a browser would also read it that way. Browsers take a
// backslash for a slash and drop tabs, so "/\evil" and "/<tab>/evil" would both turn into
// "//evil", which is another host.
TEST(Helpers, SafeBack) {
  EXPECT_EQ(safeBack("//evil.example/x", "/kunden"), "/kunden");
  EXPECT_EQ(safeBack("https://evil.example/", "/kunden"), "/kunden");
  EXPECT_EQ(safeBack("", "/kunden"), "/kunden");
  EXPECT_EQ(safeBack("/\\evil.example/x", "/kunden"), "/kunden");
  EXPECT_EQ(safeBack("/\t/evil.example/x", "/kunden"), "/kunden");
  EXPECT_EQ(safeBack("/vermietungen?offen=1", "/"), "/vermietungen?offen=1");
}

TEST(Helpers, ParseNum) {
  // as users type numbers here; std::nullopt: refused, never read as 0
  struct Case {
    // With two kinds of separator the last one is the decimal mark: "1.250,50" and "1,250.50" both
    // give 1250.5. A single dot or comma is decimal, so "1.250" is 1.25, while repeated dots group
    // thousands and "1.250.000" is 1250000. Groups need three digits, so "12.50,5" is refused.
    const char* in;
    std::optional<double> want;
  } cases[] = {{"1'250,50", 1250.5}, {"1.250,50", 1250.5}, {"1'250.50", 1250.5}, {"1,250.50", 1250.5},
               {"1250,5", 1250.5},   {"12,5", 12.5},       {"  12.5  ", 12.5},   {"1’000", 1000},
               {"1.250.000", 1250000}, {"-1.250,5", -1250.5}, {"", 0},          {"-2", -2},
               {"1e3", 1000},        {"1 000", 1000},      {".5", 0.5},          {"+4", 4},
               {"1.250", 1.25},      {"abc", std::nullopt}, {"neunzig", std::nullopt}, {"nan", std::nullopt},
               {"inf", std::nullopt}, {"1.2.3", std::nullopt}, {"1,2,3", std::nullopt}, {"12.50,5", std::nullopt},
               {"1,250,50", std::nullopt}, {"12abc", std::nullopt}, {"1e999", std::nullopt}, {"-", std::nullopt},
               // whole francs as the Swiss write them
               {"50.–", 50},         {"50.-", 50},         {"1'250.–", 1250},    {"1.250,–", 1250},
               {"-50.–", -50},       {".–", std::nullopt}, {"50–", std::nullopt}, {"50.--", std::nullopt}};
  for (auto& c : cases) {
    // readNum tells refused input from zero. An empty field counts as 0 and is not refused.
    EXPECT_EQ(fmtx::readNum(c.in), c.want) << c.in;
    // parseNum turns a refusal into 0, so a caller that has to report bad input needs readNum.
    EXPECT_DOUBLE_EQ(parseNum(c.in), c.want.value_or(0)) << c.in;
  }
}

TEST(Helpers, FormIdAndFormRules) {
  Request r;
  // An id with trailing letters is no id at all: the result is 0, not the 12 at its start.
  r.query = "id=12abc";
  EXPECT_EQ(formID(r), 0);
  r.query = "id=12";
  EXPECT_EQ(formID(r), 12);
  r.query = "";
  EXPECT_EQ(formID(r), 0);

  Request f;
  f.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // Body values come before query values. get returns the first match, hence "Body", and all
  // returns "Body", "Zweiter", "Query" in that order.
  f.body = "name=Body&name=Zweiter&leer=&text=a+b%26c";
  f.query = "name=Query&nur=q";
  Form form(f);
  EXPECT_EQ(form.get("name"), "Body");
  EXPECT_EQ(form.get("nur"), "q");
  EXPECT_EQ(form.get("text"), "a b&c");
  EXPECT_EQ(form.get("fehlt"), "");
  EXPECT_EQ(form.all("name"), (std::vector<std::string>{"Body", "Zweiter", "Query"}));

  Request m;
  // A part without a filename is an ordinary field and is found through get, while one with a
  // filename is reached through file.
  m.multipart = {{"name", UploadedFile{"", "", "Multi"}}, {"logo", UploadedFile{"a.png", "image/png", "PNG"}}};
  m.query = "name=Query";
  Form mf(m);
  EXPECT_EQ(mf.get("name"), "Multi");
  ASSERT_NE(mf.file("logo"), nullptr);
  EXPECT_EQ(mf.file("logo")->content, "PNG");

  // text that is no UTF-8 is mended on the way in (files stay as they are)
  Request bad;
  bad.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // %FC alone is no valid UTF-8 and becomes the replacement character U+FFFD, the bytes EF BF BD.
  // The properly encoded %C3%BC passes through unchanged.
  bad.body = "name=M%FCller&ok=M%C3%BCller";
  // The note ends in the middle of a two-byte character and is mended too. The byte in the upload
  // must survive, since changing it would damage the file.
  bad.multipart = {{"notiz", UploadedFile{"", "", "a\xC3"}}, {"logo", UploadedFile{"a.png", "image/png", "\xFF"}}};
  Form bf(bad);
  EXPECT_EQ(bf.get("name"), "M\xEF\xBF\xBDller");
  EXPECT_EQ(bf.get("ok"), "Müller");
  EXPECT_EQ(bf.get("notiz"), "a\xEF\xBF\xBD");
  EXPECT_EQ(bf.file("logo")->content, "\xFF");
}

TEST(Guards, NeedDataAndPostOrder) {
  WebFixture fx;
  // no data yet: a change route from a foreign page is sent to the welcome page, not refused
  Router rt;
  rt.add("POST", "/kunden/bearbeiten", Guard::Post, [](App&, const Request&, Response& w) { w.text(200, "ok"); });
  Request r;
  r.method = "POST";
  r.path = "/kunden/bearbeiten";
  // No Origin is sent, so the request would fail the origin check. The redirect below shows that
  // the check for data comes first.
  r.headers = {{"Host", "127.0.0.1:8733"}};
  Response w;
  rt.dispatch(*fx.app, r, w);
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(w.header("Location"), "/willkommen");

  fx.firstRun();
  int synced = 0;
  // Counts how often a sync is asked for. A refused post changes nothing and must not trigger one.
  fx.app->scheduleSync = [&] { ++synced; };
  Response refused;
  rt.dispatch(*fx.app, r, refused);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "nicht erlaubt");
  EXPECT_EQ(synced, 0);
  // The same request with a matching Origin passes, and the sync is scheduled once.
  r.headers.emplace_back("Origin", "http://127.0.0.1:8733");
  Response ok;
  rt.dispatch(*fx.app, r, ok);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(synced, 1);
}

TEST(Routes, StaticFilesAndUnknownPaths) {
  WebFixture fx;
  auto css = fx.get("/static/app.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(fx.get("/static/app.js").header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(fx.get("/static/zeichen.svg").header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(fx.get("/static/fehlt.css").status, 404);
  // Templates lie beside the static files, and a path with ".." must not reach them.
  EXPECT_EQ(fx.get("/static/../templates/layout.html").status, 404);
  EXPECT_EQ(fx.get("/gibtsnicht").status, 404);
  EXPECT_EQ(fx.get("/").status, 303);  // no data yet
}
}  // namespace
