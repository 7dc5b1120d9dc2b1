// File helpers: atomic replacement with private permissions, folders, the folder lock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include <sys/stat.h>

#include "platform/dir_lock.h"
#include "platform/files.h"
#include "support/test_support.h"

using testing_support::readAll;
using testing_support::TempDir;
using testing_support::writeAll;

namespace {
unsigned modeOf(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Files, AtomicWriteReplacesTheWholeFile) {
  TempDir dir;
  auto f = dir / "daten.json";
  writeAll(f, "alter Inhalt, der länger ist als der neue");
  ASSERT_TRUE(fsx::writeFileAtomic(f, "neu", 0600));
  EXPECT_EQ(readAll(f), "neu");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temp file left";
  EXPECT_EQ(modeOf(f), 0600u);
}

TEST(Files, AtomicWritesAtTheSameTimeNeverMixTheirBytes) {
  TempDir dir;
  auto f = dir / "tarvolin-3.json";
  std::string a(100000, 'a'), b(50000, 'b');
  std::vector<std::thread> writers;
  for (const std::string* text : {&a, &b})
    writers.emplace_back([&, text] {
      for (int i = 0; i < 40; ++i) EXPECT_TRUE(fsx::writeFileAtomic(f, *text));
    });
  for (auto& t : writers) t.join();
  std::string result = readAll(f);
  EXPECT_TRUE(result == a || result == b) << result.size();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, AtomicWriteIntoAMissingFolderFailsAndSaysWhere) {
  TempDir dir;
  auto st = fsx::writeFileAtomic(dir / "fehlt" / "x.json", "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().msg.find("fehlt/x.json.tmp-"), std::string::npos);
}

TEST(Files, ReadTellsMissingFromOtherErrors) {
  TempDir dir;
  auto missing = fsx::readFile(dir / "nichts");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notFound);
  auto folder = fsx::readFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().notFound);
}

TEST(Files, MakeDirsCreatesParentsPrivately) {
  TempDir dir;
  auto p = dir / "a" / "b" / "Tarvolin 3";
  ASSERT_TRUE(fsx::makeDirs(p, 0700));
  EXPECT_EQ(modeOf(p), 0700u);
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_TRUE(fsx::makeDirs(p, 0700));  // existing is fine
  writeAll(dir / "datei", "x");
  EXPECT_FALSE(fsx::makeDirs(dir / "datei" / "sub", 0700));
}

TEST(DirLockTest, SecondHolderWaitsThenGivesUp) {
  TempDir dir;
  auto first = DirLock::acquire(dir.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  auto t0 = std::chrono::steady_clock::now();
  auto second = DirLock::acquire(dir.path(), std::chrono::milliseconds(300));
  ASSERT_FALSE(second);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(second.error().msg, DirLock::kBusyMessage);
  first->reset();
  EXPECT_TRUE(DirLock::acquire(dir.path(), std::chrono::milliseconds(0)));
}
}  // namespace
