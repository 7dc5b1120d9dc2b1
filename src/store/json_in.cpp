/*
 * Checks JSON text and cuts it into raw pieces without building a tree. Structure::check bounds
 * the nesting, then lets Checker walk the text once and note where each object and list opens and
 * ends; a text it refuses goes to nlohmann/json, whose verdict and message count. An indexed
 * Structure becomes the thread's current one, and valueEnd asks it for a bracket's end before
 * counting brackets itself. These Structures form a stack through previous_, so they must die
 * newest first, on the thread that made them, while their text stays in place unchanged.
 */
#include "store/json_in.h"

#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace jsonin {

bool nestedAtMost(std::string_view text, int maxDepth) { return textx::jsonNestedAtMost(text, maxDepth); }

// A strict JSON checker in one pass that notes where each object and list ends. It accepts
// only what the reader accepts too; where it refuses, the reader decides (and names the fault).
struct Checker {
  const unsigned char* p;
  const unsigned char* end;
  const unsigned char* base;
  Structure* out;

  void space() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  static int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // \uXXXX at p (after the backslash and u); -1 when malformed
  long unit() {
    if (end - p < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    // p moves only once all four digits are read, so a malformed unit leaves it at the first
    // digit.
    p += 4;
    return v;
  }
  bool cont(int n) {
    if (end - p < n) return false;
    for (int i = 0; i < n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n;
    return true;
  }
  // Starts on the opening quote and leaves p one past the closing one. Runs of plain ASCII are
  // skipped first; what stops a run is the end, a quote, a control character, an escape or a UTF-8
  // lead byte.
  bool string() {
    ++p;  // '"'
    for (;;) {
      while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
      if (p >= end) return false;
      unsigned char c = *p;
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p >= end) return false;
        c = *p++;
        if (c == 'u') {
          long u = unit();
          if (u < 0) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return false;
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
            p += 2;
            long lo = unit();
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
          }
        } else if (!(c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't')) {
          return false;
        }
        continue;
      }
      // UTF-8: shortest forms, no surrogates, at most U+10FFFF
      ++p;
      // C0 and C1 are left out because they could only begin overlong forms of ASCII.
      if (c >= 0xC2 && c <= 0xDF) {
        if (!cont(1)) return false;
      } else if (c >= 0xE0 && c <= 0xEF) {
        if (p >= end) return false;
        unsigned char d = *p;
        // The second byte is looked at before cont() consumes it: E0 80 would start an overlong
        // form of something below U+0800, and ED A0 would start a surrogate.
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return false;
        if (!cont(2)) return false;
      } else if (c >= 0xF0 && c <= 0xF4) {
        if (p >= end) return false;
        unsigned char d = *p;
        if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return false;
        if (!cont(3)) return false;
      } else {
        return false;
      }
    }
  }
  bool digits() {
    const unsigned char* s = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p > s;
  }
  bool number() {
    const unsigned char* s = p;
    if (*p == '-') ++p;
    if (p >= end) return false;
    // After a leading 0 no further digit is taken. For "01" the number ends after the 0, and the
    // caller then refuses the 1, which is no separator.
    if (*p == '0') ++p;
    else if (!digits()) return false;
    // Stays true without an exponent. Such a number of at most 300 characters is below 1e300 and
    // so fits a double, which spares the conversion; 1e999 has an exponent and is converted to
    // find out.
    bool plain = true;
    if (p < end && *p == '.') {
      ++p;
      if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      plain = false;
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    // a number too large for a double is refused by the reader: leave that to it
    if (!plain || p - s > 300) {
      double v = 0;
      auto r = std::from_chars(reinterpret_cast<const char*>(s), reinterpret_cast<const char*>(p), v);
      if (r.ec != std::errc() || !std::isfinite(v)) return false;
    }
    return true;
  }
  // What follows the word is not looked at here: in "truex" the x fails in the caller, which
  // expects a comma, a closing bracket or the end.
  bool word(std::string_view w) {
    if (static_cast<size_t>(end - p) < w.size() || std::memcmp(p, w.data(), w.size()) != 0) return false;
    p += w.size();
    return true;
  }
  // Returns the slot for closed(), since nested values add their own slots before this one is
  // closed. p only moves forward, so opens_ is ascending, as the binary search in endOf needs. For
  // [1,{"a":2}] the opens are 0 and 3, the ends 11 and 10.
  size_t opened() {
    out->opens_.push_back(static_cast<uint32_t>(p - base));
    out->ends_.push_back(0);
    ++p;
    return out->opens_.size() - 1;
  }
  void closed(size_t k) { out->ends_[k] = static_cast<uint32_t>(++p - base); }
  bool value() {
    space();
    if (p >= end) return false;
    switch (*p) {
      case '{': {
        size_t k = opened();
        space();
        if (p < end && *p == '}') {
          closed(k);
          return true;
        }
        for (;;) {
          space();
          if (p >= end || *p != '"' || !string()) return false;
          space();
          if (p >= end || *p != ':') return false;
          ++p;
          if (!value()) return false;
          space();
          if (p >= end) return false;
          if (*p == '}') {
            closed(k);
            return true;
          }
          // After a comma the loop demands another quoted name, so a trailing comma before the
          // brace is refused.
          if (*p != ',') return false;
          ++p;
        }
      }
      case '[': {
        size_t k = opened();
        space();
        if (p < end && *p == ']') {
          closed(k);
          return true;
        }
        for (;;) {
          if (!value()) return false;
          space();
          if (p >= end) return false;
          if (*p == ']') {
            closed(k);
            return true;
          }
          if (*p != ',') return false;
          ++p;
        }
      }
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default:
        if (*p == '-' || (*p >= '0' && *p <= '9')) return number();
        return false;
    }
  }
};

