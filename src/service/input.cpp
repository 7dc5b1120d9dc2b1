/*
 * Checks and normalises input: JSON bodies, path ids, form fields, dates, quantities, logins, PINs
 * and image bytes. Nearly all text goes through cleanText, which yields valid UTF-8 within a byte
 * limit; the form and phone job functions build on it and on the number and date checks. Refusals
 * come back as a discarded JSON value, an empty string, nullopt, false or a message for the user.
 * A form has to pass qrFormOf before qrFormProblem, which relies on trimmed fields. No state is
 * kept between calls.
 */
#include "service/input.h"

#include "platform/text.h"

#include <chrono>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace service {
namespace {
std::string withoutNul(const std::string& s) {
  if (s.find('\0') == std::string::npos) return s;
  std::string out;
  for (char c : s)
    if (c != '\0') out += c;
  return out;
}

// Recursion is bounded because readJson has already limited the nesting to 16. Keys that differ
// only by NUL characters fall together here, and the later one in iteration order wins.
json cleaned(const json& v) {
  if (v.is_string()) return withoutNul(v.get_ref<const std::string&>());
  if (v.is_array()) {
    json out = json::array();
    for (auto& e : v) out.push_back(cleaned(e));
    return out;
  }
  if (v.is_object()) {
    json out = json::object();
    for (auto& [k, e] : v.items()) out[withoutNul(k)] = cleaned(e);
    return out;
  }
  return v;
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // This has to come before the loop, which would otherwise read past the end of a sequence cut
  // short, such as E2 82 at the end of the text.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // no overlong forms, no surrogates, nothing above U+10FFFF
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (c == 0xED && b(i + 1) > 0x9F) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
  return n;
}
}  // namespace

json readJson(const std::string& body) {
  // brackets outside of texts tell the depth before anything is built
  if (!textx::jsonNestedAtMost(body, 16)) return json(json::value_t::discarded);
  // With false as the third argument a syntax error gives a discarded value instead of an
  // exception, so callers test is_discarded() for both bad syntax and too much depth.
  json parsed = json::parse(body, nullptr, false);
  return parsed.is_discarded() ? parsed : cleaned(parsed);
}

// Accepts an id only if cleaning would leave it unchanged; it is refused, never repaired.
bool pathId(std::string_view s) { return !s.empty() && s.size() <= 200 && cleanText(s, 200) == s; }

// The limit counts bytes, and applies before the ends are trimmed, so leading blanks use it up
// too. With max 3, "aé€" gives "aé": 1 + 2 bytes fit, the 3 of "€" do not, and no character is
// split.
std::string cleanText(std::string_view s, size_t max) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = sequence(s, i);
    std::string_view piece = n ? s.substr(i, n) : std::string_view("\xEF\xBF\xBD");
    // After a bad byte, reading resumes at the very next one, so a valid character behind it
    // survives.
    i += n ? n : 1;
    unsigned char c = static_cast<unsigned char>(piece[0]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) continue;
    if (out.size() + piece.size() > max) break;
    out += piece;
  }
  size_t a = out.find_first_not_of(" \t\n\r");
  if (a == std::string::npos) return {};
  return out.substr(a, out.find_last_not_of(" \t\n\r") - a + 1);
}

std::string textOf(const json& j, const char* key, size_t max) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? cleanText(it->get_ref<const std::string&>(), max) : std::string();
}

// Goes by the leading bytes alone. In WebP, bytes 4 to 7 hold the file's size and are skipped.
std::string imageType(const std::string& b) {
  if (b.size() >= 9 && b.compare(0, 4, "\x89PNG") == 0) return "image/png";
  if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF)
    return "image/jpeg";
  if (b.size() >= 13 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) return "image/webp";
  return {};
}

bool validDate(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // from_chars would accept a minus sign or stop early at a letter; with digits assured, its
  // results below need no check.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  int y = 0, m = 0, d = 0;
  std::from_chars(s.data(), s.data() + 4, y);
  std::from_chars(s.data() + 5, s.data() + 7, m);
  std::from_chars(s.data() + 8, s.data() + 10, d);
  if (y < 2000 || y > 2100) return false;
  using namespace std::chrono;
  // The calendar decides the rest: 2024-02-29 passes, 2023-02-29 and month 00 do not.
  return year_month_day(year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))).ok();
}

