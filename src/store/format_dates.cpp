// Dates: the date format setting, dates and times as shown, days added and between.
#include "store/format.h"

#include <chrono>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "store/json_in.h"
#include "store/model.h"

namespace fmtx {

// Settings are compared exactly, including case; anything not listed gives the long dotted form.
DateFormat dateFormat(std::string_view s) {
  if (s == "dd-mm-yy") return DateFormat::DashShort;
  if (s == "dd.mm.yy") return DateFormat::DotShort;
  if (s == "dd-mm-yyyy") return DateFormat::DashLong;
  if (s == "yyyy-mm-dd") return DateFormat::Iso;
  return DateFormat::DotLong;
}

namespace {
// Empty text is refused, and so is a sign or blank that a library conversion might let through.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Relies on digits() having passed; with at most four characters the int cannot overflow.
int toInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The fixed positions make the leading zeros compulsory: "2025-3-7" is refused. y, m and d may
// hold an impossible date after false, so they count only after true.
bool parseYMD(std::string_view s, int& y, int& m, int& d) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) || !digits(s.substr(8, 2))) return false;
  y = toInt(s.substr(0, 4));
  m = toInt(s.substr(5, 2));
  d = toInt(s.substr(8, 2));
  using namespace std::chrono;
  // ok() knows the month lengths and leap years: 2023-02-29 is refused, 2024-02-29 accepted.
  return year_month_day(year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))).ok();
}

std::string showDate(int y, int m, int d, DateFormat f) {
  char buf[32];
  switch (f) {
    // The short forms keep the last two digits of the year, so 1925 and 2025 look the same; they
    // are for display, not for reading back.
    case DateFormat::DashShort: std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", d, m, y % 100); break;
    case DateFormat::DotShort: std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", d, m, y % 100); break;
    case DateFormat::DashLong: std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d, m, y); break;
    case DateFormat::Iso: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d); break;
    default: std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y); break;
  }
  return buf;
}

// Days since 1970-01-01 of a date of the calendar, and back (<chrono>'s proleptic Gregorian one).
long daysFromCivil(int y, int m, int d) {
  using namespace std::chrono;
  // Expects a date parseYMD has accepted. The epoch of sys_days is 1970-01-01, so that day is 0
  // and the day before is -1.
  return sys_days(year(y) / month(static_cast<unsigned>(m)) / day(static_cast<unsigned>(d))).time_since_epoch().count();
}

void civilFromDays(long z, int& y, int& m, int& d) {
  using namespace std::chrono;
  // Converting from sys_days always gives a real calendar date, so no ok() test is needed here.
  year_month_day ymd{sys_days(days(z))};
  y = static_cast<int>(ymd.year());
  m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

// "hh:mm:ss" with optional fraction; returns the seconds of the day and the rest of the text.
bool parseClock(std::string_view s, long& secs, std::string_view& rest) {
  // The size test guards the fixed positions read after it.
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') return false;
  if (!digits(s.substr(0, 2)) || !digits(s.substr(3, 2)) || !digits(s.substr(6, 2))) return false;
  int h = toInt(s.substr(0, 2)), mi = toInt(s.substr(3, 2)), se = toInt(s.substr(6, 2));
  if (h > 23 || mi > 59 || se > 59) return false;
  secs = h * 3600L + mi * 60L + se;
  size_t i = 8;
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // At least one digit must follow the point; how many there are does not matter, as the
    // fraction does not enter secs.
    if (j == i + 1) return false;
    i = j;
  }
  // What is left, normally the zone, is a view into the caller's text and is judged by datetime.
  rest = s.substr(i);
  return true;
}
}  // namespace

bool isDate(std::string_view text) {
  int y, m, d;
  return parseYMD(text, y, m, d);
}

std::string date(std::string_view text, DateFormat f) {
  if (text.size() < 10) return std::string(text);
  int y, m, d;
  // Anything behind the first ten characters is ignored when they form a date; otherwise the whole
  // text comes back.
  if (!parseYMD(text.substr(0, 10), y, m, d)) return std::string(text);
  return showDate(y, m, d, f);
}

std::string datetime(std::string_view text, DateFormat f) {
  int y, m, d;
  long secs;
  std::string_view rest;
  // The order matters: size before text[10], and both parsers before y, m, d and secs are used,
  // since these start uninitialised.
  if (text.size() >= 19 && text[10] == 'T' && parseYMD(text.substr(0, 10), y, m, d) &&
      parseClock(text.substr(11), secs, rest)) {
    long offset = 0;
    bool ok = rest.empty();  // no zone: taken as UTC
    if (rest == "Z" || rest == "z") ok = true;
    else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && digits(rest.substr(1, 2)) &&
             digits(rest.substr(4, 2))) {
      // East of Greenwich is positive and is subtracted below: 10:00 at +01:30 is 5400 seconds
      // ahead, thus 08:30 UTC.
      offset = toInt(rest.substr(1, 2)) * 3600L + toInt(rest.substr(4, 2)) * 60L;
      if (rest[0] == '-') offset = -offset;
      ok = true;
    }
    // An unknown zone text is not guessed at: the value is shown as a date without a time.
    if (ok) {
      std::time_t t = static_cast<std::time_t>(daysFromCivil(y, m, d) * 86400L + secs - offset);
      return clk::formatLocal(std::chrono::system_clock::from_time_t(t), "%d.%m.%Y, %H:%M");
    }
  }
  return date(text, f);
}

std::string addDays(std::string_view text, int n) {
  int y, m, d;
  if (!parseYMD(text, y, m, d)) return std::string(text);
  // The day count is computed before the call writes to y, m and d, so they can serve as input and
  // output. 2025-01-01 with n = -1 gives 2024-12-31.
  civilFromDays(daysFromCivil(y, m, d) + n, y, m, d);
  return showDate(y, m, d, DateFormat::Iso);
}

std::optional<int> daysBetween(std::string_view from, std::string_view to) {
  int y1, m1, d1, y2, m2, d2;
  if (!parseYMD(from, y1, m1, d1) || !parseYMD(to, y2, m2, d2)) return std::nullopt;
  // The start day is not counted: 2024-02-28 to 2024-03-01 is 2, and the reverse is -2.
  return static_cast<int>(daysFromCivil(y2, m2, d2) - daysFromCivil(y1, m1, d1));
}

}  // namespace fmtx
