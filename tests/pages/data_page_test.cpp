// Takeover of the predecessor's data, backup download and upload, and report files.
#include <gtest/gtest.h>

#include <set>

#include "platform/zip_files.h"
#include "http/form.h"
#include "support/builders.h"

#include <algorithm>
#include <set>

#include <cstdlib>

#include "reports/rapport_files.h"
#include "store/takeover.h"
#include "store/format.h"
#include "pages/web_support.h"

namespace fs = std::filesystem;

namespace {
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0');

std::string dataFile(int customers, int machines, int invoices, const std::string& extra = "") {
  std::string s = "{\"customers\":[";
  for (int i = 0; i < customers; ++i) s += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i + 1) + ",\"last_name\":\"K\"}";
  s += "],\"machines\":[";
  for (int i = 0; i < machines; ++i) s += (i ? "," : "") + std::string("{\"id\":") + std::to_string(100 + i) + ",\"name\":\"M\"}";
  s += "],\"invoices\":[";
  for (int i = 0; i < invoices; ++i) s += (i ? "," : "") + std::string("{\"id\":") + std::to_string(200 + i) + ",\"number\":\"2024-0001\"}";
  s += "]" + extra + "}";
  return s;
}

void touch(const fs::path& p, const std::string& content, int ageSeconds) {
  fs::create_directories(p.parent_path());
  testing_support::writeAll(p, content);
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
}

TEST(Takeover, ParseErrors) {
  EXPECT_EQ(parseTarvolin2("kein json").error().msg, "Die Datei ist keine gültige Tarvolin-Datei.");
  EXPECT_EQ(parseTarvolin2("[1,2]").error().msg, "Die Datei ist keine gültige Tarvolin-Datei.");
  EXPECT_EQ(parseTarvolin2("{\"settings\":{}}").error().msg,
            "In der Datei sind keine Kunden enthalten – ist es eine Tarvolin-2-Sicherung?");
  EXPECT_EQ(parseTarvolin2("{\"customers\":{\"a\":1}}").error().msg.rfind("Die Datei kann nicht gelesen werden: ", 0), 0u);
  EXPECT_TRUE(parseTarvolin2(dataFile(1, 0, 0)));
}

TEST(Takeover, FindOrderAndRules) {
  testing_support::TempDir cfg, home;
  fs::path tv2 = cfg / "Tarvolin 2", dl = home / "Downloads";
  touch(tv2 / "einstellungen.json", "{\"customers\":[],\"settings\":{}}", 10);  // nothing to take
  touch(tv2 / "daten.json", dataFile(2, 1, 0), 50);
  touch(tv2 / "alt.JSON", dataFile(1, 0, 0), 500);
  touch(dl / "Tarvolin_2_Sicherung_neu.JSON", dataFile(0, 0, 1), 5);
  touch(dl / "tarvolin_2_sicherung_klein.json", dataFile(1, 0, 0), 5);
  touch(dl / "Andere.json", dataFile(1, 0, 0), 5);
  fs::create_directories(tv2 / "ordner.json");
  auto found = FindTarvolin2(cfg.path(), home.path());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(fs::path(found[0].Path).filename(), "daten.json");
  EXPECT_EQ(found[0].Label, "Aktuelle Daten von Tarvolin 2");
  EXPECT_EQ(found[0].Customers, 2);
  EXPECT_EQ(found[0].Machines, 1);
  EXPECT_EQ(fs::path(found[1].Path).filename(), "alt.JSON");
  EXPECT_EQ(fs::path(found[2].Path).filename(), "Tarvolin_2_Sicherung_neu.JSON");
  EXPECT_EQ(found[2].Label, "Sicherung im Download-Ordner");
  EXPECT_TRUE(FindTarvolin2(cfg / "fehlt", home / "fehlt").empty());
}


struct DataPage : ::testing::Test {
  WebFixture fx;
  testing_support::TempDir cfg, home;
  std::string oldHome, oldCfg;
  void SetUp() override {
    oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    oldCfg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", cfg.path().c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", oldHome.c_str(), 1);
    if (oldCfg.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", oldCfg.c_str(), 1);
  }
  Response upload(const std::string& name, const std::string& bytes) {
    return fx.upload("/daten/hochladen", "datei", name, bytes);
  }
};

