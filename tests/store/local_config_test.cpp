// The per-computer file: member order, type tolerance, unknown members, the protected secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/secret.h"
#include "store/local_config.h"
#include "support/test_support.h"

using testing_support::readAll;
using testing_support::TempDir;
using testing_support::writeAll;

namespace {
// Points the key file into a temporary home for the test.
struct KeyHome {
  TempDir home;
  std::string old;
  // The old value is copied before setenv, because the pointer from getenv need not survive the
  // change. Unset is kept as "", which the destructor turns back into unset.
  KeyHome() {
    old = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  }
  // The body runs before home is destroyed, so the variable stops pointing at the temporary
  // directory before that goes away.
  ~KeyHome() {
    if (old.empty()) ::unsetenv("XDG_DATA_HOME");
    else ::setenv("XDG_DATA_HOME", old.c_str(), 1);
  }
};

TEST(LocalConfig, MissingFileAndFirstSave) {
  TempDir dir;
  LocalConfig c = loadLocal(dir.path());
  EXPECT_FALSE(c.MainProgram);
  EXPECT_EQ(c.TermsVersion, "");
  ASSERT_TRUE(saveLocal(dir.path(), c));
  // Empty strings are left out, while the flag is written even when false.
  EXPECT_EQ(readAll(dir / "tarvolin-3.json"), "{\n  \"hauptprogramm\": false\n}");
  struct stat st{};
  ::stat((dir / "tarvolin-3.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LocalConfig, WrongTypesAndUnknownMembers) {
  TempDir dir;
  writeAll(dir / "tarvolin-3.json",
           R"({"hauptprogramm":"ja","update_kanal":"beta","agb_datenschutz_version":7,"seit":"2026-01-01T10:00:00+01:00","neu":1})");
  LocalConfig c = loadLocal(dir.path());
  // A value of the wrong type counts as unset and does not spoil the members beside it.
  EXPECT_FALSE(c.MainProgram);
  EXPECT_EQ(c.UpdateChannel, "beta");
  EXPECT_EQ(c.TermsVersion, "");
  ASSERT_TRUE(saveLocal(dir.path(), c));
  // The order is that of the writer, not of the input: seit now precedes update_kanal. The unknown
  // neu and the mistyped terms version are dropped.
  EXPECT_EQ(readAll(dir / "tarvolin-3.json"),
            "{\n  \"hauptprogramm\": false,\n  \"seit\": \"2026-01-01T10:00:00+01:00\",\n  \"update_kanal\": \"beta\"\n}");
  writeAll(dir / "tarvolin-3.json", "kein json");
  EXPECT_EQ(loadLocal(dir.path()).UpdateChannel, "");
}

TEST(LocalConfig, SecretIsNeverWrittenInClearText) {
  // Must stand before the first save, so that the key file lands in the temporary home and not in
  // the user's own.
  KeyHome keys;
  TempDir dir;
  LocalConfig c;
  c.MainProgram = true;
  c.CloudID = "b-17";
  c.CloudSecret = "sehr-geheim-123";
  c.CloudCode = "HOF7";
  ASSERT_TRUE(saveLocal(dir.path(), c));
  std::string file = readAll(dir / "tarvolin-3.json");
  EXPECT_EQ(file.find("sehr-geheim"), std::string::npos);
  EXPECT_NE(file.find("\"cloud_geheimnis\": \"tv3-geschuetzt:v1:"), std::string::npos);
  EXPECT_LT(file.find("cloud_betrieb"), file.find("cloud_geheimnis"));
  EXPECT_LT(file.find("cloud_geheimnis"), file.find("cloud_code"));
  EXPECT_EQ(loadLocal(dir.path()).CloudSecret, "sehr-geheim-123");
  struct stat st{};
  ASSERT_EQ(::stat(secret::keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key lies outside the data directory, so a copy of that directory alone does not carry it
  // along.
  EXPECT_FALSE(secret::keyFile().string().starts_with(dir.path().string()));

  // a plain secret of an older file is read as it is and protected at the next save
  writeAll(dir / "tarvolin-3.json", R"({"hauptprogramm":true,"cloud_geheimnis":"alt-klartext"})");
  LocalConfig old = loadLocal(dir.path());
  EXPECT_EQ(old.CloudSecret, "alt-klartext");
  ASSERT_TRUE(saveLocal(dir.path(), old));
  EXPECT_EQ(readAll(dir / "tarvolin-3.json").find("alt-klartext"), std::string::npos);
  EXPECT_EQ(loadLocal(dir.path()).CloudSecret, "alt-klartext");
}

TEST(LocalConfig, TamperedSecretReadsAsNotRegistered) {
  KeyHome keys;
  auto p = secret::protect("abc");
  ASSERT_TRUE(p);
  std::string bad = *p;
  size_t at = secret::kPrefix.size() + 20;  // inside the ciphertext, not in padding bits
  // A becomes B and anything else becomes A, so the character differs whatever stood there.
  bad[at] = bad[at] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(secret::unprotect(bad));
  // The untouched text still opens, which pins the failure above on the one changed character.
  EXPECT_EQ(secret::unprotect(*p).value(), "abc");
}
}  // namespace
