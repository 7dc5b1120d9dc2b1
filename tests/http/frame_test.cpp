// The page frame: navigation, messages, escaping, the store's opening error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pages/web_support.h"

namespace {
TEST(Frame, AllPagesParseAndTheFrameShowsNavigationByData) {
  auto pages = buildPages();
  ASSERT_TRUE(pages) << pages.error().msg;
  for (auto name : {"zustimmung", "willkommen", "rechtstext", "uebersicht", "mahnung_vorschau"})
    EXPECT_TRUE(hasPage(**pages, name)) << name;

  // The fixture starts without data. Until firstRun has been called the menu must not offer links
  // to pages that need it.
  WebFixture fx;
  auto before = fx.get("/willkommen");
  EXPECT_EQ(before.status, 200);
  EXPECT_EQ(before.header("Cache-Control"), "no-store");
  EXPECT_EQ(before.body.find("href=\"/kunden\""), std::string::npos);
  // The ampersand of the menu label has to arrive as an entity.
  EXPECT_NE(before.body.find("Daten &amp; Sicherung"), std::string::npos);
  EXPECT_NE(before.body.find("⏻ Programm beenden"), std::string::npos);
  EXPECT_NE(before.body.find("Version 3.8.1"), std::string::npos);
  EXPECT_NE(before.body.find("<title>Willkommen · Tarvolin</title>"), std::string::npos);

  // From here on data exists, so "/" answers with a page itself instead of redirecting.
  fx.firstRun();
  auto after = fx.get("/");
  EXPECT_EQ(after.status, 200);
  for (auto link : {"/kunden", "/maschinen", "/vermietungen", "/rechnungen", "/offerten", "/rapporte",
                    "/qr-meldungen", "/jahr", "/mitarbeiter", "/einstellungen", "/daten", "/updates", "/info"})
    EXPECT_NE(after.body.find(std::string("href=\"") + link + "\""), std::string::npos) << link;
  EXPECT_EQ(after.body.find("href=\"/fat\""), std::string::npos);  // no catalogue
  // The link of the page being shown is the one marked active.
  EXPECT_NE(after.body.find("<a href=\"/\" class=\"active\""), std::string::npos);
  EXPECT_EQ(after.body.find("Testversion Tarvolin 3"), std::string::npos) << "no predecessor servers: main program";

  // with the predecessor's own report server in the data this computer is a test installation
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    // A setting holds JSON text, so a string value carries its own quotes inside the C++ string.
    d.settings["rapport_url"] = "\"https://rapporte.example\"";
    d.settings["rapport_key"] = "\"k\"";
    return {};
  }));
  EXPECT_NE(fx.get("/").body.find("Testversion Tarvolin 3"), std::string::npos);
  // Load, change one field and save again, so that the other local settings keep their values.
  LocalConfig c = loadLocal(fx.dir.path());
  // This local flag outweighs the report server settings, which are still in the store: the test
  // banner must go although the data has not changed.
  c.MainProgram = true;
  ASSERT_TRUE(saveLocal(fx.dir.path(), c));
  // The same running app has to notice the saved file on the next request, without a restart.
  EXPECT_EQ(fx.get("/").body.find("Testversion Tarvolin 3"), std::string::npos);
}

TEST(Frame, MessagesAreShownEscaped) {
  WebFixture fx;
  fx.firstRun();
  // Both messages travel percent-encoded in the query, with "+" for a space. They are decoded
  // first and escaped afterwards, so %3Cscript%3E becomes &lt;script&gt; in the page.
  auto w = fx.get("/?ok=Gespeichert+%3Cscript%3Ealert(1)%3C%2Fscript%3E&fehler=Fehler+%26+mehr");
  EXPECT_NE(w.body.find("<div class=\"flash ok\" role=\"status\">Gespeichert &lt;script&gt;alert(1)&lt;/script&gt;</div>"),
            std::string::npos);
  EXPECT_NE(w.body.find("<div class=\"flash err\" role=\"alert\">Fehler &amp; mehr</div>"), std::string::npos);
  // Looks for the raw tag anywhere in the page, in case the message is also printed outside its
  // flash box.
  EXPECT_EQ(w.body.find("<script>alert"), std::string::npos);
  // Without the parameters no flash box may appear, not even an empty one.
  auto plain = fx.get("/");
  EXPECT_EQ(plain.body.find("class=\"flash"), std::string::npos);
}

