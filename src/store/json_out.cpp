/*
 * Produces the text of the data file by appending to a string the caller owns. Numbers are first
 * taken apart into digits and exponent, then laid out in plain or exponent form. Strings made by
 * the program go through appendQuoted, while JSON kept raw is re-indented by appendRaw with its
 * tokens copied. ObjectWriter puts members together: begin chooses where a value is written, and
 * finish must come last, because it merges the extras and closes the object.
 */
#include "store/json_out.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "store/json_in.h"

namespace jsonout {
namespace {
// Shortest round-trip digits of |v| and the decimal exponent of the first digit.
struct Digits {
  // Digits without a point, the first one standing before it: 1234.5 is d "12345" with exp 3.
  std::string d;
  int exp = 0;
};

Digits shortestDigits(double v) {
  char buf[64];
  // Without a precision to_chars gives the shortest digits that read back as the same double, here
  // as 1.2345e+03. v must be finite, since "inf" and "nan" have no exponent to split off.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  auto e = s.find('e');
  Digits out;
  for (char c : s.substr(0, e))
    if (c != '.') out.d += c;
  out.exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (out.d.size() > 1 && out.d.back() == '0') out.d.pop_back();
  return out;
}

std::string expForm(const Digits& g, int minExpDigits) {
  std::string s;
  s.push_back(g.d[0]);
  if (g.d.size() > 1) {
    s.push_back('.');
    s.append(g.d, 1);
  }
  char buf[16];
  // The width pads the exponent with zeros: -7 becomes e-7 with a minimum of 1 and e-07 with 2.
  std::snprintf(buf, sizeof buf, "e%c%0*d", g.exp < 0 ? '-' : '+', minExpDigits, std::abs(g.exp));
  s.append(buf);
  return s;
}

std::string plainForm(const Digits& g) {
  int k = static_cast<int>(g.d.size());
  // With n digits before the point, "12" and n 4 give 1200, "12345" and n 4 give 1234.5, and "5"
  // with n -2 gives 0.005.
  int n = g.exp + 1;  // position of the decimal point
  if (n >= k) return g.d + std::string(static_cast<size_t>(n - k), '0');
  if (n > 0) return g.d.substr(0, static_cast<size_t>(n)) + "." + g.d.substr(static_cast<size_t>(n));
  return "0." + std::string(static_cast<size_t>(-n), '0') + g.d;
}
}  // namespace

std::string esNumber(double v) {
  // Negative zero equals 0 as well, so it loses its sign here, unlike in shortNumber.
  if (v == 0) return "0";
  Digits g = shortestDigits(v);
  std::string sign = v < 0 ? "-" : "";
  double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) return sign + expForm(g, 1);
  return sign + plainForm(g);
}

std::string shortNumber(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // These names are not JSON; they come before shortestDigits, which needs a finite value.
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "+Inf");
  Digits g = shortestDigits(v);
  std::string sign = v < 0 ? "-" : "";
  // 123456 has exponent 5 and stays plain, 1000000 becomes 1e+06; 0.0001 stays plain, 0.00001
  // becomes 1e-05.
  if (g.exp < -4 || g.exp >= 6) return sign + expForm(g, 2);
  return sign + plainForm(g);
}

void appendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth), ' '); }

namespace {
const char* kHex = "0123456789abcdef";

// Writes exactly four hex digits, so cp must not exceed 0xFFFF.
void appendU(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 15];
  out += kHex[(cp >> 8) & 15];
  out += kHex[(cp >> 4) & 15];
  out += kHex[cp & 15];
}

