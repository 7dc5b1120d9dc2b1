// Installing an update from a fake location into a stand-in program file, and rolling back;
// which versions are newer.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "platform/clock.h"
#include "store/store.h"
#include "support/fake_server.h"
#include "update/install.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {
// Parts compare as numbers, so 3.10.0 is above 3.9.9, and a leading v is skipped. A missing part
// counts as 0, which makes 3.8 and 3.8.0 equal, and a fourth part adds nothing. A release beats
// its own beta, rc beats beta, and "x.y" is not newer than 0.0.1.
TEST(UpdateVersions, Comparison) {
  struct Case {
    const char *a, *b;
    bool newer;
  } cases[] = {{"3.10.0", "3.9.9", true},     {"v3.9.0", "3.8.1", true},  {"3.9.0", "3.9.0-beta", true},
               {"3.9.0-beta", "3.9.0", false}, {"3.9.0-rc", "3.9.0-beta", true}, {"3.8.1.1", "3.8.1", false},
               {"3.8", "3.8.0", false},        {"3.8.0", "3.8", false},    {"x.y", "0.0.1", false}};
  for (auto& c : cases) EXPECT_EQ(update::newerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}


// Gives the digest in upper-case hex, which installSteps accepts in the tests below. hex has room
// for two digits and the closing zero.
std::string sha(const std::string& b) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(b.data(), b.size(), md, &len, EVP_sha256(), nullptr);
  char hex[3];
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", md[i]);
    out += hex;
  }
  return out;
}

// Sets up a program file holding "alt", a store with one customer and a server that answers with
// the program to install. The reply reads script at the time of the request, so a test changes the
// download by assigning script before it calls installSteps.
struct Install : ::testing::Test {
  testing_support::TempDir prog, data;
  FakeServer fake;
  // The downloaded program is a shell script; its self-test line has to name the manifest's
  // version.
  std::string script = "#!/bin/sh\necho \"OK 3.9.0\"\n";
  std::shared_ptr<Store> store;
  std::string exe;
  void SetUp() override {
    fake.reply = [this](const httplib::Request&, httplib::Response& res) { res.set_content(script, "application/octet-stream"); };
    exe = (prog / "tarvolin").string();
    testing_support::writeAll(exe, "alt");
    store = std::shared_ptr<Store>(Store::OpenStore(data.path(), {std::chrono::milliseconds(0)}).value());
    Data d;
    d.customers.push_back(Customer{});
    ASSERT_TRUE(store->Replace(d, "test"));
  }
  // A size of 0 leaves the length unchecked: the successful install below passes 0 although the
  // script is longer.
  update::Manifest manifest(const std::string& digest, int64_t size = 0) {
    update::Manifest m;
    m.version = "3.9.0";
    m.base = fake.url() + "/stabil";
    m.dateien[update::kPlatform] = {"/dl/tarvolin-3.9.0", digest, size};
    return m;
  }
};

