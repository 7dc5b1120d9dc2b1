// The updates page against a fake update location: platform, channels, offers, settings, history,
// and the install refused without an offer.
#include <gtest/gtest.h>

#include "store/local_config.h"
#include "support/fake_server.h"
#include "store/format.h"
#include "update/check.h"
#include "update/install.h"
#include "pages/web_support.h"

namespace {
// Points the program's update location at the fake server and lets each test choose what the two
// channels answer. The fake reads the strings stabil and test at the moment a request arrives, so
// a test can change them between two searches without setting up anything again. Settings go
// through the local config file in the fixture's folder. The offer found by a search is kept
// outside the fixture, so SetUp clears it before each test.
struct Updates : ::testing::Test {
  WebFixture fx;
  FakeServer fake;
  // "404" and "500" are answered as bare status codes; other text is sent as the JSON body. Both
  // channels therefore start out as not found.
  std::string stabil = "404", test = "404";
  void SetUp() override {
    fx.firstRun();
    // Captures this instead of copies, so that later changes to the strings take effect. A path
    // other than /stabil.json gets the answer of test.
    fake.reply = [this](const httplib::Request& q, httplib::Response& res) {
      const std::string& body = q.path == "/stabil.json" ? stabil : test;
      if (body == "404") res.status = 404;
      else if (body == "500") res.status = 500;
      else res.set_content(body, "application/json");
    };
    // Load, change one field, save: a fresh LocalConfig would drop the terms version that
    // WebFixture stored.
    LocalConfig c = loadLocal(fx.dir.path());
    // The slash at the end is deliberate: the request is still expected as "GET /stabil.json",
    // with a single slash.
    c.UpdateLocation = fake.url() + "/";
    ASSERT_TRUE(saveLocal(fx.dir.path(), c));
    // Without this, an offer found by an earlier test in the same process would still stand here.
    update::clearAvailable();
  }
  // Writes the channel straight to the config file, past the settings form, so it holds from the
  // next search on.
  void channel(const char* k) {
    LocalConfig c = loadLocal(fx.dir.path());
    c.UpdateChannel = k;
    ASSERT_TRUE(saveLocal(fx.dir.path(), c));
  }
};

// the files of an update for the program's own platform
const std::string kWin = std::string(R"("dateien":{")") + update::kPlatform +
                         R"(":{"url":"t.exe","sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","groesse":0}})";

TEST_F(Updates, TheProgramAsksForItsOwnPlatform) {
#ifdef _WIN32
  EXPECT_STREQ(update::kPlatform, "windows-amd64");
#else
  EXPECT_STREQ(update::kPlatform, "linux-amd64");
#endif
  // an update only for the other platform is none for this program
  std::string other = std::string(update::kPlatform) == "linux-amd64" ? "windows-amd64" : "linux-amd64";
  // 3.9.0 is newer than the running 3.8.1, so the missing platform entry is the sole reason for
  // offering nothing.
  stabil = R"({"version":"3.9.0","dateien":{")" + other +
           R"(":{"url":"t.exe","sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","groesse":0}}})";
  // Two layers to check: got tells whether the search worked, *got whether it found an offer.
  // Nothing to offer counts as success, not as an error.
  auto got = update::checkUpdates(fx.dir.path());
  ASSERT_TRUE(got) << got.error().msg;
  EXPECT_FALSE(*got);
  EXPECT_NE(fx.get("/updates").body.find("Programm: " + std::string(update::kPlatform)), std::string::npos);
}

