/*
 * Turns amounts, numbers, dates, IBANs and raw JSON values into display text, and reads typed
 * numbers and ISO dates back. No function keeps state between calls, and input that cannot be read
 * yields a fallback (a dash, the unchanged text, an empty optional or 0) instead of an exception.
 * Dates go through parseYMD first, and arithmetic on them runs over day counts from daysFromCivil
 * and civilFromDays. Typed numbers are normalised by readNum to one plain notation before
 * conversion; parseNum merely adds the 0 fallback. IBANs must pass cleanIBAN before
 * ibanChecksumOK, and the functions that count or check characters step through the text with
 * utf8Len.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include "store/format.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "store/json_in.h"
#include "store/model.h"

namespace fmtx {

double roundCents(double v) { return std::round(v * 100) / 100; }

std::string chf(double v) {
  // Total: a page must show whatever number it is handed, never fail on it.
  if (!std::isfinite(v)) return "–";
  char buf[400];  // "%.2f" of the largest double has 309 digits before the point
  // The absolute value is printed so that the grouping below meets digits only; the sign is put
  // back at the end.
  std::snprintf(buf, sizeof buf, "%.2f", roundCents(std::fabs(v)));
  std::string s(buf);
  auto dot = s.find('.');
  // A finite v can still overflow when multiplied by 100; it then prints as "inf", which has no
  // point.
  if (dot == std::string::npos) return "–";
  std::string intPart = s.substr(0, dot);
  std::string grouped;
  int n = static_cast<int>(intPart.size());
  for (int i = 0; i < n; ++i) {
    // A mark goes where the number of digits still to come is a multiple of three: for "1234567"
    // that is at i = 1 and i = 4, giving 1'234'567. The test i > 0 avoids a leading mark.
    if (i > 0 && (n - i) % 3 == 0) grouped += '\'';
    grouped += intPart[static_cast<size_t>(i)];
  }
  return (v < 0 ? "–" : "") + grouped + s.substr(dot);
}

std::string num(double v) {
  if (!std::isfinite(v)) return "–";
  // Whole values are printed through int64_t, and the bound of 9e18 keeps the cast inside its
  // range. Larger ones take the "%.2f" path and lose their ".00" there.
  if (v == std::trunc(v) && std::fabs(v) < 9e18) return std::to_string(static_cast<int64_t>(v));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s(buf);
  // Zeros are cut only after a point, as those of a whole number count: "2.50" becomes "2.5", and
  // "3.00" becomes "3." and then "3".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string numInput(double v) {
  if (!std::isfinite(v)) return "";
  // Also catches negative zero, which to_chars would write as "-0".
  if (v == 0) return "0";
  // The shortest digits that read back as the same value, written without an exponent
  // (at most 309 digits before and 324 after the point).
  char buf[700];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return "";
  return std::string(buf, res.ptr);
}

// An unknown or empty setting falls back to the long dotted form.
DateFormat dateFormat(std::string_view s) {
  if (s == "dd-mm-yy") return DateFormat::DashShort;
  if (s == "dd.mm.yy") return DateFormat::DotShort;
  if (s == "dd-mm-yyyy") return DateFormat::DashLong;
  if (s == "yyyy-mm-dd") return DateFormat::Iso;
  return DateFormat::DotLong;
}

namespace {
// Accepts ASCII digits only, and refuses empty text so that toInt always has something to read.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Checks neither characters nor overflow: callers run digits() first and pass at most four
// characters.
int toInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// m must be 1 to 12, since it indexes the table. Leap years follow the century rule: 1900 gives 28
// days for February, 2000 gives 29.
int daysIn(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : d[m - 1];
}

// Takes exactly ten characters, so a date with a time behind it must be cut first. The outputs are
// already overwritten when a well-formed but impossible date such as 2025-02-30 is refused; use
// them only after true.
bool parseYMD(std::string_view s, int& y, int& m, int& d) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) || !digits(s.substr(8, 2))) return false;
  y = toInt(s.substr(0, 4));
  m = toInt(s.substr(5, 2));
  d = toInt(s.substr(8, 2));
  // The month is tested before daysIn uses it as an index.
  return m >= 1 && m <= 12 && d >= 1 && d <= daysIn(y, m);
}

std::string showDate(int y, int m, int d, DateFormat f) {
  char buf[32];
  switch (f) {
    case DateFormat::DashShort: std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", d, m, y % 100); break;
    case DateFormat::DotShort: std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", d, m, y % 100); break;
    case DateFormat::DashLong: std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d, m, y); break;
    case DateFormat::Iso: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d); break;
    default: std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y); break;
  }
  return buf;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(int y, int m, int d) {
  // Years are counted from March, so that the leap day is the last day of a year and does not
  // shift the months after it. January and February belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  // Day of the March-based year: March is month 0, and (153 * month + 2) / 5 gives the days before
  // it, 0, 31, 61 and so on. For 1 January the month is 10 and the result 306.
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 moves day 0 to 1970-01-01. That date has era 4 and
  // doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same eras and March-based years.
void civilFromDays(long z, int& y, int& m, int& d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era. The
  // last term is for the era's final day: 146096 would otherwise come out as year 400 instead of
  // 399.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long yy = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the following calendar year.
  y = static_cast<int>(yy + (m <= 2));
}

// "hh:mm:ss" with optional fraction; returns the seconds of the day and the rest of the text.
bool parseClock(std::string_view s, long& secs, std::string_view& rest) {
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') return false;
  if (!digits(s.substr(0, 2)) || !digits(s.substr(3, 2)) || !digits(s.substr(6, 2))) return false;
  int h = toInt(s.substr(0, 2)), mi = toInt(s.substr(3, 2)), se = toInt(s.substr(6, 2));
  // A leap second (60) is refused as well.
  if (h > 23 || mi > 59 || se > 59) return false;
  secs = h * 3600L + mi * 60L + se;
  size_t i = 8;
  // The fraction is checked and skipped, not added: "12:30:00.5Z" gives 45000 seconds and the rest
  // "Z". A point without digits is refused.
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == i + 1) return false;
    i = j;
  }
  rest = s.substr(i);
  return true;
}
}  // namespace

bool isDate(std::string_view text) {
  int y, m, d;
  return parseYMD(text, y, m, d);
}

// Only the first ten characters are read, so a timestamp loses its time: "2025-03-07T10:00:00Z" is
// shown as 07.03.2025.
std::string date(std::string_view text, DateFormat f) {
  if (text.size() < 10) return std::string(text);
  int y, m, d;
  if (!parseYMD(text.substr(0, 10), y, m, d)) return std::string(text);
  return showDate(y, m, d, f);
}

std::string datetime(std::string_view text, DateFormat f) {
  int y, m, d;
  long secs;
  std::string_view rest;
  // 19 characters are the shortest full form, and the size test must come first because text[10]
  // is read next. A failed part falls through to date() below, the only place where f is used.
  if (text.size() >= 19 && text[10] == 'T' && parseYMD(text.substr(0, 10), y, m, d) &&
      parseClock(text.substr(11), secs, rest)) {
    long offset = 0;
    bool ok = rest.empty();  // no zone: taken as UTC
    if (rest == "Z" || rest == "z") ok = true;
    else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && digits(rest.substr(1, 2)) &&
             digits(rest.substr(4, 2))) {
      // Local time is UTC plus the offset, so the offset is subtracted to get UTC: 00:30 at +02:00
      // is 22:30 of the day before.
      offset = toInt(rest.substr(1, 2)) * 3600L + toInt(rest.substr(4, 2)) * 60L;
      if (rest[0] == '-') offset = -offset;
      ok = true;
    }
    if (ok) {
      std::time_t t = static_cast<std::time_t>(daysFromCivil(y, m, d) * 86400L + secs - offset);
      return clk::formatLocal(std::chrono::system_clock::from_time_t(t), "%d.%m.%Y, %H:%M");
    }
  }
  return date(text, f);
}

// A negative n goes back. Working on day counts handles month ends and leap days: 2024-02-28 plus
// 2 is 2024-03-01. The result is always in ISO form, so it can be passed in again.
std::string addDays(std::string_view text, int n) {
  int y, m, d;
  if (!parseYMD(text, y, m, d)) return std::string(text);
  civilFromDays(daysFromCivil(y, m, d) + n, y, m, d);
  return showDate(y, m, d, DateFormat::Iso);
}

// Negative when `to` is the earlier date, 0 for the same day.
std::optional<int> daysBetween(std::string_view from, std::string_view to) {
  int y1, m1, d1, y2, m2, d2;
  if (!parseYMD(from, y1, m1, d1) || !parseYMD(to, y2, m2, d2)) return std::nullopt;
  return static_cast<int>(daysFromCivil(y2, m2, d2) - daysFromCivil(y1, m1, d1));
}

std::string maskIBAN(std::string_view iban) {
  std::string s;
  for (char c : iban)
    if (c != ' ') s += c;
  // From eight characters on, the first and last four do not overlap; shorter texts show one dot
  // per byte and no character.
  if (s.size() > 7) return s.substr(0, 4) + " •••• •••• " + s.substr(s.size() - 4);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) out += "•";
  return out;
}

std::string cleanIBAN(std::string_view iban) {
  std::string out;
  for (size_t i = 0; i < iban.size();) {
    auto c = static_cast<unsigned char>(iban[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      ++i;
      continue;
    }
    // Unicode white space: U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000
    auto at = [&](size_t k) { return k < iban.size() ? static_cast<unsigned char>(iban[k]) : 0; };
    if (c == 0xC2 && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) {
      i += 2;
      continue;
    }
    if (c == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) {
      i += 3;
      continue;
    }
    if (c == 0xE2 && at(i + 1) == 0x80 && ((at(i + 2) >= 0x80 && at(i + 2) <= 0x8A) || at(i + 2) == 0xA8 ||
                                           at(i + 2) == 0xA9 || at(i + 2) == 0xAF)) {
      i += 3;
      continue;
    }
    if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) {
      i += 3;
      continue;
    }
    if (c == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) {
      i += 3;
      continue;
    }
    // Bytes of other multi-byte characters are copied as they are; none of them lies in a to z.
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
    ++i;
  }
  return out;
}

std::string fmtIBAN(std::string_view iban) {
  std::string c = cleanIBAN(iban);
  std::string out;
  for (size_t i = 0; i < c.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += c[i];
  }
  return out;
}

bool ibanChecksumOK(std::string_view s) {
  if (s.size() < 5) return false;
  // The check moves country code and check digits to the end, then reads the whole as one long
  // number.
  std::string r = std::string(s.substr(4)) + std::string(s.substr(0, 4));
  int mod = 0;
  for (char c : r) {
    // Keeping just the remainder avoids big numbers. A letter counts as two digits, A = 10 to Z =
    // 35, hence the factor 100: after remainder 5, "C" gives 512 % 97 = 27. Lower case and blanks
    // are refused.
    if (c >= '0' && c <= '9') mod = (mod * 10 + (c - '0')) % 97;
    else if (c >= 'A' && c <= 'Z') mod = (mod * 100 + (c - 'A' + 10)) % 97;
    else return false;
  }
  return mod == 1;
}

namespace {
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Percent-escaping of every byte but the unreserved ones; optionally blanks as "+".
std::string percentEscape(std::string_view s, const char* hex, bool plusForBlank) {
  std::string out;
  // The bytes must be unsigned, or those above 0x7F would give negative indexes into hex.
  for (unsigned char c : s) {
    if (unreserved(c)) out += static_cast<char>(c);
    else if (plusForBlank && c == ' ') out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

// A typed "+" becomes %2B, so it stays distinct from a blank.
std::string urlq(std::string_view s) { return percentEscape(s, "0123456789ABCDEF", true); }

// A slash is escaped too, so this is for one path segment, not a whole path; a blank becomes %20.
std::string pathEscape(std::string_view s) { return percentEscape(s, "0123456789abcdef", false); }

std::string trimText(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

std::string firstChars(std::string_view s, size_t max) {
  size_t i = 0;
  // A byte that starts no sequence counts as one character, which also keeps the loop moving. For
  // "Zürich" and max 2, i goes 1, 3 and the result is "Zü".
  for (size_t n = 0; i < s.size() && n < max; ++n) i += std::max<size_t>(utf8Len(static_cast<unsigned char>(s[i])), 1);
  return std::string(s.substr(0, std::min(i, s.size())));
}

size_t charCount(std::string_view s) {
  size_t n = 0;
  // Steps exactly as firstChars does, so both agree on what a character is.
  for (size_t i = 0; i < s.size(); ++n) i += std::max<size_t>(utf8Len(static_cast<unsigned char>(s[i])), 1);
  return n;
}

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
    else if (c == 0xC3 && i + 1 < out.size()) {
      auto n = static_cast<unsigned char>(out[i + 1]);
      // In UTF-8 these capitals are C3 80 to C3 9E and their small forms lie 0x20 higher: Ä (C3
      // 84) becomes ä (C3 A4). C3 97 is the multiplication sign and has no small form. The length
      // never changes.
      if (n >= 0x80 && n <= 0x9E && n != 0x97) out[i + 1] = static_cast<char>(n + 0x20);
      ++i;
    }
  }
  return out;
}

std::string getText(std::string_view raw) {
  raw = jsonin::trim(raw);
  if (raw.empty()) return {};
  switch (jsonin::kind(raw)) {
    case jsonin::Kind::Null: return {};
    case jsonin::Kind::Bool: return raw[0] == 't' ? "ja" : "";
    case jsonin::Kind::Number: {
      // strtod needs a terminated string, which a view does not promise.
      double v = std::strtod(std::string(raw).c_str(), nullptr);
      return v == 0 ? "" : num(v);
    }
    default: return settingText(raw);
  }
}

namespace {
// True when every group after the first has exactly three digits (and the first one has some).
bool thousandsGroups(std::string_view digits, char sep) {
  size_t at = digits.find(sep);
  if (at == 0) return false;
  while (at != std::string_view::npos) {
    size_t next = digits.find(sep, at + 1);
    size_t len = (next == std::string_view::npos ? digits.size() : next) - at - 1;
    if (len != 3) return false;
    at = next;
  }
  return true;
}
}  // namespace

std::optional<double> readNum(std::string_view in) {
  std::string s;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\'' || std::isspace(static_cast<unsigned char>(c))) continue;
    if (in.substr(i).starts_with("\xE2\x80\x99")) {  // ’
      // The mark has three bytes; the loop's own step takes the third.
      i += 2;
      continue;
    }
    s += c;
  }
  if (s.empty()) return 0.0;
  // the part before an exponent carries the marks
  size_t e = s.find_first_of("eE");
  std::string mant = s.substr(0, e), expo = e == std::string::npos ? "" : s.substr(e);
  size_t lastPoint = mant.rfind('.'), lastComma = mant.rfind(',');
  bool points = lastPoint != std::string::npos, commas = lastComma != std::string::npos;
  std::string_view body = mant;
  // Without its sign, "-.250.000" is seen to have an empty first group and is refused.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (points && commas) {
    // Whichever mark comes last is the decimal one. "1.250,50" has the comma last: the whole part
    // "1.250" passes the group check, the point is erased and the comma turned into a point,
    // giving 1250.50.
    char decimal = lastPoint > lastComma ? '.' : ',';
    char group = decimal == '.' ? ',' : '.';
    std::string_view whole = std::string_view(mant).substr(0, std::max(lastPoint, lastComma));
    if (!whole.empty() && (whole[0] == '+' || whole[0] == '-')) whole.remove_prefix(1);
    if (std::count(mant.begin(), mant.end(), decimal) != 1 || !thousandsGroups(whole, group)) return std::nullopt;
    std::erase(mant, group);
    std::replace(mant.begin(), mant.end(), ',', '.');
  } else if (commas) {
    // A comma on its own is always decimal, so "1,250" is 1.25. A single point is read the same
    // way; only repeated points group thousands.
    if (std::count(mant.begin(), mant.end(), ',') != 1) return std::nullopt;
    std::replace(mant.begin(), mant.end(), ',', '.');
  } else if (points && std::count(mant.begin(), mant.end(), '.') > 1) {
    if (!thousandsGroups(body, '.')) return std::nullopt;
    std::erase(mant, '.');
  }
  s = mant + expo;
  // optional sign, digits with at most one point, optional exponent
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0, pts = 0;
  while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
    if (s[i] == '.') ++pts;
    else ++digits;
    ++i;
  }
  // "50." and ".5" pass, a lone "." does not.
  if (digits == 0 || pts > 1) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  // from_chars would stop quietly at trailing text and accept words such as "inf"; this scan makes
  // sure the whole text is a number.
  if (i != s.size()) return std::nullopt;
  std::string_view num = s;
  // from_chars does not accept a leading plus.
  if (num[0] == '+') num.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Unreadable text and a real 0 look alike here; use readNum where the user must be told.
double parseNum(std::string_view in) { return readNum(in).value_or(0); }

std::string notANumberText(std::string_view what, std::string_view typed) {
  return std::string(what) + ": «" + trimText(typed) + "» ist keine gültige Zahl.";
}

int64_t wholeNumber(double v) {
  // The limit lies just below 2^63, as casting a larger double to int64_t is undefined.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
  return static_cast<int64_t>(std::trunc(v));
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = utf8Len(c);
    // The length is tested first, so the loop below never reads beyond the text.
    bool ok = n != 0 && i + n <= s.size();
    // The lead byte's payload bits; each following byte adds six. The value is needed to find
    // overlong forms: C0 AF would decode to 0x2F, which fits in one byte.
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc >> 6) == 2;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // overlong forms, surrogates and code points beyond U+10FFFF are no valid UTF-8 either
    ok = ok && !(n == 2 && cp < 0x80) && !(n == 3 && cp < 0x800) && !(n == 4 && cp < 0x10000) &&
         !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character right after a broken lead byte survives: C3
      // followed by "A" gives U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

size_t utf8Len(unsigned char c) {
  // Looks at the leading bits alone, so C0 or F5 still get a length; validUtf8 refuses them by
  // their value. Loops that step by the result must handle 0 or they would stand still.
  return c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
}

}  // namespace fmtx
