// The Swiss QR bill: its data record, the QR reference and the text of the QR code.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/countries.h"

namespace documents {

struct QRAddress {
  std::string Name, Street, HouseNo, Zip, City, Country;
};

struct QRBill {
  std::string IBAN;
  QRAddress Creditor;
  std::optional<QRAddress> Debtor;
  double Amount = 0;  // 0 or less: no amount given
  std::string Currency = "CHF";
  std::string RefType = "NON";  // "QRR" (QR-IBAN), "SCOR" (ISO 11649 creditor reference) or "NON"
  std::string Reference;
  std::string Message;
  // structured billing information for the payer's software ("//S1/10/…"); with the message at
  // most 140 characters, the message is shortened first
  std::string BillInfo;
};

// True for a Swiss QR-IBAN (QR-IID 30000–31999).
bool isQRIBAN(std::string_view iban);
// 26 digits of the input (last 26, zero-padded on the left) plus the modulo-10 check digit.
std::string qrrReference(std::string_view text);
// ISO 11649 creditor reference: "RF", two check digits and the letters and digits of the text
// (upper case, the last 21 when longer); empty when the text has none.
std::string scorReference(std::string_view text);
// True when the reference is a well-formed ISO 11649 reference with correct check digits.
bool scorValid(std::string_view reference);
// True for a structured address the bill's rules accept: name, postal code and town given.
bool addressComplete(const QRAddress& a);
// Highest amount the bill can carry.
constexpr double kMaxQRAmount = 999999999.99;
// Why the bill cannot be printed as a payment part, or "" when it can: a creditor without name,
// postal code or town, a negative amount (a credit note invites no payment), an amount above
// the standard's limit.
std::string paymentPartProblem(const QRBill& b);
// The message for a creditor without name, postal code or town.
extern const char* const kSenderIncomplete;
// The QR code content: 31 lines joined with line feeds. An incomplete debtor is left out; when
// the code would need a version above 25, the free fields are shortened (message first, then the
// debtor's, then the creditor's street and name); reference, amount and account stay whole.
std::string Payload(const QRBill& b);
// The bill with every field as the code carries it: addresses trimmed, in the bill's characters and cut to
// their limits (an incomplete debtor left out), the message beside the billing information, the free fields
// shortened as `Payload` says. What the payment part prints is this; `Payload` of it is the same code.
QRBill carried(const QRBill& b);
// Shortens a carried bill's free fields by a few characters, in `Payload`'s order; false when nothing is
// left to shorten.
bool shortenCarried(QRBill& c);
// The message as the code carries it beside the billing information (both within 140
// characters, the message shortened first); the payment part prints the same.
std::string carriedMessage(const QRBill& b);
// The amount as printed on the bill: "1 234.50".
std::string fmtQRAmount(double v);
// Printed address lines: name; street and house number; zip and city (never the country).
std::vector<std::string> lines(const QRAddress& a);
// The reference as printed: a 27-digit QR reference in groups 2+5×5, a creditor reference in
// groups of four, else as stored.
std::string printedReference(const QRBill& b);
// Text for the QR code: composed (NFC), characters outside the bill's character set as ".".
std::string qrCharset(std::string_view text);
// The first n code points of a UTF-8 text.
std::string cutCodePoints(std::string_view text, size_t n);
}  // namespace documents