TEST_F(DataPage, DownloadAndRestoreOwnBackup) {
  EXPECT_EQ(fx.get("/daten/sicherung").header("Location"), "/daten?fehler=Es+sind+noch+keine+Daten+vorhanden.");
  fx.firstRun();
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    Customer c;
    c.id = d.NewID();
    c.last_name = "Vorher";
    c.X["zukunft"] = "{\"a\":1}";
    d.customers.push_back(c);
    return {};
  }));
  auto dl = fx.get("/daten/sicherung");
  ASSERT_EQ(dl.status, 200);
  EXPECT_EQ(dl.body, testing_support::readAll(fx.dir / "daten.json"));
  EXPECT_NE(dl.header("Content-Disposition").find("attachment; filename=\"Tarvolin-Sicherung-"), std::string::npos);

  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.customers.clear();
    return {};
  }));
  auto w = upload("Tarvolin-Sicherung.json", dl.body);
  EXPECT_EQ(w.header("Location"), "/?ok=Sicherung+%C3%BCbernommen.+Der+vorherige+Stand+wurde+vorher+gesichert.");
  auto d = fx.app->store->Get();
  ASSERT_EQ(d->customers.size(), 1u);
  EXPECT_NE(d->customers[0].X.at("zukunft").find("\"a\": 1"), std::string::npos) << "unknown member kept";
  EXPECT_EQ(d->tv3_meta.imported_from, "Hochgeladen: Tarvolin-Sicherung.json");
  bool before = false, copy = false;
  for (auto& b : fx.app->store->Backups()) {
    before = before || b.find("vor-Uebernahme") != std::string::npos;
    // a backup of this program is named as one, not as the predecessor's file
    copy = copy || (b.starts_with("uebernommen_") && b.ends_with("_Sicherung.json"));
  }
  EXPECT_TRUE(before);
  EXPECT_TRUE(copy);

  EXPECT_EQ(upload("x.json", "{}").header("Location"),
            "/daten?fehler=In+der+Datei+sind+keine+Kunden+enthalten+%E2%80%93+ist+es+eine+Tarvolin-2-Sicherung%3F");
  Request noFile;
  noFile.method = "POST";
  noFile.path = "/daten/hochladen";
  noFile.headers = {{"Host", "127.0.0.1:8733"}, {"Origin", "http://127.0.0.1:8733"}};
  Response nf;
  fx.handle(noFile, nf);
  EXPECT_EQ(nf.header("Location"), "/daten?fehler=Bitte+eine+Sicherungsdatei+w%C3%A4hlen.");
  Response foreign;
  Request cross = noFile;
  cross.headers = {{"Host", "127.0.0.1:8733"}, {"Origin", "http://evil.example"}};
  fx.handle(cross, foreign);
  EXPECT_EQ(foreign.status, 403);
}