std::optional<double> quantityOf(const std::string& typed) {
  // The limit is above the 20 allowed below, so an overlong number is refused rather than cut into
  // a different one.
  std::string s = cleanText(typed, 40);
  int separators = 0;
  for (char& c : s) {
    if (c == ',') c = '.';
    if (c == '.') ++separators;
    else if (c < '0' || c > '9') return std::nullopt;
  }
  // "2,5" becomes 2.5, while "1.000,5" has two separators and is refused. Signs and exponents
  // already failed in the loop.
  if (s.empty() || s.size() > 20 || separators > 1 || s == ".") return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Both quote characters are replaced too, so the result also fits inside a quoted attribute.
std::string html(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

QrForm qrFormOf(std::string datum, std::string menge, std::string name, std::string firma, std::string bemerkung) {
  return {cleanText(datum, 10), cleanText(menge, 20), cleanText(name, 100), cleanText(firma, 100),
          cleanText(bemerkung, 1000)};
}

// Reports the first problem only; an empty result means the form is accepted, and only then is
// `use` written. firma and bemerkung may be empty.
std::string qrFormProblem(const QrForm& f, QrUse& use) {
  if (!validDate(f.datum)) return "Bitte das Datum der Nutzung angeben.";
  auto q = quantityOf(f.menge);
  if (!q || *q <= 0 || *q > 1000000) return "Bitte die Menge als Zahl angeben (z.B. 2,5).";
  if (f.name.empty()) return "Bitte deinen Namen angeben.";
  use = {f.datum, f.name, f.firma, f.bemerkung, *q};
  return {};
}

bool loginValid(const std::string& login) {
  if (login.size() < 2 || login.size() > 30) return false;
  for (char c : login)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

bool pinValid(const std::string& pin) {
  if (pin.size() < 4 || pin.size() > 12) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int64_t> positiveId(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // Large unsigned values are refused before the conversion to int64_t, which could not hold them.
  // A number written as 5.0 or "5" is no integer here.
  if (it == j.end() || !it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX) ||
      it->get<int64_t>() <= 0)
    return std::nullopt;
  return it->get<int64_t>();
}

// Builds a new object from known keys, so unknown ones vanish. Only a missing or invalid id
// refuses the job; other fields fall back to empty or 0.
std::optional<nlohmann::json> phoneJob(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto id = positiveId(j, "id");
  if (!id) return std::nullopt;
  nlohmann::json out{{"id", *id}};
  for (auto [key, max] : {std::pair{"date", 10}, {"time", 5}, {"customer", 200}, {"city", 100}, {"address", 300}, {"place", 200},
                          {"work", 500}, {"unit", 40}, {"notes", 2000}, {"state", 20}})
    out[key] = textOf(j, key, static_cast<size_t>(max));
  // 0 can stand for no customer, since positiveId never returns it.
  out["customer_id"] = positiveId(j, "customer_id").value_or(0);
  auto qty = j.find("quantity");
  out["quantity"] = qty != j.end() && qty->is_number() && std::isfinite(qty->get<double>()) ? qty->get<double>() : 0.0;
  // Entries without a valid id are skipped and do not count towards the 20; later valid ones are
  // dropped silently.
  nlohmann::json machines = nlohmann::json::array();
  if (auto ms = j.find("machines"); ms != j.end() && ms->is_array())
    for (auto& m : *ms)
      if (auto mid = m.is_object() ? positiveId(m, "id") : std::nullopt; mid && machines.size() < 20)
        machines.push_back({{"id", *mid}, {"name", textOf(m, "name", 200)}, {"unit", textOf(m, "unit", 40)}});
  out["machines"] = std::move(machines);
  // A name over 100 bytes is left out whole, not shortened; the first 50 accepted names stay.
  nlohmann::json employees = nlohmann::json::array();
  if (auto es = j.find("employees"); es != j.end() && es->is_array())
    for (auto& e : *es)
      if (e.is_string() && !e.get<std::string>().empty() && e.get<std::string>().size() <= 100 && employees.size() < 50)
        employees.push_back(e);
  out["employees"] = std::move(employees);
  return out;
}
}  // namespace service
