// IBANs: cleaned, grouped, masked, checked.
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

std::string maskIBAN(std::string_view iban) {
  std::string s;
  for (char c : iban)
    if (c != ' ') s += c;
  // CH4431999123000889012 is shown as "CH44 •••• •••• 9012"; the middle is always two groups, so
  // the length stays hidden. Up to seven characters, the two ends would overlap, and only dots are
  // shown.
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
    // A space of several bytes is skipped as a whole; a leftover byte would end up in the result
    // and fail the checksum.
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
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
    ++i;
  }
  return out;
}

std::string fmtIBAN(std::string_view iban) {
  std::string c = cleanIBAN(iban);
  std::string out;
  for (size_t i = 0; i < c.size(); ++i) {
    // The blank goes before a new group, never at the end: 21 characters give five groups of four
    // and a single one.
    if (i > 0 && i % 4 == 0) out += ' ';
    out += c[i];
  }
  return out;
}

bool ibanChecksumOK(std::string_view s) {
  if (s.size() < 5) return false;
  // Needs cleaned text: the first four characters, country code and check digits, go to the end
  // before the division.
  std::string r = std::string(s.substr(4)) + std::string(s.substr(0, 4));
  int mod = 0;
  for (char c : r) {
    // The remainder stays below 97, so the largest step is 96 * 100 + 35 = 9635 and an int is
    // enough.
    if (c >= '0' && c <= '9') mod = (mod * 10 + (c - '0')) % 97;
    else if (c >= 'A' && c <= 'Z') mod = (mod * 100 + (c - 'A' + 10)) % 97;
    else return false;
  }
  // Only the check digits are tested, not the length a country prescribes.
  return mod == 1;
}

}  // namespace fmtx
