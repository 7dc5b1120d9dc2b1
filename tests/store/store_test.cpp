// The store: opening, migration, changes on copies, daily and event backups, the folder lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "store/store.h"
#include "support/test_support.h"
#include "support/builders.h"

using testing_support::FixedClock;
using testing_support::readAll;
using testing_support::TempDir;
using testing_support::writeAll;

namespace {

Data freshData() {
  Data d;
  d.next_id = 1;
  d.settings["owner_name"] = "\"Hans\"";
  return d;
}

std::unique_ptr<Store> open(const TempDir& dir) {
  auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)});
  EXPECT_TRUE(s) << s.error().msg;
  return s ? std::move(*s) : nullptr;
}

Status addCustomer(Data& d, const std::string& name) {
  d.customers.push_back(testing_support::customer(d.NewID(), "", name));
  return {};
}

size_t countWith(const std::vector<std::string>& names, const std::string& part) {
  size_t n = 0;
  for (auto& s : names) n += s.find(part) != std::string::npos;
  return n;
}

TEST(Store, FolderWithoutDataFile) {
  TempDir dir;
  auto s = open(dir);
  EXPECT_EQ(s->Get(), nullptr);
  auto st = s->Update([](Data&) { return Status{}; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "Noch keine Daten vorhanden.");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Sicherungen"));
  EXPECT_FALSE(std::filesystem::exists(dir / "daten.json"));
}

TEST(Store, NewerFormatIsRefusedAndLeftAlone) {
  TempDir dir;
  std::string bytes = R"({"tv3_meta":{"data_schema":2,"app_version":"4.0"}})";
  writeAll(dir / "daten.json", bytes);
  auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().msg,
            "die Daten stammen von einer neueren Tarvolin-Version (Format 2). Bitte Tarvolin aktualisieren");
  EXPECT_EQ(readAll(dir / "daten.json"), bytes);
}

TEST(Store, UnreadableFileGivesTheReaderError) {
  TempDir dir;
  writeAll(dir / "daten.json", R"({"customers":[{"id":"x"}]})");
  auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().msg.starts_with("daten.json kann nicht gelesen werden: customers[0].id")) << s.error().msg;
}

TEST(Store, MigrationBacksUpTheOldBytesAndRewrites) {
  TempDir dir;
  FixedClock clock("2026-03-04 10:11:12");
  std::string old = R"({"tv3_meta":{"data_schema":1,"app_version":"3.7.0"},"next_id":3,"zz":1})";
  writeAll(dir / "daten.json", old);
  auto s = open(dir);
  ASSERT_NE(s->Get(), nullptr);
  EXPECT_EQ(s->Get()->tv3_meta.app_version, "3.8.1");
  auto backups = s->Backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0], "daten_2026-03-04_10-11-12_vor-Datenanpassung.json");
  EXPECT_EQ(readAll(dir / "Sicherungen" / backups[0]), old);
  std::string now = readAll(dir / "daten.json");
  EXPECT_NE(now.find("\"app_version\": \"3.8.1\""), std::string::npos);
  EXPECT_NE(now.find("\"zz\": 1"), std::string::npos);

  // opening the migrated file again changes nothing
  s.reset();
  auto again = open(dir);
  EXPECT_EQ(again->Backups().size(), 1u);
  EXPECT_EQ(readAll(dir / "daten.json"), now);
}

TEST(Store, SchemaZeroIsMigratedToo) {
  TempDir dir;
  writeAll(dir / "daten.json", R"({"tv3_meta":{"app_version":"3.8.1"}})");
  auto s = open(dir);
  EXPECT_EQ(s->Get()->tv3_meta.data_schema, 1);
  EXPECT_EQ(countWith(s->Backups(), "vor-Datenanpassung"), 1u);
}

