/*
 * Validates Swiss UID numbers and prints them as VAT numbers, stripping the VAT words first and
 * falling back to the stored text when the number does not pass.
 */
#include "store/uid.h"

#include <array>
#include <cctype>

#include "store/format.h"

namespace {
// The text without the VAT words before or after the number.
std::string withoutVatWords(std::string_view text) {
  std::string s = fmtx::trimText(text);
  // Repeats until a pass strips nothing, so words at both ends go, as in "MWST CHE-123.456.788
  // VAT"; each hit shortens the text, which ends the loop.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view w : {"MWST", "TVA", "IVA", "VAT"}) {
      std::string up = fmtx::upperASCII(s);
      if (up.ends_with(w)) {
        s = fmtx::trimText(std::string_view(s).substr(0, s.size() - w.size()));
        again = true;
      } else if (up.starts_with(w)) {
        s = fmtx::trimText(std::string_view(s).substr(w.size()));
        again = true;
      }
    }
  }
  return s;
}
}  // namespace

std::optional<std::string> normalUID(std::string_view text) {
  std::string s = withoutVatWords(text);
  if (s.size() < 3) return std::nullopt;
  if (fmtx::upperASCII(s.substr(0, 3)) != "CHE") return std::nullopt;
  std::string digits;
  for (char c : std::string_view(s).substr(3)) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    else if (c != '-' && c != '.' && c != ' ') return std::nullopt;
  }
  if (digits.size() != 9) return std::nullopt;
  // the ninth digit checks the first eight (modulus 11)
  static constexpr std::array<int, 8> weights{5, 4, 3, 2, 7, 6, 5, 4};
  int sum = 0;
  for (size_t i = 0; i < 8; ++i) sum += (digits[i] - '0') * weights[i];
  // For 123.456.788 the weighted sum is 168, 168 % 11 is 3, and 11 - 3 gives 8, the ninth digit.
  // Remainder 0 gives 11, which counts as 0; remainder 1 gives 10, which no single digit can
  // match.
  int check = 11 - sum % 11;
  if (check == 11) check = 0;
  if (check == 10 || check != digits[8] - '0') return std::nullopt;
  return "CHE-" + digits.substr(0, 3) + "." + digits.substr(3, 3) + "." + digits.substr(6, 3);
}

std::string vatNumberText(std::string_view stored, std::string_view word) {
  if (fmtx::trimText(stored).empty()) return "";
  if (auto uid = normalUID(stored)) return *uid + " " + std::string(word);
  std::string bare = withoutVatWords(stored);
  return bare.empty() ? "" : bare + " " + std::string(word);
}
