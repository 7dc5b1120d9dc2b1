#include "docs/qrbill.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "store/format.h"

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

void address(std::vector<std::string>& out, const QRAddress& a) {
  out.push_back("S");
  out.push_back(field(a.Name, 70));
  out.push_back(field(a.Street, 70));
  out.push_back(field(a.HouseNo, 16));
  out.push_back(field(a.Zip, 16));
  out.push_back(field(a.City, 35));
  out.push_back(a.Country.empty() ? "CH" : qrCharset(a.Country));
}
}  // namespace

std::string Payload(const QRBill& b) {
  std::vector<std::string> l{"SPC", "0200", "1", fmtx::cleanIBAN(b.IBAN)};
  address(l, b.Creditor);
  for (int i = 0; i < 7; ++i) l.emplace_back();
  if (b.Amount > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", b.Amount);
    l.emplace_back(buf);
  } else {
    l.emplace_back();
  }
  l.push_back(b.Currency.empty() ? "CHF" : b.Currency);
  if (b.Debtor) address(l, *b.Debtor);
  else
    for (int i = 0; i < 7; ++i) l.emplace_back();
  l.push_back(b.RefType.empty() ? "NON" : b.RefType);
  l.push_back(qrCharset(b.Reference));
  l.push_back(field(b.Message, 140));
  l.push_back("EPD");
  std::string out;
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += '\n';
    out += l[i];
  }
  return out;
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
  if (b.RefType != "QRR" || b.Reference.size() != 27) return b.Reference;
  std::string r = b.Reference;
  return r.substr(0, 2) + " " + r.substr(2, 5) + " " + r.substr(7, 5) + " " + r.substr(12, 5) + " " + r.substr(17, 5) +
         " " + r.substr(22, 5);
}
