// The cloud copy on the program's side against a fake service: the key offered and confirmed,
// what goes up sealed, how a failure is noted, and the line the overview shows.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud/copies.h"
#include "platform/seal.h"
#include "platform/secret.h"
#include "support/fake_server.h"
#include "support/test_support.h"

using nlohmann::json;

namespace {
// These tests take the cloud copy through its life in a temporary data folder: linked, key
// offered, key confirmed, copy sent, switched off. The local config in that folder is the state
// all the calls share, so the tests load it again after a step to see what was really saved.
// Offering works only after the link is set, and sending in these tests follows a confirmed key.
// The fake service captures the upload for checking, and a fixed clock makes the noted days and
// the status line predictable.
void linked(const std::filesystem::path& dir) {
  ASSERT_TRUE(updateLocal(dir, [](LocalConfig& c) -> Status {
    c.CloudSecret = "geheim";
    c.CloudCode = "HKT7ZR";
    return {};
  }));
}

std::string keyHex(const std::filesystem::path& dir) { return loadLocal(dir).CopyKey; }

TEST(CloudCopy, TheKeyIsOnOnlyOnceItsLastGroupIsTyped) {
  testing_support::TempDir dir;
  EXPECT_FALSE(cloud::offerCopyKey(dir.path())) << "not without the link to the service";
  linked(dir.path());
  auto code = cloud::offerCopyKey(dir.path());
  ASSERT_TRUE(code);
  EXPECT_EQ(*cloud::offerCopyKey(dir.path()), *code) << "a reload shows the same code";
  EXPECT_EQ(cloud::shownRecoveryCode(loadLocal(dir.path())), *code);
  // Offering alone must not switch anything on: the code waits in CopyKeyOffered while CopyKey
  // stays empty until the last group is confirmed.
  EXPECT_TRUE(keyHex(dir.path()).empty());
  auto wrong = cloud::confirmCopyKey(dir.path(), "ZZZZ");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().msg.find("letzte Gruppe stimmt nicht"), std::string::npos);
  std::string last = seal::lastGroup(*code);
  // Lower case here and the blanks below show that the typed group is compared without regard to
  // either. The unsigned char parameter matters because std::tolower is undefined for negative
  // values.
  std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  ASSERT_TRUE(cloud::confirmCopyKey(dir.path(), " " + last + " "));
  LocalConfig c = loadLocal(dir.path());
  EXPECT_EQ(c.CopyKey.size(), 64u);
  EXPECT_TRUE(c.CopyKeyOffered.empty());
  // The offer is cleared by now, so the code shown has to come from what is still stored.
  // Comparing the derived keys proves it leads to the same key, however the code is written.
  EXPECT_EQ(*seal::keyOfCode(*code), *seal::keyOfCode(cloud::shownRecoveryCode(c)));
  // kept protected in the file, as the mail password is
  std::string file = testing_support::readAll(dir / "tarvolin-3.json");
  // loadLocal hands out the plain key, so searching the file for it shows that only the protected
  // form was written.
  EXPECT_EQ(file.find(c.CopyKey), std::string::npos);
  EXPECT_NE(file.find("\"sicherung_schluessel\": \"tv3-geschuetzt:"), std::string::npos);
  // a new offer after switching off is a new key
  ASSERT_TRUE(cloud::switchCopiesOff(dir.path()));
  EXPECT_FALSE(cloud::copyState(loadLocal(dir.path()), clk::now()).on);
  EXPECT_NE(*cloud::offerCopyKey(dir.path()), *code);
}

