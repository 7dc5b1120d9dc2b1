#include "documents/qrbill.h"

#include <qrcodegen.hpp>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "store/format.h"
#include "store/money.h"

namespace documents {

bool isQRIBAN(std::string_view iban) {
  std::string c = fmtx::cleanIBAN(iban);
  if (c.size() < 9) return false;
  std::string iid = c.substr(4, 5);
  long n = 0;
  for (char ch : iid) {
    if (ch < '0' || ch > '9') break;
    n = n * 10 + (ch - '0');
  }
  return n >= 30000 && n <= 31999;
}

std::string qrrReference(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() > 26) digits = digits.substr(digits.size() - 26);
  digits.insert(0, 26 - digits.size(), '0');
  static const int table[10] = {0, 9, 4, 6, 8, 2, 7, 1, 3, 5};
  int carry = 0;
  for (char c : digits) carry = table[(carry + (c - '0')) % 10];
  return digits + static_cast<char>('0' + (10 - carry) % 10);
}

std::string cutCodePoints(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = std::max<size_t>(fmtx::utf8Len(c), 1);
    i += len;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string qrCharset(std::string_view text) {
  std::string in(text);
  utf8proc_uint8_t* composed = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(in.c_str()));
  std::string nfc = composed ? reinterpret_cast<char*>(composed) : in;
  std::free(composed);
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(nfc.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(nfc.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // broken UTF-8: one byte as "."
      out += '.';
      ++p;
      --left;
      continue;
    }
    bool allowed = (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0x17F) || (cp >= 0x218 && cp <= 0x21B) ||
                   cp == 0x20AC;
    if (allowed) out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    else out += '.';
    p += n;
    left -= n;
  }
  return out;
}

namespace {
// A field of the code: trimmed, limited to the bill's characters, cut to its limit.
std::string field(std::string_view v, size_t limit) { return cutCodePoints(qrCharset(fmtx::trimText(v)), limit); }

// The address with every field as the code carries it.
QRAddress coded(const QRAddress& a) {
  return {field(a.Name, 70), field(a.Street, 70), field(a.HouseNo, 16), field(a.Zip, 16), field(a.City, 35),
          a.Country.empty() ? "CH" : qrCharset(a.Country)};
}

void address(std::vector<std::string>& out, const QRAddress& a) {
  for (auto* v :
       {"S", a.Name.c_str(), a.Street.c_str(), a.HouseNo.c_str(), a.Zip.c_str(), a.City.c_str(), a.Country.c_str()})
    out.emplace_back(v);
}

std::string join(const std::vector<std::string>& l) {
  std::string out;
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += '\n';
    out += l[i];
  }
  return out;
}

bool fitsVersion25(const std::string& text) {
  try {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)}, qrcodegen::QrCode::Ecc::MEDIUM, 1, 25,
                                      -1, false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string lettersAndDigits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ISO 7064 MOD 97-10 of letters (A = 10 … Z = 35) and digits.
int mod97(std::string_view s) {
  int r = 0;
  for (char c : s) {
    int v = c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10;
    r = v >= 10 ? (r * 100 + v) % 97 : (r * 10 + v) % 97;
  }
  return r;
}
}  // namespace

const char* const kSenderIncomplete = "Für den QR-Zahlteil braucht es Name, PLZ und Ort des Absenders.";

std::string scorReference(std::string_view text) {
  std::string part = lettersAndDigits(text);
  if (part.empty()) return "";
  if (part.size() > 21) part = part.substr(part.size() - 21);
  int check = 98 - mod97(part + "RF00");
  char digits[3] = {static_cast<char>('0' + check / 10), static_cast<char>('0' + check % 10), 0};
  return "RF" + std::string(digits) + part;
}

bool scorValid(std::string_view reference) {
  if (reference.size() < 5 || reference.size() > 25 || !reference.starts_with("RF")) return false;
  for (char c : reference)
    if (!std::isdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c))) return false;
  if (!std::isdigit(static_cast<unsigned char>(reference[2])) ||
      !std::isdigit(static_cast<unsigned char>(reference[3])))
    return false;
  std::string moved = std::string(reference.substr(4)) + std::string(reference.substr(0, 4));
  return mod97(moved) == 1;
}

