// The template functions against the examples of the page rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <ctime>
#include <limits>

#include "store/format.h"

using namespace fmtx;

namespace {
// Rounding follows the stored binary value, not the decimal text: 0.005 is held slightly above
// itself and gives 0.01, while 1.005 is held slightly below and gives 1.00. A carry can add a
// group, as 999.995 becomes 1'000.00. The minus is an en dash, and it stays when the amount rounds
// to zero.
TEST(Format, Chf) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{1234567.891, "1'234'567.89"}, {-5, "–5.00"},  {999.995, "1'000.00"}, {0.005, "0.01"},
               {-0.004, "–0.00"},             {1000, "1'000.00"}, {100, "100.00"},    {0, "0.00"},
               {1.005, "1.00"},               {123456, "123'456.00"}};
  for (auto& c : cases) EXPECT_EQ(chf(c.v), c.want) << c.v;
}

// At most two decimals are kept and trailing zeros go, so 3.001 becomes "3". The minus is a plain
// hyphen here, unlike the en dash of chf.
TEST(Format, Num) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{30, "30"}, {30.10, "30.1"}, {1.5, "1.5"}, {2.25, "2.25"}, {3.001, "3"}, {-0.5, "-0.5"}, {0, "0"}};
  for (auto& c : cases) EXPECT_EQ(num(c.v), c.want) << c.v;
}

// Infinity and NaN show as a dash, but an input field gets empty text.
TEST(Format, MoneyAndNumbersShowAnyValue) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (double v : {inf, -inf, nan}) {
    EXPECT_EQ(chf(v), "–") << v;
    EXPECT_EQ(num(v), "–") << v;
    EXPECT_EQ(numInput(v), "") << v;
  }
  EXPECT_EQ(chf(1e300).size(), 301u + 100u + 3u) << "301 digits, 100 apostrophes, \".00\"";
  EXPECT_TRUE(chf(-1e300).starts_with("–1"));
  // The largest finite double is shown like infinity, so a finite value alone does not guarantee
  // digits.
  EXPECT_EQ(chf(std::numeric_limits<double>::max()), "–") << "no cents to round";
  EXPECT_EQ(num(1e300).size(), 301u);
}

// Unlike num, this text must give back the same double, so it keeps the needed digits and writes
// no exponent: 1e-7 becomes 0.0000001.
TEST(Format, InputNumbersReadBackExactly) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{1.005, "1.005"},   {2.125, "2.125"}, {0.3333, "0.3333"}, {1000, "1000"}, {-0.5, "-0.5"},
               {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"}, {0, "0"}, {123456789.123, "123456789.123"}};
  for (auto& c : cases) EXPECT_EQ(numInput(c.v), c.want) << c.v;
  // The comparison is exact, with no tolerance. 0.1 + 0.2 needs 17 significant digits, and 5e-324
  // is the smallest double above zero.
  for (double v : {1.0 / 3, 2.0 / 3, 0.1 + 0.2, 1e-300, 5e-324, 1.7976931348623157e308, -62.35, 1e9 - 0.01})
    EXPECT_EQ(parseNum(numInput(v)), v) << numInput(v);
}