TEST(Store, DailyBackupOncePerDay) {
  TempDir dir;
  FixedClock clock("2026-05-01 08:00:00");
  auto s = open(dir);
  ASSERT_TRUE(s->Replace(freshData(), "Neu begonnen"));
  EXPECT_TRUE(s->Backups().empty());  // nothing to copy before the first data set

  clock.set("2026-05-01 09:00:00");
  ASSERT_TRUE(s->Update([](Data& d) { return addCustomer(d, "A"); }));
  clock.set("2026-05-01 10:00:00");
  ASSERT_TRUE(s->Update([](Data& d) { return addCustomer(d, "B"); }));
  EXPECT_EQ(countWith(s->Backups(), "Tagessicherung"), 1u);
  EXPECT_EQ(s->Get()->tv3_meta.last_backup, "2026-05-01");

  // the first change of the next day copies the state before it, even when it fails
  clock.set("2026-05-02 07:30:00");
  std::string before = readAll(dir / "daten.json");
  auto st = s->Update([](Data&) -> Status { return fail("geht nicht"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "geht nicht");
  auto names = s->Backups();
  ASSERT_EQ(countWith(names, "Tagessicherung"), 2u);
  EXPECT_EQ(names[0], "daten_2026-05-02_07-30-00_Tagessicherung.json");
  EXPECT_EQ(readAll(dir / "Sicherungen" / names[0]), before);
  clock.set("2026-05-02 08:00:00");
  ASSERT_TRUE(s->Update([](Data& d) { return addCustomer(d, "C"); }));
  EXPECT_EQ(countWith(s->Backups(), "Tagessicherung"), 2u);
  EXPECT_NE(readAll(dir / "daten.json").find("\"last_backup\": \"2026-05-02\""), std::string::npos);
}

TEST(Store, FailedChangeLeavesFileAndMemoryAsTheyWere) {
  TempDir dir;
  auto s = open(dir);
  ASSERT_TRUE(s->Replace(freshData(), "Neu begonnen"));
  ASSERT_TRUE(s->Update([](Data& d) { return addCustomer(d, "A"); }));
  // a later change that day, so no daily backup is due
  auto snapshot = s->Get();
  std::string bytes = readAll(dir / "daten.json");
  auto st = s->Update([](Data& d) -> Status {
    d.customers.clear();  // half done, then failing
    d.tv3_meta.local_changes = false;
    return fail("Kunde nicht gefunden.");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(readAll(dir / "daten.json"), bytes);
  EXPECT_EQ(s->Get(), snapshot);
  EXPECT_EQ(s->Get()->customers.size(), 1u);
  EXPECT_TRUE(s->Get()->tv3_meta.local_changes);
}

TEST(Store, FailedChangeAfterTakeoverDoesNotMarkLocalChanges) {
  TempDir dir;
  auto s = open(dir);
  ASSERT_TRUE(s->Replace(freshData(), "Neu begonnen"));
  ASSERT_FALSE(s->Update([](Data&) -> Status { return fail("nein"); }));
  EXPECT_FALSE(s->Get()->tv3_meta.local_changes);
  ASSERT_TRUE(s->Update([](Data& d) { return addCustomer(d, "A"); }));
  EXPECT_TRUE(s->Get()->tv3_meta.local_changes);
}

TEST(Store, SnapshotsAreNotChangedByLaterUpdates) {
  TempDir dir;
  auto s = open(dir);
  ASSERT_TRUE(s->Replace(freshData(), "Neu begonnen"));
  auto before = s->Get();
  ASSERT_TRUE(s->Update([](Data& d) { return addCustomer(d, "A"); }));
  EXPECT_TRUE(before->customers.empty());
  EXPECT_EQ(s->Get()->customers.size(), 1u);
}

TEST(Store, ReplaceRecordsOriginAndBacksUpOldData) {
  TempDir dir;
  FixedClock clock("2026-06-01 12:00:00");
  auto s = open(dir);
  ASSERT_TRUE(s->Replace(freshData(), "Neu begonnen"));
  auto d = s->Get();
  EXPECT_EQ(d->tv3_meta.imported_from, "Neu begonnen");
  EXPECT_EQ(d->tv3_meta.data_schema, 1);
  EXPECT_EQ(d->tv3_meta.app_version, "3.8.1");
  EXPECT_FALSE(d->tv3_meta.imported_at.empty());
  EXPECT_EQ(d->tv3_meta.changed_at, d->tv3_meta.imported_at);

  clock.set("2026-06-01 12:00:05");
  Data other = freshData();
  other.tv3_meta.local_changes = true;
  other.tv3_meta.last_backup = "2026-01-01";
  ASSERT_TRUE(s->Replace(other, "/home/x/daten.json"));
  EXPECT_EQ(s->Backups(), std::vector<std::string>{"daten_2026-06-01_12-00-05_vor-Uebernahme.json"});
  EXPECT_FALSE(s->Get()->tv3_meta.local_changes);
  EXPECT_EQ(s->Get()->tv3_meta.last_backup, "2026-01-01");
}

TEST(Store, SavedFileIsPrivateAndReadsBack) {
  TempDir dir;
  auto s = open(dir);
  ASSERT_TRUE(s->Replace(freshData(), "Neu begonnen"));
  ASSERT_TRUE(s->Update([](Data& d) { return addCustomer(d, "<Müller & Söhne>"); }));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "daten.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  std::string text = readAll(dir / "daten.json");
  EXPECT_TRUE(text.starts_with("{\n \"tv3_meta\": {\n  \"data_schema\": 1,"));
  EXPECT_NE(text.find("\\u003cMüller \\u0026 Söhne\\u003e"), std::string::npos);
  s.reset();
  auto again = open(dir);
  EXPECT_EQ(again->Get()->customers.at(0).last_name, "<Müller & Söhne>");
}

TEST(Store, BackupsNewestFirstAndOnlyJson) {
  TempDir dir;
  auto s = open(dir);
  writeAll(dir / "Sicherungen" / "daten_2026-01-02_08-00-00_Tagessicherung.json", "{}");
  writeAll(dir / "Sicherungen" / "daten_2026-01-03_09-00-00_vor-Update-3.9.0.json", "{}");
  writeAll(dir / "Sicherungen" / "notiz.txt", "x");
  EXPECT_EQ(s->Backups(), (std::vector<std::string>{"daten_2026-01-03_09-00-00_vor-Update-3.9.0.json",
                                                    "daten_2026-01-02_08-00-00_Tagessicherung.json"}));
  writeAll(dir / "Sicherungen" / "uebernommen_2025-12-01.json", "{}");
  EXPECT_EQ(s->Backups().front(), "uebernommen_2025-12-01.json");
}

TEST(Store, SecondStoreOnTheSameFolderIsRefused) {
  TempDir dir;
  auto first = open(dir);
  auto second = Store::OpenStore(dir.path(), {std::chrono::milliseconds(300)});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().msg, "Der Datenordner wird bereits von einem anderen Tarvolin verwendet.");
  first.reset();
  EXPECT_TRUE(Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}));
}

TEST(Store, ForeignFileWithUnknownMembersSurvivesAChange) {
  TempDir dir;
  writeAll(dir / "daten.json",
           R"({"tv3_meta":{"data_schema":1,"app_version":"3.8.1"},"customers":[{"id":1,"last_name":"A","vip":{"seit":2019}}],)"
           R"("rentals":[{"id":2,"positions":[{"id":1,"kind":"service","farbe":"rot"}]}],"next_id":3,"mandant":"Hof Sonnegg"})");
  auto s = open(dir);
  ASSERT_TRUE(s->Update([](Data& d) { return addCustomer(d, "B"); }));
  s.reset();
  std::string text = readAll(dir / "daten.json");
  EXPECT_NE(text.find("\"mandant\": \"Hof Sonnegg\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"vip\": {\n    \"seit\": 2019\n   }"), std::string::npos) << text;
  EXPECT_NE(text.find("\"farbe\": \"rot\""), std::string::npos) << text;
  auto again = open(dir);
  EXPECT_EQ(again->Get()->customers.size(), 2u);
  EXPECT_EQ(again->Get()->customers[1].id, 3);
}

}  // namespace
