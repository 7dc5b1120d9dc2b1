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
// Keeps just the nine permission bits, without the file type. If stat fails, the zeroed struct
// gives 0, which fails a comparison with 0600 or 0700.
unsigned modeOf(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Files, AtomicWriteReplacesTheWholeFile) {
  TempDir dir;
  auto f = dir / "daten.json";
  // Longer than the new text on purpose: writing over it in place without cutting the file would
  // leave a tail of the old content.
  writeAll(f, "alter Inhalt, der länger ist als der neue");
  ASSERT_TRUE(fsx::writeFileAtomic(f, "neu", 0600));
  EXPECT_EQ(readAll(f), "neu");
  // Counts the folder's entries; a temporary file left beside the target would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temp file left";
  EXPECT_EQ(modeOf(f), 0600u);
}

TEST(Files, AtomicWritesAtTheSameTimeNeverMixTheirBytes) {
  TempDir dir;
  auto f = dir / "tarvolin-3.json";
  // Different letters and lengths, so that mixed bytes or a leftover tail from the other writer
  // show up in the comparison.
  std::string a(100000, 'a'), b(50000, 'b');
  std::vector<std::thread> writers;
  for (const std::string* text : {&a, &b})
    writers.emplace_back([&, text] {
      // 40 rounds in each of two threads on the same target. Each write has to succeed too, which
      // it could not if one writer took away the other's temporary file.
      for (int i = 0; i < 40; ++i) EXPECT_TRUE(fsx::writeFileAtomic(f, *text));
    });
  // Joined before the result is read, and before a and b, which the threads use by pointer, go out
  // of scope.
  for (auto& t : writers) t.join();
  std::string result = readAll(f);
  // Which writer comes last is open, so either text is right as long as it is whole.
  EXPECT_TRUE(result == a || result == b) << result.size();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, AFailedWriteSaysWhatToDoInGermanAndKeepsThePathForTheLog) {
  TempDir dir;
  // The writes run while this array is being filled, so the loop only looks at their results.
  // /dev/full is a Linux device that answers each write with "no space left". In the first case
  // the parent folder is missing, so already the temporary file cannot be made, and its name is
  // what the detail shows.
  struct Case {
    const char* what;
    Status st;
    const char* says;
    const char* where;
    ErrorCode code;
  } cases[] = {
      {"a folder that is gone", fsx::writeFileAtomic(dir / "fehlt" / "x.json", "x"), "Der Datenordner ist nicht mehr da",
       "fehlt/x.json.tmp-", ErrorCode::Failed},
      {"a full disk", fsx::writeFile("/dev/full", "x"), "Die Festplatte ist voll", "/dev/full", ErrorCode::DiskFull},
      {"a full disk, appending", fsx::appendFile("/dev/full", "x"), "Die Festplatte ist voll", "/dev/full",
       ErrorCode::DiskFull},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.st) << c.what;
    EXPECT_TRUE(c.st.error().msg.starts_with("Speichern nicht möglich: ")) << c.what << ": " << c.st.error().msg;
    EXPECT_NE(c.st.error().msg.find(c.says), std::string::npos) << c.what << ": " << c.st.error().msg;
    EXPECT_NE(c.st.error().msg.find("Es ging nichts verloren"), std::string::npos) << c.what;
    // The message is shown to the user and the detail goes to the log, so the path may stand only
    // in the latter.
    EXPECT_EQ(c.st.error().msg.find('/'), std::string::npos) << c.what << ": no path for the user";
    EXPECT_NE(c.st.error().detail.find(c.where), std::string::npos) << c.what << ": " << c.st.error().detail;
    // a full disk is told apart by its kind, not its words (a page answers 507)
    EXPECT_EQ(c.st.error().code, c.code) << c.what;
    // The 500 passed in is the status for errors without one of their own; a full disk overrides
    // it with 507.
    EXPECT_EQ(httpStatus(c.st.error(), 500), c.code == ErrorCode::DiskFull ? 507 : 500) << c.what;
  }
}