bool addressComplete(const QRAddress& a) {
  QRAddress c = coded(a);
  return !c.Name.empty() && !c.Zip.empty() && !c.City.empty();
}

std::string paymentPartProblem(const QRBill& b) {
  if (!addressComplete(b.Creditor)) return kSenderIncomplete;
  if (!std::isfinite(b.Amount) || b.Amount > kMaxQRAmount)
    return "Der Betrag ist höher als 999'999'999.99, was der QR-Zahlteil nicht erlaubt.";
  if (b.Amount < 0) return "Gutschrift: ein negativer Betrag wird nicht eingefordert.";
  return "";
}

namespace {
// The code's text of a bill whose fields are as the code carries them.
std::string codeText(const QRBill& c) {
  std::vector<std::string> l{"SPC", "0200", "1", fmtx::cleanIBAN(c.IBAN)};
  address(l, c.Creditor);
  for (int i = 0; i < 7; ++i) l.emplace_back();
  if (c.Amount > 0) {
    l.emplace_back(money::plain(money::rappen(c.Amount)));
  } else {
    l.emplace_back();
  }
  l.push_back(c.Currency.empty() ? "CHF" : c.Currency);
  if (c.Debtor) address(l, *c.Debtor);
  else
    for (int i = 0; i < 7; ++i) l.emplace_back();
  l.push_back(c.RefType.empty() ? "NON" : c.RefType);
  l.push_back(c.Reference);
  l.push_back(c.Message);
  l.push_back("EPD");
  if (!c.BillInfo.empty()) l.push_back(c.BillInfo);
  return join(l);
}
}  // namespace

bool shortenCarried(QRBill& c) {
  struct Cut {
    std::string* field;
    size_t keep;  // code points that stay at least
  };
  Cut cuts[] = {{&c.Message, 0},
                {c.Debtor ? &c.Debtor->Street : nullptr, 0},
                {c.Debtor ? &c.Debtor->Name : nullptr, 1},
                {&c.Creditor.Street, 0},
                {&c.Creditor.Name, 1}};
  for (auto [f, keep] : cuts)
    if (f && codePoints(*f) > keep) {
      *f = fmtx::trimText(cutCodePoints(*f, codePoints(*f) > keep + 5 ? codePoints(*f) - 5 : keep));
      return true;
    }
  return false;
}

QRBill carried(const QRBill& b) {
  QRBill c = b;
  c.Creditor = coded(b.Creditor);
  c.Debtor.reset();
  if (b.Debtor && addressComplete(*b.Debtor)) c.Debtor = coded(*b.Debtor);
  c.BillInfo = field(b.BillInfo, 140);
  c.Message = carriedMessage(b);
  c.Reference = qrCharset(b.Reference);
  // Long texts of two-byte characters can need a larger code than the standard allows
  while (!fitsVersion25(codeText(c)) && shortenCarried(c)) {
  }
  return c;
}

std::string Payload(const QRBill& b) { return codeText(carried(b)); }

std::string carriedMessage(const QRBill& b) {
  return field(b.Message, 140 - codePoints(field(b.BillInfo, 140)));
}

std::string fmtQRAmount(double v) {
  std::string s = fmtx::chf(v);
  for (auto& c : s)
    if (c == '\'') c = ' ';
  return s;
}

std::vector<std::string> lines(const QRAddress& a) {
  std::vector<std::string> out;
  if (!a.Name.empty()) out.push_back(a.Name);
  if (auto s = fmtx::trimText(a.Street + " " + a.HouseNo); !s.empty()) out.push_back(s);
  if (auto s = fmtx::trimText(a.Zip + " " + a.City); !s.empty()) out.push_back(s);
  return out;
}

std::string printedReference(const QRBill& b) {
  if (b.RefType == "SCOR") {
    std::string out;
    for (size_t i = 0; i < b.Reference.size(); i += 4) out += (i ? " " : "") + b.Reference.substr(i, 4);
    return out;
  }
  if (b.RefType != "QRR" || b.Reference.size() != 27) return b.Reference;
  std::string r = b.Reference;
  return r.substr(0, 2) + " " + r.substr(2, 5) + " " + r.substr(7, 5) + " " + r.substr(12, 5) + " " + r.substr(17, 5) +
         " " + r.substr(22, 5);
}
}  // namespace documents
