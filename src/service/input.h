// Reading what clients send: JSON bodies, the QR form's fields, uploaded pictures. Everything
// that comes out is valid UTF-8 without NUL characters, as PostgreSQL stores only such text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace service {
// JSON with NUL characters taken out of every text and name; a discarded value when the body is
// not JSON or nested deeper than 16 levels (so that nothing recurses deeply later).
nlohmann::json readJson(const std::string& body);
// Surrounding white space removed, invalid UTF-8 replaced by U+FFFD, control characters other
// than line breaks and tabs dropped, cut to at most `max` bytes at a character boundary.
std::string cleanText(std::string_view s, size_t max);
// An identifier from a request's path (a report, file or QR identifier): valid UTF-8 without
// control characters or surrounding blanks, 1 to 200 bytes. Anything else names nothing.
bool pathId(std::string_view s);
// The text member of an object, cleaned; empty when missing or not a text.
std::string textOf(const nlohmann::json& j, const char* key, size_t max);
// "image/png", "image/jpeg" or "image/webp" by the first bytes; empty for anything else.
std::string imageType(const std::string& bytes);
// A calendar date as year-month-day between 2000 and 2100.
bool validDate(const std::string& s);
// A typed quantity: digits with one "." or "," (blanks around are fine); none for anything else.
std::optional<double> quantityOf(const std::string& s);
std::string html(std::string_view s);
// A phone login's name: 2 to 30 of a-z, 0-9, ".", "_", "-".
bool loginValid(const std::string& login);
// A PIN: 4 to 12 digits.
bool pinValid(const std::string& pin);
// A whole number above 0 from the program, never a text or a float read as one.
std::optional<int64_t> positiveId(const nlohmann::json& j, const char* key);
// A planned job as the phones get it: the members they show, each bounded; the employees it is
// for stay on the service (they choose who sees it). None when it has no valid id.
std::optional<nlohmann::json> phoneJob(const nlohmann::json& j);

// The QR form as typed, and what it stores.
struct QrForm {
  std::string datum, menge, name, firma, bemerkung;
  std::string formular;  // the id its page gave the form: sent twice, it is one use
};
struct QrUse {
  std::string usageDate, operatorName, company, note;
  double quantity = 0;
};
// The fields read from a posted form (cleaned and cut to their lengths).
QrForm qrFormOf(std::string datum, std::string menge, std::string name, std::string firma, std::string bemerkung);
// A problem of the typed form in German, or empty (and `use` filled) when it can be stored.
std::string qrFormProblem(const QrForm& f, QrUse& use);
}  // namespace service
