// Reading what clients send to the cloud service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/input.h"

namespace {
using service::cleanText;

// The limit counts bytes, not characters: "ü" takes two, so "Müller" cut at 2 leaves "M" and at 3
// "Mü". Each invalid byte becomes its own U+FFFD.
TEST(ServiceInput, TextsBecomeValidUtf8WithinTheirLength) {
  // The control-character case gives its length because a NUL would end the literal, and splits it
  // so that "c" is not read as a hex digit of \x01.
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"  Hof Kühn \n", 100, "Hof Kühn"},
      {"a\tb\nc", 100, "a\tb\nc"},
      {std::string("a\0b\x01" "c\x7F", 6), 100, "abc"},
      {"M\xE4her", 100, "M\xEF\xBF\xBDher"},        // Latin-1 byte
      {"\xC0\xAF x", 100, "\xEF\xBF\xBD\xEF\xBF\xBD x"},  // overlong
      {"\xED\xA0\x80", 100, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"Müller", 2, "M"},                          // never half a character
      {"Müller", 3, "Mü"},
      {"   ", 10, ""},
  };
  for (auto& c : cases) EXPECT_EQ(cleanText(c.in, c.max), c.out) << c.in;
}

TEST(ServiceInput, QuantitiesAndDates) {
  // A comma or a point may mark the decimals, but not both: "1.000,5" yields no value instead of a
  // guess.
  struct Q {
    std::string in;
    std::optional<double> out;
  } quantities[] = {{"2", 2},        {" 2,5 ", 2.5}, {"0.75", 0.75}, {"1.000,5", std::nullopt},
                    {"-1", std::nullopt}, {"1e3", std::nullopt}, {"", std::nullopt}, {",", std::nullopt},
                    {"nan", std::nullopt}, {"99999999999999999999999", std::nullopt}};
  for (auto& q : quantities) EXPECT_EQ(service::quantityOf(q.in), q.out) << q.in;
  // 1999-12-31 is a real day and still refused, so the calendar is not the only bound.
  struct D {
    std::string in;
    bool ok;
  } dates[] = {{"2026-06-01", true}, {"2024-02-29", true}, {"2026-02-29", false}, {"2026-13-01", false},
               {"2026-6-1", false},  {"1999-12-31", false}, {"2026-06-01x", false}, {"", false}};
  for (auto& d : dates) EXPECT_EQ(service::validDate(d.in), d.ok) << d.in;
}

TEST(ServiceInput, JsonIsShallowAndWithoutNul) {
  auto j = service::readJson(R"({"a\u0000b": ["x\u0000y", {"[[[[[[[[[[[[[[[[[[": "]]"}]})");
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["ab"][0], "xy");
  // Sixteen levels are the deepest accepted; the seventeenth discards the whole document.
  EXPECT_TRUE(service::readJson(std::string(16, '[') + std::string(16, ']')).is_array());
  EXPECT_TRUE(service::readJson(std::string(17, '[') + std::string(17, ']')).is_discarded());
  EXPECT_TRUE(service::readJson("{nicht json").is_discarded());
  // FF D8 alone is too short for a JPEG, and an unknown format gives an empty type.
  struct I {
    std::string bytes, type;
  } images[] = {{std::string("\x89PNG\r\n\x1a\n\0", 9), "image/png"},
                {"\xFF\xD8\xFF\xE0", "image/jpeg"},
                {std::string("RIFF\0\0\0\0WEBPVP8", 15), "image/webp"},
                {"GIF89a", ""},
                {"\xFF\xD8", ""}};
  for (auto& i : images) EXPECT_EQ(service::imageType(i.bytes), i.type);
}
}  // namespace
