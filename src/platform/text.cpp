/*
 * Works on single bytes, so letters outside ASCII are compared and copied exactly as they are.
 * formFields splits the text first and then has urlDecode decode each name and value.
 * jsonNestedAtMost only counts brackets outside strings and does not check that the text is valid
 * JSON.
 */
#include "platform/text.h"

#include <algorithm>

namespace textx {
namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool sameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool lessAscii(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

std::string urlDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within the text: "%41" becomes "A", while a trailing "%4" is copied as
    // it stands.
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

bool formFields(std::string_view text, const std::function<void(std::string, std::string)>& add, size_t maxFields) {
  size_t n = 0;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Empty parts, as in "a=1&&b=2", are skipped before they count towards maxFields.
    if (part.empty()) continue;
    if (++n > maxFields) return false;
    // Splitting before decoding keeps an escaped & or = inside its value; only the first =
    // divides, so "a=b=c" gives a the value "b=c".
    auto eq = part.find('=');
    if (eq == std::string_view::npos) add(urlDecode(part, true), "");
    else add(urlDecode(part.substr(0, eq), true), urlDecode(part.substr(eq + 1), true));
  }
  return true;
}

bool jsonNestedAtMost(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so that an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}
}  // namespace textx
