// Formatting of money, numbers, dates and IBANs for pages and documents. Pages, PDF and Word
// output all use these functions, so a value looks the same everywhere.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fmtx {
// Cent rounding: halves away from zero.
double roundCents(double v);

// 1234567.891 -> "1'234'567.89"; -5 -> "–5.00" (en dash, also when it rounds to 0.00); a value
// that is no number (infinite, NaN) -> "–". Never fails.
std::string chf(double v);
// 30 -> "30", 2.25 -> "2.25", 3.001 -> "3", -0.5 -> "-0.5"; no number -> "–".
std::string num(double v);
// A stored number as an input field shows it: the shortest text that parseNum reads back as
// exactly the same value, without exponent ("1.005", "0.3333", "2.125"); no number -> "".
std::string numInput(double v);

// The date display format from the setting date_format.
enum class DateFormat { DotLong, DotShort, DashShort, DashLong, Iso };
DateFormat dateFormat(std::string_view setting);
// Texts shorter than 10 characters, and texts whose first 10 are no date, come back unchanged.
std::string date(std::string_view text, DateFormat f);
// RFC 3339 or year-month-dayThh:mm:ss (taken as UTC) in local time as "dd.mm.yyyy, hh:mm";
// otherwise as date().
std::string datetime(std::string_view text, DateFormat f);
// "year-month-day" plus n days; the text unchanged when it is no such date.
std::string addDays(std::string_view text, int n);
// Days from one "year-month-day" to another; none when either is no such date.
std::optional<int> daysBetween(std::string_view from, std::string_view to);
// True when the text is a valid year-month-day date.
bool isDate(std::string_view text);

std::string maskIBAN(std::string_view iban);
// White space (also Unicode white space) removed, upper case.
std::string cleanIBAN(std::string_view iban);
// Cleaned, in groups of four: "CH44 3199 9123 0008 8901 2".
std::string fmtIBAN(std::string_view iban);
// ISO 13616 check digits (mod 97) of a cleaned IBAN.
bool ibanChecksumOK(std::string_view cleaned);

// Query escaping: blank as "+", bytes other than letters, digits and - _ . ~ as %XX.
std::string urlq(std::string_view s);
// Percent-escaping of every byte except letters, digits and - . _ ~ with lower-case hex digits.
std::string pathEscape(std::string_view s);

// A number as a user types it: "1'250.50", "1.250,50", "1,250.50", "1250,5", "12,5", "-3",
// "1e3", "50.–" and "50.-" (whole francs). Apostrophes, ’ and blanks group thousands anywhere; with both a point and a comma the
// last one is the decimal mark and the other groups thousands (groups of three digits); several
// points alone group thousands too ("1.250.000"). Empty text is 0; none when the text is not
// empty and not such a number (or beyond the range of double).
std::optional<double> readNum(std::string_view s);
// The message for a typed number that readNum refuses: "<what>: «<typed>» ist keine gültige
// Zahl." (what names the field, and the row where there are rows).
std::string notANumberText(std::string_view what, std::string_view typed);
// The same with 0 for unreadable text, for stored settings and outside data.
double parseNum(std::string_view s);

// A whole number from a number a form or server sent: truncated toward zero; 0 when it is no
// number or lies beyond what 64 bits hold.
int64_t wholeNumber(double v);
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view s);

// Length of the UTF-8 sequence a lead byte starts (1–4); 0 for a byte that starts none.
size_t utf8Len(unsigned char lead);

// White space trimmed at both ends.
std::string trimText(std::string_view s);
// The first `max` characters of a UTF-8 text (never a character cut in two).
std::string firstChars(std::string_view s, size_t max);
// Its number of characters.
size_t charCount(std::string_view s);
// ASCII letters in upper case.
std::string upperASCII(std::string_view s);
// Lower case for sorting and searching: ASCII and the Latin-1 letters (À–Þ) of UTF-8 texts.
std::string lowerText(std::string_view s);

// A raw JSON value as a template shows a map entry: null/absent/false/0 -> "", true -> "ja",
// text -> itself, number -> num(), else its JSON text.
std::string getText(std::string_view rawJson);
}  // namespace fmtx