// The steps build on each other: the offer and the channel set by one step are still there in the
// next, so their order matters.
TEST_F(Updates, ChannelsAndOffers) {
  // stabil 404, test not asked: no error, up to date
  EXPECT_EQ(fx.post("/updates/suchen", "").header("Location"), "/updates?ok=Tarvolin+ist+auf+dem+neusten+Stand+%28Version+3.8.1%29.");
  EXPECT_NE(fx.get("/updates").body.find("Auf dem neusten Stand"), std::string::npos);
  // One request after both a search and a page view: the stabil channel leaves test.json alone,
  // and showing the page asks nothing.
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_NE(fake.seen[0].find("GET /stabil.json"), std::string::npos);

  // With the test channel both files are read and the higher version wins, here 3.9.1 over 3.9.0.
  stabil = std::string(R"({"version":"3.9.0",)") + kWin + "}";
  test = std::string(R"({"version":"3.9.1","neu":["Schneller"],)") + kWin + "}";
  channel("test");
  EXPECT_EQ(fx.post("/updates/suchen", "").header("Location"), "/updates?ok=Version+3.9.1+ist+verf%C3%BCgbar.");
  auto page = fx.get("/updates");
  EXPECT_NE(page.body.find("Version 3.9.1 ist verfügbar <span class=\"badge warn\">Test</span>"), std::string::npos);
  EXPECT_NE(page.body.find("<li>Schneller</li>"), std::string::npos);
  EXPECT_NE(fx.get("/").body.find("Version 3.9.1 ist verfügbar."), std::string::npos) << "the frame shows it";
  EXPECT_NE(fx.get("/").body.find("class=\"nav-badge\">1<"), std::string::npos);
  EXPECT_EQ(page.body.find("Ansehen und installieren"), std::string::npos) << "not on the updates page itself";
  EXPECT_EQ(page.body.find("class=\"nav-badge\">1<"), std::string::npos);

  // no windows entry: never offered
  stabil = R"({"version":"9.0.0"})";
  // With test gone, 9.0.0 is the highest version on offer, yet without files for this platform the
  // answer is still "up to date".
  test = "404";
  EXPECT_EQ(fx.post("/updates/suchen", "").header("Location"), "/updates?ok=Tarvolin+ist+auf+dem+neusten+Stand+%28Version+3.8.1%29.");
  // stabil unreachable-ish (500), test newer: offered without error
  stabil = "500";
  // One failing channel must not hide what the other one offers.
  test = std::string(R"({"version":"3.9.2",)") + kWin + "}";
  EXPECT_EQ(fx.post("/updates/suchen", "").header("Location"), "/updates?ok=Version+3.9.2+ist+verf%C3%BCgbar.");
  // all failing: the error, and the offer stays
  test = "500";
  EXPECT_EQ(fx.post("/updates/suchen", "").header("Location"), "/updates?fehler=Update-Ort+antwortet+mit+Fehler+500");
  // 3.9.2 comes from the search before: a failed search reports its error but does not wipe a
  // known offer.
  EXPECT_EQ(update::availableUpdate()->version, "3.9.2");
  EXPECT_NE(fx.get("/updates").body.find("Letzte Suche: Update-Ort antwortet mit Fehler 500"), std::string::npos);
  stabil = "{kaputt";
  // Back to stabil, so that the unreadable answer is what gets reported and not the 500 that test
  // still gives.
  channel("stabil");
  EXPECT_EQ(fx.post("/updates/suchen", "").header("Location"), "/updates?fehler=Update-Angaben+unlesbar");
}

TEST_F(Updates, AFileIsOfferedOnlyWithItsDigestAndASafeAddress) {
  struct Case {
    const char* file;
    const char* error;  // null: offered
  } cases[] = {
      {R"({"url":"t.exe","groesse":0})", "Update-Angaben unvollständig (Prüfsumme fehlt)."},
      {R"({"url":"t.exe","sha256":"abc"})", "Update-Angaben unvollständig (Prüfsumme fehlt)."},
      {R"({"url":"t.exe","sha256":"zz86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})",
       "Update-Angaben unvollständig (Prüfsumme fehlt)."},
      {R"({"url":"http://files.example/t.exe","sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})",
       "Update-Angaben unsicher (Datei-Adresse ohne https)."},
      {R"({"url":"http://127.0.0.1@files.example/t.exe","sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})",
       "Update-Angaben unsicher (Datei-Adresse ohne https)."},
      {R"({"url":"https://files.example/t.exe","sha256":"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"})", nullptr},
  };
  // The accepted case has to stay last: a failed search keeps an earlier offer, so a refused case
  // after it would find one and fail the check for none.
  for (auto& c : cases) {
    stabil = std::string(R"({"version":"3.9.0","dateien":{")") + update::kPlatform + "\":" + c.file + "}}";
    auto got = update::checkUpdates(fx.dir.path());
    if (c.error) {
      ASSERT_FALSE(got) << c.file;
      EXPECT_EQ(got.error().msg, c.error);
      EXPECT_FALSE(update::availableUpdate()) << c.file;
    } else {
      // Needs both layers: the search worked and there is an offer.
      ASSERT_TRUE(got && *got) << c.file;
    }
  }
}