TEST(CloudCopy, WhatGoesUpIsSealedAndTheAnswerIsChecked) {
  testing_support::TempDir dir;
  testing_support::FixedClock clock("2026-12-18 14:02:00");
  FakeServer fake;
  EnvCloud e(fake.url());
  linked(dir.path());
  auto code = cloud::offerCopyKey(dir.path());
  ASSERT_TRUE(cloud::confirmCopyKey(dir.path(), seal::lastGroup(*code)));
  std::string key = *seal::keyOfCode(*code);
  std::string body, access;
  // Switches the fake answer between the true hash of the received body and a wrong one, to play a
  // copy that arrived changed.
  bool honest = true;
  fake.reply = [&](const httplib::Request& q, httplib::Response& res) {
    body = q.body;
    access = q.get_header_value("X-Tarvolin-Zugang");
    res.status = 201;
    res.set_content(json{{"id", 1}, {"sha256", honest ? secret::sha256Hex(q.body) : "0"}}.dump(), "application/json");
  };
  // The readable name is what must not be found in the upload. The blank after \x04 also ends the
  // hex escape.
  const std::string zip = "PK\x03\x04 Zbinden Ursina, Trubschachen";
  // The second value marks the state of the data that was packed; after a successful send it is
  // kept as CopySentState.
  auto pack = [&]() -> Result<cloud::Packed> { return cloud::Packed{zip, "stand-1"}; };

  ASSERT_TRUE(cloud::sendCopy(dir.path(), pack));
  ASSERT_EQ(fake.count(), 1u);
  // rfind from position 0 can match only at the very start, so this is a prefix check.
  EXPECT_EQ(fake.seen[0].rfind("PUT /api/admin/sicherungen Bearer geheim", 0), 0u);
  EXPECT_EQ(body.find("Zbinden"), std::string::npos);
  EXPECT_EQ(*seal::openBytes(body, seal::sealingKey(key)), zip);
  // The header carries a hash of the login key's hex text, not the key itself. The service can
  // compare it without learning the key that opens the copy.
  EXPECT_EQ(access, secret::sha256Hex(secret::toHex(seal::loginKey(key))));
  LocalConfig c = loadLocal(dir.path());
  EXPECT_EQ(c.CopyLastSent, "2026-12-18 14:02");
  EXPECT_EQ(c.CopySentState, "stand-1");
  EXPECT_EQ(cloud::copyState(c, clk::now()).line, "Cloud-Sicherung: heute 14:02");

  // a copy the service did not get unchanged is a failure, noted with its day
  honest = false;
  clock.set("2026-12-19 09:00:00");
  auto st = cloud::sendCopy(dir.path(), pack);
  ASSERT_FALSE(st);
  c = loadLocal(dir.path());
  // A failed send leaves the last good time alone; only the error and the first failing day are
  // written.
  EXPECT_EQ(c.CopyLastSent, "2026-12-18 14:02");
  EXPECT_EQ(c.CopyError, st.error().msg);
  EXPECT_EQ(c.CopyFailingSince, "2026-12-19");
  // the service gone: the first failing day stays
  fake.svr.stop();
  clock.set("2026-12-20 09:00:00");
  EXPECT_FALSE(cloud::sendCopy(dir.path(), pack));
  c = loadLocal(dir.path());
  EXPECT_EQ(c.CopyFailingSince, "2026-12-19");
  // While the day stays, the error text is replaced by that of the latest failure.
  EXPECT_EQ(c.CopyError, "Tarvolin Cloud nicht erreichbar (Internet?)");
}

TEST(CloudCopy, TheLineSaysWhenAndAfterThreeFailedDaysWhy) {
  testing_support::FixedClock clock("2026-12-18 16:00:00");
  LocalConfig on;
  on.CopyKey = std::string(64, 'a');
  // Failing days are counted with both ends. On 18 December, failing since the 17th makes 2 days
  // and still shows the last copy; since the 16th makes 3 and raises the alarm; since 30 November
  // makes 19. Without any earlier copy the part in brackets is left out.
  struct Case {
    std::string sent, failingSince, error, line;
    bool alarm;
  } cases[] = {
      {"", "", "", "Cloud-Sicherung: eingeschaltet, die erste Sicherung folgt", false},
      {"2026-12-18 14:02", "", "", "Cloud-Sicherung: heute 14:02", false},
      {"2026-12-17 18:10", "", "", "Cloud-Sicherung: gestern 18:10", false},
      {"2026-12-01 07:05", "", "", "Cloud-Sicherung: am 01.12.2026 07:05", false},
      {"2026-12-16 18:10", "2026-12-17", "Tarvolin Cloud nicht erreichbar (Internet?)", "Cloud-Sicherung: am 16.12.2026 18:10", false},
      {"2026-12-15 18:10", "2026-12-16", "Tarvolin Cloud nicht erreichbar (Internet?)",
       "Cloud-Sicherung: seit 3 Tagen keine Sicherung – Tarvolin Cloud nicht erreichbar (Internet?) (letzte am 15.12.2026 18:10)", true},
      {"", "2026-11-30", "Tarvolin Cloud: Zugang verweigert: der Schlüssel ist ungültig.",
       "Cloud-Sicherung: seit 19 Tagen keine Sicherung – Tarvolin Cloud: Zugang verweigert: der Schlüssel ist ungültig.", true},
  };
  for (auto& c : cases) {
    LocalConfig l = on;
    l.CopyLastSent = c.sent;
    l.CopyFailingSince = c.failingSince;
    l.CopyError = c.error;
    auto s = cloud::copyState(l, clk::now());
    EXPECT_TRUE(s.on);
    EXPECT_EQ(s.line, c.line);
    EXPECT_EQ(s.alarm, c.alarm) << c.line;
  }
  // A config without a key counts as switched off.
  EXPECT_FALSE(cloud::copyState(LocalConfig{}, clk::now()).on);
}
}  // namespace