namespace {
thread_local const Structure* g_structure = nullptr;

Status readerVerdict(std::string_view text);
}  // namespace

Result<std::unique_ptr<Structure>> Structure::check(std::string_view text) {
  if (!nestedAtMost(text)) return fail("zu tief verschachtelt");
  std::unique_ptr<Structure> s(new Structure());
  // nesting is bounded above, so the checker's recursion is too
  if (text.size() < UINT32_MAX) {
    // Offsets are kept in 32 bits, which is why longer texts skip this branch and go to the
    // reader.
    auto* b = reinterpret_cast<const unsigned char*>(text.data());
    Checker c{b, b + text.size(), b, s.get()};
    bool ok = c.value();
    c.space();
    // The end must be reached too, or a second value after the first would pass.
    if (ok && c.p == c.end) {
      s->base_ = text.data();
      s->size_ = text.size();
      // From here on valueEnd uses this Structure; the one before it comes back when this one is
      // destroyed.
      s->previous_ = g_structure;
      g_structure = s.get();
      return s;
    }
  }
  // Drops offsets from a walk that broke off. base_ stays null and g_structure is untouched, so
  // scans go on as if this object did not exist.
  s->opens_.clear();
  s->ends_.clear();
  if (auto st = readerVerdict(text); !st) return std::unexpected(st.error());
  return s;  // accepted by the reader alone: no known ends
}

Structure::~Structure() {
  if (g_structure == this) g_structure = previous_;
}

// Null is returned for a pointer outside the text and for one that is not at a recorded opening
// bracket, so views into other buffers can be asked about too.
const char* Structure::endOf(const char* open) const {
  if (!base_ || open < base_ || open >= base_ + size_) return nullptr;
  auto off = static_cast<uint32_t>(open - base_);
  auto it = std::lower_bound(opens_.begin(), opens_.end(), off);
  if (it == opens_.end() || *it != off) return nullptr;
  return base_ + ends_[static_cast<size_t>(it - opens_.begin())];
}

Status validate(std::string_view text) {
  if (!nestedAtMost(text)) return fail("zu tief verschachtelt");
  return readerVerdict(text);
}

namespace {
Status readerVerdict(std::string_view text) {
  // accept() settles the usual case without building a value; the parse below runs on refused text
  // to obtain its message from the exception.
  if (nlohmann::json::accept(text)) return {};
  try {
    auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    std::string m = e.what();
    // Cuts the library's prefix up to the first "] ", leaving the words that say what is wrong and
    // where.
    if (auto p = m.find("] "); m.starts_with("[json.exception") && p != std::string::npos) m = m.substr(p + 2);
    return fail(m);
  }
  return fail("ungültiges JSON");
}
}  // namespace

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

namespace detail {

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

size_t stringEnd(std::string_view s, size_t i) {  // s[i] == '"'
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// End (one past) of the value that starts at i.
size_t valueEnd(std::string_view s, size_t i) {
  // i must lie inside s. Numbers and words run up to the next blank, comma or closing bracket.
  char c = s[i];
  if (c == '"') return stringEnd(s, i);
  if (c == '{' || c == '[') {
    // s may be a part of the checked text: endOf works with addresses, and the difference to
    // s.data() turns its answer back into an index of s.
    if (g_structure)
      if (const char* e = g_structure->endOf(s.data() + i)) return static_cast<size_t>(e - s.data());
    // Counts both bracket kinds together, which is enough for valid JSON. Strings are jumped over
    // whole, so in [1,"]"] the quoted bracket does not close the list.
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        i = stringEnd(s, i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}
}  // namespace detail
using detail::skipSpace;
using detail::stringEnd;
using detail::valueEnd;

std::string_view trim(std::string_view s) {
  size_t a = skipSpace(s, 0);
  size_t b = s.size();
  while (b > a && isSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

Kind kind(std::string_view raw) {
  raw = trim(raw);
  // The first character decides; empty text counts as null, and whatever is not listed, such as a
  // minus or a digit, as a number.
  switch (raw.empty() ? 'n' : raw[0]) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Object: return "Objekt";
    case Kind::Array: return "Liste";
    case Kind::String: return "Text";
    case Kind::Number: return "Zahl";
    case Kind::Bool: return "Wahrheitswert";
    case Kind::Null: return "null";
  }
  return "?";
}

std::vector<Member> members(std::string_view obj) {
  std::vector<Member> out;
  forEachMember(obj, [&](std::string_view key, std::string_view value) {
    // The key is copied because forEachMember may hand out a view of a buffer it reuses. The value
    // remains a view, so the object's text must outlive the list. Duplicate names are all kept, in
    // text order.
    out.push_back({std::string(key), value});
    return true;
  });
  return out;
}

std::string decodeString(std::string_view raw) {
  raw = trim(raw);
  // Without a backslash there is nothing to decode, so "ab" in its quotes simply loses both ends.
  // raw must be a string token, as the two characters cut off are not checked.
  if (raw.size() >= 2 && raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  return nlohmann::json::parse(raw).get<std::string>();
}
}  // namespace jsonin
