// The Swiss QR bill: its data record, the QR reference and the text of the QR code.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct QRAddress {
  std::string Name, Street, HouseNo, Zip, City, Country;
};

struct QRBill {
  std::string IBAN;
  QRAddress Creditor;
  std::optional<QRAddress> Debtor;
  double Amount = 0;  // 0 or less: no amount given
  std::string Currency = "CHF";
  std::string RefType = "NON";  // "QRR" or "NON"
  std::string Reference;
  std::string Message;
};

// True for a Swiss QR-IBAN (QR-IID 30000–31999).
bool isQRIBAN(std::string_view iban);
// 26 digits of the input (last 26, zero-padded on the left) plus the modulo-10 check digit.
std::string qrrReference(std::string_view text);
// The QR code content: 31 lines joined with line feeds.
std::string Payload(const QRBill& b);
// The amount as printed on the bill: "1 234.50".
std::string fmtQRAmount(double v);
// Printed address lines: name; street and house number; zip and city (never the country).
std::vector<std::string> lines(const QRAddress& a);
// The reference as printed: a 27-digit QR reference in groups 2+5×5, else as stored.
std::string printedReference(const QRBill& b);
// Text for the QR code: composed (NFC), characters outside the bill's character set as ".".
std::string qrCharset(std::string_view text);
// The first n code points of a UTF-8 text.
std::string cutCodePoints(std::string_view text, size_t n);