// Length of a valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Len(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n;
  unsigned cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Lead and continuation bytes alone do not rule out overlong forms or surrogates: E0 80 80
  // decodes to 0, which is below 0x800 and refused.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}
}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8Len(s, i);
      if (n == 0) {
        out += "\\ufffd";  // invalid UTF-8 is written as the replacement character
        ++i;
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. A length of 3 has already shown that both
      // following bytes exist.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        appendU(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&': appendU(out, c); break;
      default:
        if (c < 0x20) appendU(out, c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

namespace {
// Copies a raw string token, escaping < > & and U+2028/9 the way appendQuoted does.
size_t copyRawString(std::string& out, std::string_view raw, size_t i) {
  out += '"';
  ++i;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == '\\') {
      out.append(raw.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '"') {
      out += '"';
      return i + 1;
    }
    if (c == '<' || c == '>' || c == '&') {
      appendU(out, static_cast<unsigned char>(c));
    } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < raw.size() &&
               static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(raw[i + 2]) == 0xA8 || static_cast<unsigned char>(raw[i + 2]) == 0xA9)) {
      appendU(out, static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 3;
      continue;
    } else {
      out += c;
    }
    ++i;
  }
  return i;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

void appendRaw(std::string& out, std::string_view raw, int depth, bool sortKeys) {
  raw = jsonin::trim(raw);
  // Sorting reaches this one object. Its values come back through appendRawMembers without
  // sortKeys, so objects inside them keep their own order.
  if (sortKeys && !raw.empty() && raw.front() == '{') {
    std::map<std::string, std::string_view> sorted;
    for (auto& m : jsonin::members(raw)) sorted[m.key] = m.value;
    appendRawMembers(out, depth, sorted);
    return;
  }
  // The first character is not indented, since the caller has already placed it. At depth 0,
  // {"a":[1,2]} puts "a" behind one blank, 1 and 2 behind two, and the closing ] behind one again.
  int d = depth;
  size_t i = 0;
  bool needIndent = false;  // an opening bracket was written and a member may follow
  while (i < raw.size()) {
    char c = raw[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    // The line break after an opening bracket waits until something follows, which keeps empty
    // objects and lists on one line.
    if (needIndent && c != ']' && c != '}') {
      out += '\n';
      appendIndent(out, d);
    }
    needIndent = false;
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++d;
        needIndent = true;
        ++i;
        break;
      case '}':
      case ']': {
        --d;
        char prev = out.empty() ? 0 : out.back();
        // An opening bracket as the last character written means the value is empty, so [ ]
        // becomes []. A string ending in a bracket cannot be mistaken for one, because its closing
        // quote comes last.
        if (prev != '{' && prev != '[') {
          out += '\n';
          appendIndent(out, d);
        }
        out += c;
        ++i;
        break;
      }
      case ',':
        out += ",\n";
        appendIndent(out, d);
        ++i;
        break;
      case ':':
        out += ": ";
        ++i;
        break;
      case '"':
        // Strings are copied whole, so brackets, commas and blanks inside them do not affect the
        // layout.
        i = copyRawString(out, raw, i);
        break;
      default:
        out += c;
        ++i;
    }
  }
}

// Keeps references to out and extras, so both must outlive the writer. Null or empty extras select
// direct writing.
ObjectWriter::ObjectWriter(std::string& out, int depth, const std::map<std::string, std::string>* extras)
    : out_(out), depth_(depth), extras_(extras), sorted_(extras && !extras->empty()) {}

// The reference holds until the next begin(), as buffered_ may then move its strings; member()
// fills it at once.
std::string& ObjectWriter::begin(std::string_view name) {
  if (sorted_) {
    buffered_.emplace_back(std::string(name), std::string());
    return buffered_.back().second;
  }
  // The opening brace comes with the first member, so that finish() can still write {} when there
  // was none.
  out_ += count_ == 0 ? "{\n" : ",\n";
  ++count_;
  appendIndent(out_, depth_ + 1);
  appendQuoted(out_, name);
  out_ += ": ";
  return out_;
}

void ObjectWriter::finish() {
  if (sorted_) {
    for (auto& [k, raw] : *extras_) {
      // A member the program wrote wins over an extra of the same name.
      bool known = std::any_of(buffered_.begin(), buffered_.end(), [&](auto& b) { return b.first == k; });
      if (known) continue;
      std::string v;
      // Extras are raw text and get the same indentation and escapes as the other members before
      // they are sorted in.
      appendRaw(v, raw, depth_ + 1);
      buffered_.emplace_back(k, std::move(v));
    }
    std::sort(buffered_.begin(), buffered_.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [k, v] : buffered_) {
      out_ += count_ == 0 ? "{\n" : ",\n";
      ++count_;
      appendIndent(out_, depth_ + 1);
      appendQuoted(out_, k);
      out_ += ": ";
      out_ += v;
    }
  }
  if (count_ == 0) {
    out_ += "{}";
    return;
  }
  out_ += '\n';
  appendIndent(out_, depth_);
  out_ += '}';
}
}  // namespace jsonout