TEST_F(DataPage, AZipWithTheLogosRestoresEverythingOnAFreshDataFolder) {
  fx.firstRun();
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.customers.push_back(testing_support::customer(d.NewID(), "", "Zip"));
    return {};
  }));
  std::filesystem::create_directories(fx.dir / "Logos");
  testing_support::writeAll((fx.dir / "Logos" / "firmenlogo.png").string(), "PNG-BYTES");
  testing_support::writeAll((fx.dir / "Logos" / "logos.json").string(), "{\"FirmenlogoAn\":true}");
  auto zip = fx.get("/daten/sicherung.zip");
  ASSERT_EQ(zip.status, 200);
  EXPECT_EQ(zip.header("Content-Type"), "application/zip");
  EXPECT_NE(zip.header("Content-Disposition").find(".zip\""), std::string::npos);
  auto inside = zipx::read(zip.body, [](const std::string&) { return true; }, 1u << 30, 1u << 30);
  ASSERT_TRUE(inside);
  std::set<std::string> names;
  for (auto& e : *inside) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"daten.json", "Logos/firmenlogo.png", "Logos/logos.json", "journal.jsonl"}));

  // a fresh data folder takes the ZIP: data and logos
  WebFixture fresh;
  fresh.firstRun();
  auto w = fresh.upload("/daten/hochladen", "datei", "Tarvolin-Sicherung.zip", zip.body);
  EXPECT_EQ(flashOf(w), "Sicherung mit Logos übernommen. Der vorherige Stand wurde vorher gesichert.");
  ASSERT_EQ(fresh.app->store->Get()->customers.size(), 1u);
  EXPECT_EQ(fresh.app->store->Get()->customers[0].last_name, "Zip");
  EXPECT_EQ(testing_support::readAll(fresh.dir / "Logos" / "firmenlogo.png"), "PNG-BYTES");
  EXPECT_EQ(testing_support::readAll(fresh.dir / "Logos" / "logos.json"), "{\"FirmenlogoAn\":true}");

  // names that would leave the logo folder are never written; a ZIP without data is refused
  auto hostile = zipx::write({{"daten.json", testing_support::readAll(fx.dir / "daten.json")},
                              {"Logos/../../boese.txt", "x"}, {"Logos/.versteckt", "x"}, {"boese.txt", "x"}});
  ASSERT_TRUE(hostile);
  fresh.upload("/daten/hochladen", "datei", "b.zip", *hostile);
  EXPECT_FALSE(std::filesystem::exists(fresh.dir / "boese.txt"));
  EXPECT_FALSE(std::filesystem::exists(fresh.dir.path().parent_path() / "boese.txt"));
  EXPECT_FALSE(std::filesystem::exists(fresh.dir / "Logos" / ".versteckt"));
  auto noData = zipx::write({{"Logos/a.png", "x"}});
  EXPECT_EQ(flashOf(fresh.upload("/daten/hochladen", "datei", "c.zip", *noData)),
            "In der ZIP-Datei ist keine Datendatei «daten.json» – ist es eine Sicherung von Tarvolin?");
  EXPECT_EQ(flashOf(fresh.upload("/daten/hochladen", "datei", "d.zip", std::string("PK\x03\x04kaputt"))),
            "Die ZIP-Datei ist beschädigt oder lässt sich nicht öffnen.");
}

TEST_F(DataPage, AnAutomaticBackupIsRestoredWithOneClick) {
  fx.firstRun();
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.customers.push_back(testing_support::customer(d.NewID(), "", "Damals"));
    return {};
  }));
  std::string name = std::filesystem::path(fx.app->store->BackupLocked("test")).filename().string();
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(fx.app->store->Update([](Data& d) -> Status {
    d.customers[0].last_name = "Heute";
    return {};
  }));
  auto page = fx.get("/daten");
  EXPECT_NE(page.body.find("name=\"name\" value=\"" + name + "\""), std::string::npos);
  auto w = fx.post("/daten/zurueckholen", "name=" + name);
  EXPECT_EQ(flashOf(w), "Sicherung «" + name + "» zurückgeholt. Der vorherige Stand wurde vorher gesichert.");
  EXPECT_EQ(fx.app->store->Get()->customers[0].last_name, "Damals");
  // the state before the restore is among the backups, and can be had back the same way
  std::string before;
  for (auto& b : fx.app->store->Backups())
    if (b.find("vor-Uebernahme") != std::string::npos) before = b;
  ASSERT_FALSE(before.empty());
  fx.post("/daten/zurueckholen", "name=" + before);
  EXPECT_EQ(fx.app->store->Get()->customers[0].last_name, "Heute");
  // only names from the list
  for (const char* bad : {"../daten.json", "gibtsnicht.json", ""})
    EXPECT_EQ(flashOf(fx.post("/daten/zurueckholen", std::string("name=") + bad)), "Diese Sicherung gibt es nicht.");
}

