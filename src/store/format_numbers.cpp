// Amounts and numbers: cents, francs as shown, numbers for display and for input fields, typed
// numbers read in the Swiss and German ways.
#include "store/format.h"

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

double roundCents(double v) { return std::round(v * 100) / 100; }

std::string chf(double v) {
  // Total: a page must show whatever number it is handed, never fail on it.
  if (!std::isfinite(v)) return "–";
  char buf[400];  // "%.2f" of the largest double has 309 digits before the point
  std::snprintf(buf, sizeof buf, "%.2f", roundCents(std::fabs(v)));
  std::string s(buf);
  auto dot = s.find('.');
  if (dot == std::string::npos) return "–";
  std::string intPart = s.substr(0, dot);
  std::string grouped;
  int n = static_cast<int>(intPart.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) grouped += '\'';
    grouped += intPart[static_cast<size_t>(i)];
  }
  return (v < 0 ? "–" : "") + grouped + s.substr(dot);
}

std::string num(double v) {
  if (!std::isfinite(v)) return "–";
  if (v == std::trunc(v) && std::fabs(v) < 9e18) return std::to_string(static_cast<int64_t>(v));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string numInput(double v) {
  if (!std::isfinite(v)) return "";
  if (v == 0) return "0";
  // The shortest digits that read back as the same value, written without an exponent
  // (at most 309 digits before and 324 after the point).
  char buf[700];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return "";
  return std::string(buf, res.ptr);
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
      i += 2;
      continue;
    }
    s += c;
  }
  if (s.empty()) return 0.0;
  // "50.–" and "50.-": whole francs, as the Swiss write them
  for (std::string_view dash : {"\xE2\x80\x93", "-"})
    if (s.size() > dash.size() + 1 && s.ends_with(dash)) {
      char mark = s[s.size() - dash.size() - 1];
      if (mark == '.' || mark == ',') {
        s.replace(s.size() - dash.size(), dash.size(), "00");
        break;
      }
    }
  // the part before an exponent carries the marks
  size_t e = s.find_first_of("eE");
  std::string mant = s.substr(0, e), expo = e == std::string::npos ? "" : s.substr(e);
  size_t lastPoint = mant.rfind('.'), lastComma = mant.rfind(',');
  bool points = lastPoint != std::string::npos, commas = lastComma != std::string::npos;
  std::string_view body = mant;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (points && commas) {
    char decimal = lastPoint > lastComma ? '.' : ',';
    char group = decimal == '.' ? ',' : '.';
    std::string_view whole = std::string_view(mant).substr(0, std::max(lastPoint, lastComma));
    if (!whole.empty() && (whole[0] == '+' || whole[0] == '-')) whole.remove_prefix(1);
    if (std::count(mant.begin(), mant.end(), decimal) != 1 || !thousandsGroups(whole, group)) return std::nullopt;
    std::erase(mant, group);
    std::replace(mant.begin(), mant.end(), ',', '.');
  } else if (commas) {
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
  if (digits == 0 || pts > 1) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string_view num = s;
  if (num[0] == '+') num.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

double parseNum(std::string_view in) { return readNum(in).value_or(0); }

std::string notANumberText(std::string_view what, std::string_view typed) {
  return std::string(what) + ": «" + trimText(typed) + "» ist keine gültige Zahl.";
}

int64_t wholeNumber(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
  return static_cast<int64_t>(std::trunc(v));
}

}  // namespace fmtx
