/*
 * Takes keys, recovery codes, sealed bytes and text encodings there and back, and feeds each
 * reader input it must refuse. A fresh key is either written out as a code and read back, or
 * turned into a sealing key that seals and opens bytes. New keys differ on each run, so most
 * results are compared with one another; hex and Base64 also have fixed values to meet.
 */
#include "platform/seal.h"
#include "platform/secret.h"
#include "platform/secret_detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>

TEST(Seal, TheRecoveryCodeGivesBackItsKeyHoweverItIsTyped) {
  std::string key = seal::newKey();
  ASSERT_EQ(key.size(), seal::kKeyBytes);
  EXPECT_NE(key, seal::newKey());
  std::string code = seal::recoveryCode(key);
  ASSERT_EQ(code.size(), 14u * 4 + 13);
  EXPECT_EQ(seal::lastGroup(code), code.substr(code.size() - 4));
  for (char c : code) EXPECT_TRUE(c == '-' || (std::isalnum(static_cast<unsigned char>(c)) && std::string("ILOU").find(c) == std::string::npos));

  std::string lower = code;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string spaced = code;
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::string misread = code;  // 0 and 1 read as O and l
  std::replace(misread.begin(), misread.end(), '0', 'O');
  std::replace(misread.begin(), misread.end(), '1', 'l');
  for (const std::string& typed : {code, lower, spaced, misread, "  " + code + "\n"}) {
    auto back = seal::keyOfCode(typed);
    ASSERT_TRUE(back) << typed << ": " << back.error().msg;
    EXPECT_EQ(*back, key);
  }
}

TEST(Seal, AMistypedCodeIsRefused) {
  std::string code = seal::recoveryCode(seal::newKey());
  std::string swapped = code;
  std::swap(swapped[0], swapped[1]);
  // A new code may happen to begin with two equal characters. Swapping those changes nothing, so
  // the first is then replaced to get a wrong code in every run.
  if (swapped == code) swapped[0] = swapped[0] == 'A' ? 'B' : 'A';
  std::string changed = code;
  // A group and its dash take five places, so index 20 is the first character of the fifth group
  // and not a dash. Putting Y where Z already stands guarantees a change.
  changed[20] = changed[20] == 'Z' ? 'Y' : 'Z';
  // The swapped and the changed code keep their length, so they must fail on content. The U at
  // index 10 replaces the first character of the third group, which keeps the length right and
  // singles out the message for a foreign character.
  struct Case {
    std::string typed, says;
  } cases[] = {
      {code.substr(0, code.size() - 5), "nicht vollständig"},
      {code + "-ABCD", "nicht vollständig"},
      {swapped, "stimmt nicht"},
      {changed, "stimmt nicht"},
      {code.substr(0, 10) + "U" + code.substr(11), "nicht hineingehört"},
      {"", "nicht vollständig"},
  };
  for (auto& c : cases) {
    auto key = seal::keyOfCode(c.typed);
    ASSERT_FALSE(key) << c.typed;
    EXPECT_NE(key.error().msg.find(c.says), std::string::npos) << c.typed << ": " << key.error().msg;
  }
}

TEST(Seal, DerivedKeysDifferFromEachOtherAndTheKey) {
  std::string key = seal::newKey();
  EXPECT_EQ(seal::sealingKey(key), seal::sealingKey(key));
  EXPECT_NE(seal::sealingKey(key), seal::loginKey(key));
  EXPECT_NE(seal::sealingKey(key), key);
  EXPECT_NE(seal::loginKey(key), seal::loginKey(seal::newKey()));
}

TEST(Seal, ASealedCopyOpensOnlyWholeAndWithItsKey) {
  std::string key = seal::sealingKey(seal::newKey());
  std::string big(200'000, '\0');
  // 200,000 bytes make three pieces of 65,536 and a rest of 3,392. The pattern repeats every 251
  // bytes, which does not divide the piece size, so pieces put together in the wrong order would
  // show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  for (const std::string& plain : {std::string(), std::string("Muster AG"), std::string(65536, 'x'), big}) {
    std::string sealed = seal::sealBytes(plain, key);
    EXPECT_TRUE(sealed.starts_with("TVS1"));
    EXPECT_EQ(sealed.find("Muster"), std::string::npos);
    auto opened = seal::openBytes(sealed, key);
    ASSERT_TRUE(opened) << opened.error().msg;
    EXPECT_EQ(*opened, plain);
  }
  std::string sealed = seal::sealBytes(big, key);
  std::string flipped = sealed;
  flipped[sealed.size() / 2] ^= 1;
  // Cuts after 28 bytes of head and three pieces with 17 extra bytes each: 28 + 3 * 65,553 =
  // 196,687. What remains is undamaged, so opening has to notice the missing end.
  std::string lastPieceGone = sealed.substr(0, 4 + 24 + 3 * (65536 + 17));
  struct Case {
    std::string what, bytes, key;
  } cases[] = {
      {"a flipped byte", flipped, key},
      {"cut at a piece's end", lastPieceGone, key},
      {"cut in a piece", sealed.substr(0, sealed.size() - 5), key},
      {"bytes added", sealed + "x", key},
      {"another key", sealed, seal::sealingKey(seal::newKey())},
      {"no copy at all", "PK\x03\x04", key},
      {"only the head", sealed.substr(0, 10), key},
  };
  for (auto& c : cases) EXPECT_FALSE(seal::openBytes(c.bytes, c.key)) << c.what;
}

TEST(Secret, HexAndBase64AsTheStandardsHaveThem) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(secret::fromHex(secret::toHex(all)), all);
  EXPECT_EQ(secret::toHex("\xab\x01"), "ab01");
  EXPECT_EQ(secret::fromHex("ABff"), std::string("\xab\xff"));
  for (const char* bad : {"abc", "zz", "a b0"}) EXPECT_FALSE(secret::fromHex(bad)) << bad;

  // nullopt keeps a refusal apart from an empty result. Padding has to fill up a group of four and
  // stand at the end, and even a final newline is refused.
  struct Case {
    const char* text;
    std::optional<std::string> plain;
  } cases[] = {
      {"TcO8bGxlcg==", "Müller"}, {"YQ==", "a"}, {"YWI=", "ab"}, {"YWJj", "abc"},
      {"", std::nullopt},         {"YQ=", std::nullopt},      {"Y===", std::nullopt}, {"YQ==YQ==", std::nullopt},
      {"YW!j", std::nullopt},     {"YWJj\n", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(secret::base64Decode(c.text), c.plain) << c.text;
  // what the mail and the protected values write reads back
  auto again = secret::base64Decode(secret::detail::base64Encode(all));
  EXPECT_EQ(again, all);
}