TEST(Files, ReadTellsMissingFromOtherErrors) {
  TempDir dir;
  auto missing = fsx::readFile(dir / "nichts");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notFound);
  // A folder exists but cannot be read as a file, so this fails without counting as missing.
  auto folder = fsx::readFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().notFound);
}

TEST(Files, MappedFilesAndReadersGiveTheBytes) {
  TempDir dir;
  // More than 70000 bytes, so the mapping spans several memory pages.
  std::string text = "{\"a\": \"Müller\"}" + std::string(70000, 'x');
  writeAll(dir / "daten.json", text);
  // An empty file needs care of its own, because mmap refuses a length of zero.
  writeAll(dir / "leer.json", "");
  {
    auto m = fsx::MappedFile::open(dir / "daten.json");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes(), text);
    auto empty = fsx::MappedFile::open(dir / "leer.json");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());
    auto missing = fsx::MappedFile::open(dir / "nichts");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().notFound);
    EXPECT_FALSE(fsx::MappedFile::open(dir.path()));
  }
  auto r = fsx::FileReader::open(dir / "daten.json");
  ASSERT_TRUE(r);
  std::string out = "vor";
  // The text before the name, {"a": ", is 7 bytes long, and Müller is 7 bytes as well because ü
  // takes two in UTF-8.
  ASSERT_TRUE(r->appendAt(7, 7, out));
  EXPECT_EQ(out, "vorMüller") << "bytes at an offset, appended";
  // Asks for 5 bytes where 2 are left. The read is refused as a whole, and out does not get those
  // 2 bytes.
  EXPECT_FALSE(r->appendAt(text.size() - 2, 5, out)) << "past the end";
  EXPECT_EQ(out, "vorMüller");
}

TEST(Files, AnAtomicWriterDroppedUncommittedLeavesNothing) {
  TempDir dir;
  auto f = dir / "daten.json";
  writeAll(f, "alt");
  {
    auto w = fsx::AtomicWriter::begin(f);
    ASSERT_TRUE(w);
    // The writer goes out of scope right after this without a commit, which has to discard the
    // temporary file and leave the target alone.
    ASSERT_TRUE(w->write("ne"));
  }
  EXPECT_EQ(readAll(f), "alt");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temp file left";
  auto w = fsx::AtomicWriter::begin(f);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write("ne"));
  // Pieces add up in the order written, "ne" and "u" to "neu", and reach the target with the
  // commit.
  ASSERT_TRUE(w->write("u"));
  ASSERT_TRUE(w->commit());
  EXPECT_EQ(readAll(f), "neu");
}

TEST(Files, MakeDirsCreatesParentsPrivately) {
  TempDir dir;
  auto p = dir / "a" / "b" / "Tarvolin 3";
  ASSERT_TRUE(fsx::makeDirs(p, 0700));
  EXPECT_EQ(modeOf(p), 0700u);
  // The mode holds for the parents created on the way, not just for the last folder.
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_TRUE(fsx::makeDirs(p, 0700));  // existing is fine
  writeAll(dir / "datei", "x");
  // datei is a plain file, so no folder can be made below it.
  EXPECT_FALSE(fsx::makeDirs(dir / "datei" / "sub", 0700));
}

TEST(DirLockTest, SecondHolderWaitsThenGivesUp) {
  TempDir dir;
  auto first = DirLock::acquire(dir.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  auto t0 = std::chrono::steady_clock::now();
  // The lock is refused even to a second holder in the same process. The call has to use up its
  // full 300 ms before it gives up.
  auto second = DirLock::acquire(dir.path(), std::chrono::milliseconds(300));
  ASSERT_FALSE(second);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(second.error().msg, DirLock::kBusyMessage);
  // Dropping the first lock frees the folder, so that a request with no waiting time succeeds at
  // once.
  first->reset();
  EXPECT_TRUE(DirLock::acquire(dir.path(), std::chrono::milliseconds(0)));
}
}  // namespace
