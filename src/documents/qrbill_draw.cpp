#include "documents/qrbill_draw.h"

#include <qrcodegen.hpp>

#include <algorithm>
#include <sstream>

#include "documents/words.h"
#include "store/format.h"

namespace documents {

namespace {
constexpr double kLine = 0.3528;  // mm per point of font size

// A running position in one column of the bill.
struct Column {
  PdfWriter& pdf;
  double x, y;
  double head, value;  // font sizes
  void heading(const std::string& t) {
    pdf.setFont("B", head);
    y += head * kLine;
    pdf.text(x, y, t);
    y += 0.8;
  }
  void line(const std::string& t) {
    pdf.setFont("", value);
    y += value * kLine;
    pdf.text(x, y, t);
    y += 0.6;
  }
};
}  // namespace

Result<std::vector<std::vector<bool>>> qrModules(const std::string& text) {
  try {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    std::vector<qrcodegen::QrSegment> segs{qrcodegen::QrSegment::makeBytes(bytes)};
    auto qr = qrcodegen::QrCode::encodeSegments(segs, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    std::vector<std::vector<bool>> m(qr.getSize(), std::vector<bool>(qr.getSize()));
    for (int i = 0; i < qr.getSize(); ++i)
      for (int j = 0; j < qr.getSize(); ++j) m[i][j] = qr.getModule(j, i);
    return m;
  } catch (const std::exception& e) {
    return fail(std::string("QR-Code kann nicht erstellt werden: ") + e.what());
  }
}

std::vector<std::string> wrapText(PdfWriter& pdf, const std::string& text, double sizePt, double width) {
  pdf.setFont("", sizePt);
  std::vector<std::string> out;
  std::istringstream words(text);
  std::string word, current;
  while (words >> word) {
    // a word wider than the line (the billing information has no blanks) is cut between characters
    while (pdf.textWidth(word) > width) {
      if (!current.empty()) {
        out.push_back(current);
        current.clear();
      }
      auto charLen = [&](size_t at) {
        return std::max<size_t>(fmtx::utf8Len(static_cast<unsigned char>(word[at])), 1);
      };
      size_t cut = 0;
      while (cut < word.size() && pdf.textWidth(word.substr(0, cut + charLen(cut))) <= width) cut += charLen(cut);
      cut = std::max(cut, charLen(0));  // at least one character a line
      out.push_back(word.substr(0, cut));
      word.erase(0, cut);
    }
    if (word.empty()) continue;
    std::string candidate = fmtx::trimText(current + " " + word);
    if (pdf.textWidth(candidate) > width && !current.empty()) {
      out.push_back(current);
      current = word;
    } else {
      current = candidate;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

void corners(PdfWriter& pdf, double x, double y, double w, double h) {
  pdf.traceField(x, y, w, h);
  pdf.setLineWidth(0.3);
  pdf.line(x, y, x + 3, y);
  pdf.line(x, y, x, y + 3);
  pdf.line(x + w - 3, y, x + w, y);
  pdf.line(x + w, y, x + w, y + 3);
  pdf.line(x, y + h, x + 3, y + h);
  pdf.line(x, y + h - 3, x, y + h);
  pdf.line(x + w - 3, y + h, x + w, y + h);
  pdf.line(x + w, y + h - 3, x + w, y + h);
  pdf.setLineWidth(0.2);
}

void drawScissors(PdfWriter& pdf, bool vertical, double x, double y) {
  pdf.setFillColor(255, 255, 255);
  pdf.setLineWidth(0.25);
  if (!vertical) {
    pdf.fillRect(x - 2.6, y - 1.6, 5.2, 3.2);
    pdf.line(x + 2.2, y - 1.2, x - 1.4, y + 0.9);
    pdf.line(x + 2.2, y + 1.2, x - 1.4, y - 0.9);
    pdf.circle(x - 2.1, y - 1.1, 0.7);
    pdf.circle(x - 2.1, y + 1.1, 0.7);
  } else {
    pdf.fillRect(x - 1.6, y - 2.6, 3.2, 5.2);
    pdf.line(x - 1.2, y - 2.2, x + 0.9, y + 1.4);
    pdf.line(x + 1.2, y - 2.2, x - 0.9, y + 1.4);
    pdf.circle(x - 1.1, y + 2.1, 0.7);
    pdf.circle(x + 1.1, y + 2.1, 0.7);
  }
  pdf.setLineWidth(0.2);
}

Status drawQRBill(PdfWriter& pdf, const QRBill& b, std::string_view lang) {
  using documents::Word;
  auto word = [&](Word w) { return std::string(documents::word(lang, w)); };
  pdf.setDrawColor(0, 0, 0);
  pdf.setTextColor(0, 0, 0);
  pdf.setLineWidth(0.2);

  // separation lines and scissors
  pdf.setDash(1.2, 1.2, 0);
  pdf.line(0, 192, 210, 192);
  pdf.line(62, 192, 62, 297);
  pdf.clearDash();
  drawScissors(pdf, false, 6, 192);
  drawScissors(pdf, true, 62, 198);
  pdf.setFont("", 6);
  const std::string cut = word(Word::SeparateBeforePaying);
  pdf.text(105 - pdf.textWidth(cut) / 2, 190.5, cut);

  bool withRef = b.RefType != "NON" && !b.Reference.empty();
  std::string amount = b.Amount > 0 ? fmtQRAmount(b.Amount) : "";

  // receipt: the information section ends above the amount section's headings; where the
  // texts leave too little room, the gaps between its sections shrink, then the blank payer field
  std::vector<std::string> creditor, debtor;
  for (auto& l : lines(b.Creditor))
    for (auto& w : wrapText(pdf, l, 8, 52)) creditor.push_back(w);
  if (b.Debtor)
    for (auto& l : lines(*b.Debtor))
      for (auto& w : wrapText(pdf, l, 8, 52)) debtor.push_back(w);
  const double rTop = 197 + 10.8808, rEnd = 256.5, rHead = 6 * kLine + 0.8, rValue = 8 * kLine + 0.6;
  double rBlank = 6 * kLine + 1.8 + 20;
  double rNeeded = rHead + static_cast<double>(1 + creditor.size()) * rValue + (withRef ? rHead + rValue : 0) +
                   (b.Debtor ? rHead + static_cast<double>(debtor.size()) * rValue : rBlank);
  double rGap = std::clamp((rEnd - rTop - rNeeded) / (withRef ? 2 : 1), 1.0, 3.0);

  pdf.setFont("B", 11);
  pdf.text(5, 197 + 3.8808, word(Word::Receipt));
  Column r{pdf, 5, rTop, 6, 8};
  r.heading(word(Word::AccountPayableTo));
  r.line(fmtx::fmtIBAN(b.IBAN));
  for (auto& l : creditor) r.line(l);
  r.y += rGap;
  if (withRef) {
    r.heading(word(Word::Reference));
    r.line(printedReference(b));
    r.y += rGap;
  }
  if (b.Debtor) {
    r.heading(word(Word::PayableBy));
    for (auto& l : debtor) r.line(l);
  } else {
    pdf.setFont("B", 6);
    double base = r.y + 6 * kLine;
    pdf.text(5, base, word(Word::PayableByNameAddress));
    corners(pdf, 5, base + 1.8, 52, std::clamp(rEnd - base - 1.8, 10.0, 20.0));
  }
  pdf.setFont("B", 6);
  pdf.text(5, 260, word(Word::Currency));
  pdf.text(17, 260, word(Word::Amount));
  pdf.setFont("", 8);
  pdf.text(5, 264, "CHF");
  // the blank amount field keeps the receipt's 5 mm margin to the cut line
  if (!amount.empty()) pdf.text(17, 264, amount);
  else corners(pdf, 57 - 30, 258, 30, 10);
  pdf.setFont("B", 6);
  pdf.textRight(57, 274, word(Word::AcceptancePoint));

  // payment part
  pdf.setFont("B", 11);
  pdf.text(67, 197 + 3.8808, word(Word::PaymentPart));
  auto modules = qrModules(Payload(b));
  if (!modules) return std::unexpected(modules.error());
  double n = static_cast<double>(modules->size());
  double s = 46 / n;
  pdf.setFillColor(0, 0, 0);
  for (size_t i = 0; i < modules->size(); ++i)
    for (size_t j = 0; j < modules->size(); ++j)
      if ((*modules)[i][j]) pdf.fillRect(67 + j * s, 209 + i * s, s + 0.01, s + 0.01);
  pdf.setFillColor(255, 255, 255);
  pdf.fillRect(86.5, 228.5, 7, 7);
  pdf.setFillColor(0, 0, 0);
  pdf.fillRect(86.9, 228.9, 6.2, 6.2);
  pdf.setFillColor(255, 255, 255);
  pdf.fillRect(89.4, 230.05, 1.2, 3.9);
  pdf.fillRect(88.05, 231.4, 3.9, 1.2);

  pdf.setFont("B", 8);
  pdf.text(67, 260, word(Word::Currency));
  pdf.text(81, 260, word(Word::Amount));
  pdf.setFont("", 10);
  pdf.text(67, 265, "CHF");
  // the blank amount field stays inside the amount section, clear of "CHF" and of the
  // information column that begins at 118
  if (!amount.empty()) pdf.text(81, 265, amount);
  else corners(pdf, 117 - 40, 261.5, 40, 15);

  Column p{pdf, 118, 197, 8, 10};
  p.heading(word(Word::AccountPayableTo));
  p.line(fmtx::fmtIBAN(b.IBAN));
  // a long name is wrapped like the payer's lines rather than run past the page's edge
  for (auto& l : lines(b.Creditor))
    for (auto& w : wrapText(pdf, l, 10, 87)) p.line(w);
  p.y += 3;
  if (withRef) {
    p.heading(word(Word::Reference));
    p.line(printedReference(b));
    p.y += 3;
  }
  if (!b.Message.empty() || !b.BillInfo.empty()) {
    p.heading(word(Word::AdditionalInformation));
    for (const std::string& text : {carriedMessage(b), b.BillInfo})
      for (auto& w : wrapText(pdf, text, 10, 85)) p.line(w);
    p.y += 3;
  }
  if (b.Debtor) {
    p.heading(word(Word::PayableBy));
    for (auto& l : lines(*b.Debtor))
      for (auto& w : wrapText(pdf, l, 10, 87)) p.line(w);
  } else {
    pdf.setFont("B", 8);
    double base = p.y + 8 * kLine;
    pdf.text(118, base, word(Word::PayableByNameAddress));
    corners(pdf, 118, base + 1.8, 65, std::clamp(292 - base - 1.8, 10.0, 25.0));
  }
  return {};
}
}  // namespace documents