TEST_F(Install, ChecksThenSwapsAndRollsBack) {
  EXPECT_EQ(update::withoutExtension("/a/b.c/tarvolin"), "/a/b.c/tarvolin");
  EXPECT_EQ(update::withoutExtension("C:\\x\\Tarvolin.exe"), "C:\\x\\Tarvolin");
  EXPECT_EQ(update::lastLine("  a\nb\nletzte \n"), "letzte");

  // 64 letters have the length of a SHA-256 in hex, so only the comparison with the download can
  // refuse them.
  auto wrong = update::installSteps(exe, manifest(std::string(64, 'a')), store.get(), data.path());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().msg, "Prüfsumme stimmt nicht – Datei wird nicht verwendet");
  // The digest is right here, so it is the stated size of 3 bytes that gets the file refused.
  auto size = update::installSteps(exe, manifest(sha(script), 3), store.get(), data.path());
  EXPECT_EQ(size.error().msg, "Download unvollständig (" + std::to_string(script.size()) + " statt 3 Bytes)");
  EXPECT_EQ(testing_support::readAll(exe), "alt");

  std::string good = script;
  // Digest and download now agree, so the file gets as far as being run; exit code 3 fails it, and
  // its text on standard error ends up in the message.
  script = "#!/bin/sh\necho kaputt >&2\nexit 3\n";
  auto bad = update::installSteps(exe, manifest(sha(script)), store.get(), data.path());
  EXPECT_EQ(bad.error().msg, "Die neue Version hat den Selbsttest nicht bestanden: kaputt");
  EXPECT_FALSE(fs::exists(exe + ".neu.exe"));
  // This one ends with 0 but reports another version than the manifest, which is checked
  // separately.
  script = "#!/bin/sh\necho \"OK 3.8.9\"\n";
  EXPECT_EQ(update::installSteps(exe, manifest(sha(script)), store.get(), data.path()).error().msg,
            "Die geladene Datei meldet Version 3.8.9 statt 3.9.0");
  EXPECT_FALSE(fs::exists(exe + ".neu.exe"));
  // nothing without a digest, nothing from a plain address of another host
  size_t asked = fake.count();
  // Both refusals have to come before any request; the count taken above must still be the same
  // after them.
  EXPECT_EQ(update::installSteps(exe, manifest(""), store.get(), data.path()).error().msg,
            "Update-Angaben unvollständig (Prüfsumme fehlt).");
  auto remote = manifest(sha(script));
  remote.dateien[update::kPlatform].url = "http://127.0.0.1.evil.example/t.exe";
  EXPECT_EQ(update::installSteps(exe, remote, store.get(), data.path()).error().msg,
            "Update-Angaben unsicher (Datei-Adresse ohne https).");
  EXPECT_EQ(fake.count(), asked) << "nothing was downloaded";
  EXPECT_EQ(testing_support::readAll(exe), "alt");

  script = good;
  // The swap keeps the replaced file as ".vorher", which the rollback further down puts back.
  ASSERT_TRUE(update::installSteps(exe, manifest(sha(script)), store.get(), data.path()));
  EXPECT_EQ(testing_support::readAll(exe), script);
  EXPECT_EQ(testing_support::readAll(exe + ".vorher"), "alt");
  auto log = update::updateLog(data.path());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Art, "Update");
  EXPECT_EQ(log[0].Nach, "3.9.0");
  EXPECT_NE(log[0].Sicherung.find("vor-Update-3.9.0"), std::string::npos);
  EXPECT_TRUE(fs::exists(store->backupDir() / log[0].Sicherung));

  // back: the running version (3.8.1 here) had come from 3.8.0 with an older data format
  update::addUpdateLog(data.path(), {"2026-12-01T10:00:00+01:00", "3.8.0", "3.8.1", log[0].Sicherung, "Update", 1});
  // The log entry just added carries format 1 and the data now say 2, so the rollback has to
  // restore the backup as well. The customers are emptied so that the restored file can be told
  // from the current one.
  ASSERT_TRUE(store->Update([](Data& d) -> Status {
    d.tv3_meta.data_schema = 2;
    d.customers.clear();
    return {};
  }));
  auto res = update::rollbackSteps(exe, store.get(), data.path());
  ASSERT_TRUE(res) << res.error().msg;
  // The target comes from the entry added by hand, not from the 3.9.0 install logged before it.
  EXPECT_EQ(res->target, "3.8.0");
  EXPECT_EQ(res->restored, log[0].Sicherung);
  EXPECT_EQ(testing_support::readAll(exe), "alt");
  EXPECT_EQ(testing_support::readAll(exe + ".vorher"), script) << "a second rollback returns";
  EXPECT_NE(testing_support::readAll(data / "daten.json").find("\"customers\""), std::string::npos);
  EXPECT_EQ(update::updateLog(data.path()).back().Art, "Zurück");
  // from the restore until the restart nothing may overwrite the restored file
  EXPECT_EQ(store->Update([](Data&) -> Status { return {}; }).error().msg, "Tarvolin startet neu – bitte warten.");
  EXPECT_NE(testing_support::readAll(data / "daten.json").find("\"customers\""), std::string::npos);

  fs::remove(exe + ".vorher");
  EXPECT_EQ(update::rollbackSteps(exe, store.get(), data.path()).error().msg, "Keine vorherige Version vorhanden.");
}

// A rollback that has to restore data first copies the current data. When that copy fails, it must
// stop before it touches the data, the program file or the store's readiness for changes.
TEST_F(Install, RollbackStopsWithoutItsBackup) {
  // The backup's name is built from the time, so the clock stands still to make the name blocked
  // below the one rollbackSteps will use.
  testing_support::FixedClock clock("2026-12-15 10:00:00");
  update::addUpdateLog(data.path(), {"2026-12-01T10:00:00+01:00", "3.8.0", "3.8.1", "alt.json", "Update", 1});
  // The backup named in the log does exist, so the failure can come only from the new copy.
  testing_support::writeAll(store->backupDir() / "alt.json", testing_support::readAll(data / "daten.json"));
  testing_support::writeAll(exe, "neu");
  testing_support::writeAll(exe + ".vorher", "alt");
  ASSERT_TRUE(store->Update([](Data& d) -> Status {
    d.tv3_meta.data_schema = 2;
    return {};
  }));
  // Read after the update, so the comparison covers the data in format 2.
  std::string before = testing_support::readAll(data / "daten.json");
  // the "vor-Zurueckwechseln" copy cannot be written: a folder stands where it would go
  fs::create_directories(store->backupDir() / backupName(clk::now(), "vor-Zurueckwechseln") / "x");
  auto res = update::rollbackSteps(exe, store.get(), data.path());
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().msg, "Sicherung vor dem Zurückwechseln fehlgeschlagen – Zurückwechseln abgebrochen.");
  EXPECT_EQ(testing_support::readAll(data / "daten.json"), before);
  EXPECT_EQ(testing_support::readAll(exe), "neu") << "the program stays as it was";
  // After a successful rollback the store refuses changes until the restart; an aborted one must
  // not leave it in that state.
  EXPECT_TRUE(store->Update([](Data&) -> Status { return {}; })) << "and the store takes changes";
}
}  // namespace