TEST_F(Updates, SettingsAndHistory) {
  update::checkUpdates(fx.dir.path());
  EXPECT_EQ(fx.post("/updates/einstellungen", "kanal=test&ort=http%3A%2F%2Fevil.example").header("Location"),
            "/updates?fehler=Der+Update-Ort+muss+mit+https%3A%2F%2F+beginnen.");
  // the host as an address parser reads it
  for (const char* ort : {"http://127.0.0.1.evil.example", "http://127.0.0.1@evil.example", "http://localhost.evil.example/x",
                          "ftp://127.0.0.1/x", "http://127.0.0.1:80@evil.example"})
    EXPECT_EQ(fx.post("/updates/einstellungen", "kanal=test&ort=" + fmtx::urlq(ort)).header("Location"),
              "/updates?fehler=Der+Update-Ort+muss+mit+https%3A%2F%2F+beginnen.")
        << ort;
  // The refused posts all carried kanal=test, which is valid by itself. A bad address therefore
  // has to reject the whole form, not just its own field.
  EXPECT_NE(loadLocal(fx.dir.path()).UpdateChannel, "test") << "nothing saved";
  fx.post("/updates/einstellungen", "kanal=stabil&ort=" + fmtx::urlq("http://127.0.0.2:8080/u"));
  EXPECT_EQ(loadLocal(fx.dir.path()).UpdateLocation, "http://127.0.0.2:8080/u") << "loopback may be plain http";
  fx.post("/updates/einstellungen", "kanal=test&ort=https%3A%2F%2Fupd.example%2Fx%2F%2F");
  EXPECT_EQ(loadLocal(fx.dir.path()).UpdateLocation, "https://upd.example/x");
  EXPECT_EQ(loadLocal(fx.dir.path()).UpdateChannel, "test");
  // The default address is stored as an empty string even when typed with a slash at the end, and
  // updateOrt turns empty back into the default. The unknown channel quatsch leaves the saved one,
  // test, in place.
  fx.post("/updates/einstellungen", "kanal=quatsch&ort=" + fmtx::urlq(update::defaultOrt() + "/"));
  EXPECT_EQ(loadLocal(fx.dir.path()).UpdateLocation, "");
  EXPECT_EQ(loadLocal(fx.dir.path()).UpdateChannel, "test");
  EXPECT_EQ(update::updateOrt(fx.dir.path()), update::defaultOrt());

  // 51 entries go in and the log keeps 50. The first, 3.8.0, drops out, so the front is the oldest
  // one left, 3.8.1, and the back the newest, 3.8.50.
  for (int i = 0; i < 51; ++i) update::addUpdateLog(fx.dir.path(), {"2026-12-15T10:00:00+01:00", "3.8.0", "3.8." + std::to_string(i), "", "Update", 1});
  auto log = update::updateLog(fx.dir.path());
  ASSERT_EQ(log.size(), 50u);
  EXPECT_EQ(log.front().Nach, "3.8.1");
  EXPECT_EQ(log.back().Nach, "3.8.50");
}
// Runs without the fake server, since both refusals come before anything would be fetched.
TEST(InstallPage, RefusedWithoutAnOffer) {
  WebFixture fx;
  fx.firstRun();
  update::clearAvailable();
  // A version named in the form is not enough; it takes an offer found by a search.
  EXPECT_EQ(fx.post("/updates/installieren", "version=3.9.0").header("Location"),
            "/updates?fehler=Bitte+zuerst+nach+Updates+suchen.");
  std::shared_ptr<const update::Manifest> m;
  // Marks an update as running. The same post now gets a different refusal although no search
  // happened in between, so the busy state is looked at before the offer.
  ASSERT_TRUE(update::startBusy(m));
  EXPECT_EQ(fx.post("/updates/installieren", "version=3.9.0").header("Location"), "/updates?fehler=Ein+Update+l%C3%A4uft+bereits.");
  // The busy mark outlives this test, so it has to be taken back for others in the same process.
  update::clearBusy();
}
}  // namespace