TEST(Frame, ValuesOfHandlersAreEscaped) {
  WebFixture fx;
  // render is called directly here, without a route or guard, so the values reach the template
  // exactly as set below.
  Request r;
  r.headers = {{"Host", "127.0.0.1:8733"}};
  Response w;
  nlohmann::json v;
  // The quote and bracket would close the value attribute and start a script if they were written
  // out raw.
  v["Weiter"] = "/\"><script>alert(1)</script>";
  // The template inserts this value unescaped, unlike Weiter. A handler may therefore put nothing
  // but finished HTML into it.
  v["AGB"] = "<p>vertraut</p>";
  v["DS"] = "";
  render(*fx.app, w, r, "zustimmung", "<Titel>", v, "");
  EXPECT_NE(w.body.find("value=\"/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos);
  EXPECT_NE(w.body.find("<p>vertraut</p>"), std::string::npos);
  EXPECT_NE(w.body.find("<title>&lt;Titel&gt; · Tarvolin</title>"), std::string::npos);
}

TEST(Frame, StoreOpeningErrorIsShownOnEveryPage) {
  testing_support::TempDir dir;
  // The app is built without a store and with the error that opening it gave. It still has to
  // serve pages, so that the user can read the reason.
  auto app = std::move(newApp(nullptr, Error("daten.json kann nicht gelesen werden: kaputt"), dir.path()).value());
  LocalConfig c;
  c.TermsVersion = pages::kTermsVersion;
  ASSERT_TRUE(saveLocal(dir.path(), c));
  auto h = pages::routes(*app);
  Request r;
  r.path = "/willkommen";
  r.headers = {{"Host", "127.0.0.1:8733"}};
  Response w;
  h(r, w);
  EXPECT_NE(w.body.find("daten.json kann nicht gelesen werden: kaputt"), std::string::npos);
  // A message in the query takes the place of the opening error instead of being added to it.
  r.query = "fehler=Anderes";
  Response w2;
  h(r, w2);
  EXPECT_NE(w2.body.find("Anderes"), std::string::npos);
  EXPECT_EQ(w2.body.find("kaputt"), std::string::npos);
  // the first-run save refuses without a store
  Request p;
  p.method = "POST";
  p.path = "/willkommen";
  p.body = "owner_name=Hans";
  // Host and Origin agree, so the post is not turned away as foreign and the answer checked below
  // comes from the lack of a store.
  p.headers = {{"Host", "127.0.0.1:8733"}, {"Origin", "http://127.0.0.1:8733"},
               {"Content-Type", "application/x-www-form-urlencoded"}};
  Response w3;
  h(p, w3);
  // The refusal is a redirect with the message in the query. The umlaut is encoded as its two
  // UTF-8 bytes, %C3%B6.
  EXPECT_EQ(w3.header("Location"), "/willkommen?fehler=Der+Datenordner+kann+nicht+ge%C3%B6ffnet+werden.");
}

TEST(Frame, GoodbyePageOutsideTheFrame) {
  WebFixture fx;
  int stops = 0;
  // The counter stands in for the real shutdown, so the test process keeps running and can see how
  // often it was asked to end.
  fx.app->shutdown = [&] { ++stops; };
  auto w = fx.post("/beenden", "");
  EXPECT_EQ(w.status, 200);
  EXPECT_NE(w.body.find("<h1>Tarvolin ist beendet</h1>"), std::string::npos);
  EXPECT_NE(w.body.find("<title>Tarvolin ist beendet</title>"), std::string::npos);
  // the program has ended: no menu whose links lead nowhere, no button to end it again
  EXPECT_EQ(w.body.find("href=\"/kunden\""), std::string::npos);
  EXPECT_EQ(w.body.find("action=\"/beenden\""), std::string::npos);
  // Exactly one call: a page that says the program has ended without stopping it fails here, and
  // so does a double stop.
  EXPECT_EQ(stops, 1);
}
}  // namespace

namespace {
TEST(Frame, PagesOfOtherSitesGetNoMessagesAndNoServerOrDiskPages) {
  WebFixture fx;
  fx.firstRun();
  // A page on another port of this computer counts as "same-site" for the browser, so that value
  // has to be handled as foreign, just like "cross-site".
  for (const char* site : {"cross-site", "same-site"}) {
    for (const char* path : {"/rapporte/server", "/qr-meldungen", "/daten", "/vermietungen/bearbeiten?meldung=x",
                             "/rechnungen/pdf?id=1"}) {
      auto w = fx.get(path, {{"Sec-Fetch-Site", site}});
      // The request is sent to the start page rather than refused, so a link from outside still
      // ends on a usable page.
      EXPECT_EQ(w.status, 303) << path;
      EXPECT_EQ(w.header("Location"), "/") << path;
    }
    // The start page itself stays reachable from other sites, but it drops the messages. Otherwise
    // a foreign link could put its own words into the program's mouth.
    auto page = fx.get("/?fehler=Bitte+Passwort+eingeben&ok=Gewonnen", {{"Sec-Fetch-Site", site}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("Bitte Passwort eingeben"), std::string::npos);
    EXPECT_EQ(page.body.find("Gewonnen"), std::string::npos);
  }
  // our own pages and typed addresses show them
  for (const char* site : {"same-origin", "none", ""}) {
    // "none" is what browsers send for a typed address or a bookmark. An empty value is treated
    // the same way, so a client that gives no such information is not locked out.
    auto page = fx.get("/?fehler=Kunde+nicht+gefunden.", {{"Sec-Fetch-Site", site}});
    EXPECT_NE(page.body.find("Kunde nicht gefunden."), std::string::npos) << site;
    EXPECT_EQ(fx.get("/daten", {{"Sec-Fetch-Site", site}}).status, 200) << site;
  }
}
}  // namespace