// Fractions are cut towards zero, so -3.5 gives -3. Values outside int64_t, such as -9.3e18, give
// 0, because converting them directly is undefined in C++.
TEST(Format, OutsideInputIsMadeSafe) {
  struct Case {
    double v;
    int64_t want;
  } nums[] = {{12.9, 12}, {-3.5, -3}, {1e300, 0}, {-9.3e18, 0}, {9.1e18, 9100000000000000000}, {std::nan(""), 0},
              {std::numeric_limits<double>::infinity(), 0}};
  for (auto& c : nums) EXPECT_EQ(wholeNumber(c.v), c.want) << c.v;
  // The bad bytes are replaced one by one, not as a group: the three bytes of the surrogate give
  // three U+FFFD and the "x" after them survives.
  struct Text {
    std::string in, out;
  } texts[] = {{"Grüezi €", "Grüezi €"},
               {"a\xC3", "a\xEF\xBF\xBD"},
               {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong "/"
               {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // a surrogate
               {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
               {"\xFF", "\xEF\xBF\xBD"}};
  for (auto& c : texts) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

TEST(Format, DatesInEveryDisplayFormat) {
  struct Case {
    const char* setting;
    const char* want;
  } cases[] = {{"dd-mm-yy", "16-09-26"},     {"dd.mm.yy", "16.09.26"},   {"dd-mm-yyyy", "16-09-2026"},
               {"yyyy-mm-dd", "2026-09-16"}, {"dd.mm.yyyy", "16.09.2026"}, {"", "16.09.2026"}, {"quatsch", "16.09.2026"}};
  // An empty or unknown setting falls back to dd.mm.yyyy.
  for (auto& c : cases) EXPECT_EQ(date("2026-09-16", dateFormat(c.setting)), c.want) << c.setting;
  EXPECT_EQ(date("2026-09-16T08:00:00", dateFormat("dd.mm.yy")), "16.09.26");
  // Text that is not a complete, real date comes back unchanged, as with the unpadded day here and
  // 30 February below.
  EXPECT_EQ(date("2026-09-1", DateFormat::DotLong), "2026-09-1");
  EXPECT_EQ(date("2026-02-30", DateFormat::DotLong), "2026-02-30");
  EXPECT_EQ(date("kein Datum", DateFormat::DotLong), "kein Datum");
  EXPECT_EQ(date("", DateFormat::DotLong), "");
}

TEST(Format, DatetimeInLocalTime) {
  // The value is copied because setenv may invalidate the pointer from getenv. "CET-1" means one
  // hour ahead of UTC, as POSIX reverses the sign, and has no summer time.
  std::string old = std::getenv("TZ") ? std::getenv("TZ") : "";
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(datetime("2026-09-16T08:05:00+00:00", DateFormat::DotLong), "16.09.2026, 09:05");
  EXPECT_EQ(datetime("2026-09-16T08:05:00Z", DateFormat::DotLong), "16.09.2026, 09:05");
  // 08:05 at +02:00 is 06:05 UTC, shown as 07:05 local time.
  EXPECT_EQ(datetime("2026-09-16T08:05:00.123+02:00", DateFormat::DotLong), "16.09.2026, 07:05");
  // A time without an offset counts as UTC.
  EXPECT_EQ(datetime("2026-09-16T08:05:00", DateFormat::DotLong), "16.09.2026, 09:05");
  EXPECT_EQ(datetime("2026-09-16", DateFormat::DotShort), "16.09.26");
  EXPECT_EQ(datetime("irgendwas", DateFormat::DotLong), "irgendwas");
  if (old.empty()) ::unsetenv("TZ");
  else ::setenv("TZ", old.c_str(), 1);
  ::tzset();
}

TEST(Format, AddDays) {
  // 28 days lead to 28 February, the other two to 2 March.
  EXPECT_EQ(addDays("2026-01-31", 30), "2026-03-02");
  EXPECT_EQ(addDays("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(addDays("2025-12-31", 1), "2026-01-01");
  EXPECT_EQ(addDays("2026-03-01", -1), "2026-02-28");
  EXPECT_EQ(addDays("31.01.2026", 3), "31.01.2026");
}

TEST(Format, Ibans) {
  EXPECT_EQ(maskIBAN("CH44 3199 9123 0008 8901 2"), "CH44 •••• •••• 9012");
  // Seven characters are too few to show both ends, so all are masked, one bullet each.
  EXPECT_EQ(maskIBAN("CH12345"), "•••••••");
  EXPECT_EQ(maskIBAN(""), "");
  // Besides plain spaces, the tab, the line break, U+00A0 and U+2002 are removed, and letters
  // become capitals.
  EXPECT_EQ(cleanIBAN(" ch44\t3199\u00a09123 0008\u20028901 2\n"), "CH4431999123000889012");
  EXPECT_EQ(fmtIBAN("CH4431999123000889012"), "CH44 3199 9123 0008 8901 2");
  EXPECT_EQ(fmtIBAN(""), "");
  EXPECT_TRUE(ibanChecksumOK("CH4431999123000889012"));
  EXPECT_TRUE(ibanChecksumOK("CH9300762011623852957"));
  EXPECT_FALSE(ibanChecksumOK("CH4431999123000889013"));
  EXPECT_FALSE(ibanChecksumOK("CH44319991230008890!2"));
}

TEST(Format, Escapes) {
  // Query text turns a space into "+" and uses capital hex digits; pathEscape uses small ones and
  // escapes the slash too.
  EXPECT_EQ(urlq("Kunde gespeichert. & mehr/ä"), "Kunde+gespeichert.+%26+mehr%2F%C3%A4");
  EXPECT_EQ(pathEscape("/kunden?x=1"), "%2fkunden%3fx%3d1");
}

TEST(Format, GetOfMapValues) {
  // The argument is raw JSON text, so a string arrives with its quotes. Zero, false and null read
  // as empty.
  EXPECT_EQ(getText("0"), "");
  EXPECT_EQ(getText("false"), "");
  EXPECT_EQ(getText("true"), "ja");
  EXPECT_EQ(getText("null"), "");
  EXPECT_EQ(getText(""), "");
  EXPECT_EQ(getText("2.50"), "2.5");
  EXPECT_EQ(getText("\"Text\""), "Text");
}
}  // namespace