TEST_F(DataPage, TakeOverAFoundFileOnly) {
  fs::path tv2 = cfg / "Tarvolin 2";
  touch(tv2 / "daten.json", dataFile(3, 0, 0, ",\"rapports\":[{\"id\":\"r1\",\"files\":[{\"id\":\"f1\",\"kind\":\"photo\",\"name\":\"photo-f1.png\"}]}]"), 60);
  touch(tv2 / "rapporte" / "r1" / "photo-f1.png", kPNG, 60);
  touch(home / "anderswo.json", dataFile(5, 0, 0), 60);
  auto page = fx.get("/daten");
  EXPECT_NE(page.body.find("Aktuelle Daten von Tarvolin 2"), std::string::npos);
  EXPECT_NE(page.body.find("3 Kunden · 0 Maschinen · 0 Vermietungen · 0 Rechnungen · 1 Rapporte"), std::string::npos);
  EXPECT_NE(fx.get("/willkommen").body.find("Diese übernehmen →"), std::string::npos);

  auto bad = fx.post("/daten/uebernehmen", "path=" + fmtx::urlq((home / "anderswo.json").string()));
  EXPECT_EQ(bad.header("Location"), "/daten?fehler=Diese+Datei+wurde+nicht+gefunden.");
  EXPECT_FALSE(fx.app->store->Get());

  auto ok = fx.post("/daten/uebernehmen", "path=" + fmtx::urlq((tv2 / "daten.json").string()));
  EXPECT_EQ(ok.header("Location"), "/?ok=Daten+aus+Tarvolin+2+%C3%BCbernommen.+Tarvolin+2+wurde+nicht+ver%C3%A4ndert.");
  ASSERT_TRUE(fx.app->store->Get());
  EXPECT_EQ(fx.app->store->Get()->customers.size(), 3u);
  EXPECT_EQ(testing_support::readAll(fx.dir / "Rapporte" / "r1" / "photo-f1.png"), kPNG) << "the photo came along";
  EXPECT_EQ(testing_support::readAll(tv2 / "daten.json").substr(0, 14), "{\"customers\":[") << "the predecessor is unchanged";
}

TEST(ReportFiles, DecodeForms) {
  std::string b64 = "iVBORw0KGgoAAAAAAAAAAA==";  // kPNG in Base64
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {kPNG, true},
      {"{\"data\":\"" + b64 + "\"}", true},
      {"[137,80,78,71,13,10,26,10,0,0,0,0,0,0,0,0]", true},
      {"  " + b64 + "\n", true},
      {"[137,80,999]", false},
      {"hallo", false},
  };
  for (auto& c : cases) {
    auto r = reports::decodeServerFile(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    if (r) {
      EXPECT_EQ(*r, kPNG);
    }
  }
  EXPECT_EQ(reports::decodeServerFile("[137,80,999]").error().msg, "Bilddaten unlesbar");
  EXPECT_EQ(reports::decodeServerFile("hallo").error().msg, "Antwort ist kein Bild (\"hallo\" …)");
}

TEST(ReportFiles, NamesNeverLeaveTheReportFolder) {
  testing_support::TempDir dir;
  fs::path root = dir / "Rapporte";
  // plain ids keep their names; others get a piece of their hash, so none collide or escape
  EXPECT_EQ(reports::plainName("r-17_a"), "r-17_a");
  std::set<std::string> folders;
  for (const char* id : {"..", ".", "", "a/b", "ab", "../../etc", "a\\b", "ä", "/"}) {
    fs::path d = reports::rapportDir(dir.path(), id);
    EXPECT_EQ(d.parent_path(), root) << id;
    std::string name = d.filename().string();
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; })) << id;
    EXPECT_TRUE(folders.insert(name).second) << id << " shares a folder";
  }
  EXPECT_TRUE(folders.contains("ab"));
  struct Case {
    const char* name;
    const char* stored;
  } cases[] = {{"photo-f9.png", "photo-f9.png"}, {"signature-1.JPG", "signature-1.jpg"}, {"x.exe", ""},
               {"../../daten.json", ""}, {"..", ""}, {"", ""}};
  for (auto& c : cases) {
    fs::path f = reports::storedRapportFile(dir.path(), "..", c.name);
    ASSERT_FALSE(f.empty()) << c.name;
    EXPECT_EQ(f.parent_path().parent_path(), root) << c.name;
    if (*c.stored) {
      EXPECT_EQ(f.filename(), c.stored);
    }
    std::string n = f.filename().string();
    EXPECT_EQ(n.find('/'), std::string::npos);
    EXPECT_FALSE(n.ends_with(".json") || n.ends_with(".exe")) << c.name;
  }
}
}  // namespace
