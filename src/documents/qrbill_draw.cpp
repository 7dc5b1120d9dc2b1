#include "documents/qrbill_draw.h"

#include <qrcodegen.hpp>

#include <algorithm>
#include <sstream>

#include "documents/words.h"
#include "store/format.h"

namespace documents {

namespace {
constexpr double kLine = 0.3528;  // mm per point of font size

// A section of one column of the bill: a heading and its lines, or a heading over a blank field for the
// payer to fill in.
struct Block {
  std::string heading;
  std::vector<std::string> lines;
  bool blank = false;
};

// A column's font sizes and its room.
struct Column {
  double x, top, bottom, width;
  double head, value;     // font sizes
  double minBlank, maxBlank;  // a blank field's height
  double headHeight() const { return head * kLine + 0.8; }
  double lineHeight() const { return value * kLine + 0.6; }
  double height(const std::vector<Block>& blocks) const {
    double h = 0;
    for (auto& b : blocks)
      h += b.blank ? head * kLine + 1.8 + minBlank : headHeight() + static_cast<double>(b.lines.size()) * lineHeight();
    return h;
  }
  // The gap between sections that lets the blocks fit (between 1 and 3 mm), or a negative number when they
  // do not fit even 1 mm apart.
  double gap(const std::vector<Block>& blocks) const {
    double gaps = blocks.size() > 1 ? static_cast<double>(blocks.size() - 1) : 1;
    double room = bottom - top - height(blocks);
    // the last line's letters reach below its baseline
    if (!blocks.empty() && !blocks.back().blank) room -= 0.21 * value * kLine - 0.6;
    if (room < gaps * 1.0 - 1e-9) return -1;
    return std::clamp(room / gaps, 1.0, 3.0);
  }
  void draw(PdfWriter& pdf, const std::vector<Block>& blocks, double between) const {
    double y = top;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i) y += between;
      pdf.setFont("B", head);
      y += head * kLine;
      pdf.text(x, y, blocks[i].heading);
      if (blocks[i].blank) {
        corners(pdf, x, y + 1.8, width, std::clamp(bottom - y - 1.8, minBlank, maxBlank));
        continue;
      }
      y += 0.8;
      pdf.setFont("", value);
      for (auto& l : blocks[i].lines) {
        y += value * kLine;
        pdf.text(x, y, l);
        y += 0.6;
      }
    }
  }
};

// The text cut so that it and "…" fit the width.
std::string withEllipsis(PdfWriter& pdf, std::string text, double width) {
  while (!text.empty() && pdf.textWidth(text + "…") > width) {
    size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text.erase(at);
  }
  return fmtx::trimText(text) + "…";
}

// An address's lines wrapped at the width, each of its lines kept to at most `most` printed lines (the last
// of them ending in "…" when cut).
std::vector<std::string> addressLines(PdfWriter& pdf, const QRAddress& a, double size, double width, size_t most) {
  std::vector<std::string> out;
  for (auto& l : lines(a)) {
    auto wrapped = wrapText(pdf, l, size, width);
    if (wrapped.size() > most) {
      std::string rest;
      for (size_t i = most - 1; i < wrapped.size(); ++i) rest += (rest.empty() ? "" : " ") + wrapped[i];
      wrapped.resize(most - 1);
      pdf.setFont("", size);
      wrapped.push_back(withEllipsis(pdf, rest, width));
    }
    for (auto& w : wrapped) out.push_back(w);
  }
  return out;
}

constexpr size_t kWhole = 1000;  // lines: as many as the text needs

// The payment part's information column at its font sizes (values 10, 9 or 8 pt; headings 2 pt smaller).
std::vector<Block> paymentBlocks(PdfWriter& pdf, const QRBill& c, double value, std::string_view lang) {
  auto word = [&](Word w) { return std::string(documents::word(lang, w)); };
  std::vector<Block> blocks;
  Block account{word(Word::AccountPayableTo), {fmtx::fmtIBAN(c.IBAN)}};
  for (auto& l : addressLines(pdf, c.Creditor, value, 87, kWhole)) account.lines.push_back(l);
  blocks.push_back(account);
  if (c.RefType != "NON" && !c.Reference.empty()) blocks.push_back({word(Word::Reference), {printedReference(c)}});
  if (!c.Message.empty() || !c.BillInfo.empty()) {
    Block info{word(Word::AdditionalInformation), {}};
    for (const std::string& text : {c.Message, c.BillInfo})
      for (auto& w : wrapText(pdf, text, value, 87)) info.lines.push_back(w);
    blocks.push_back(info);
  }
  if (c.Debtor) blocks.push_back({word(Word::PayableBy), addressLines(pdf, *c.Debtor, value, 87, kWhole)});
  else blocks.push_back({word(Word::PayableByNameAddress), {}, true});
  return blocks;
}

Column paymentColumn(double value) { return {118, 197, 282, 87, value - 2, value, 10, 25}; }

// The largest of the guidelines' sizes at which the payment part's information fits, or 0.
double paymentSize(PdfWriter& pdf, const QRBill& c, std::string_view lang) {
  for (double value : {10.0, 9.0, 8.0})
    if (paymentColumn(value).gap(paymentBlocks(pdf, c, value, lang)) > 0) return value;
  return 0;
}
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

  // what the code holds is what is printed; when even the smallest size leaves the payment part's texts too
  // long for their section, the free fields are shortened in the code too
  QRBill c = carried(b);
  double size = paymentSize(pdf, c, lang);
  while (size == 0 && shortenCarried(c)) size = paymentSize(pdf, c, lang);
  std::string amount = c.Amount > 0 ? fmtQRAmount(c.Amount) : "";

  // receipt: values at 8 pt, headings at 6 pt; where the addresses leave too little room, the gaps between its
  // sections shrink, then the payer's lines, then the creditor's, are shortened with "…"
  pdf.setFont("B", 11);
  pdf.text(5, 197 + 3.8808, word(Word::Receipt));
  const Column receipt{5, 197 + 7 + 3.8808, 256.5, 52, 6, 8, 10, 20};
  std::vector<Block> rBlocks;
  double rGap = -1;
  for (auto [creditorMost, debtorMost] : {std::pair{kWhole, kWhole}, {kWhole, 2}, {2, 2}, {2, 1}, {1, 1}}) {
    rBlocks.clear();
    Block account{word(Word::AccountPayableTo), {fmtx::fmtIBAN(c.IBAN)}};
    for (auto& l : addressLines(pdf, c.Creditor, 8, 52, creditorMost)) account.lines.push_back(l);
    rBlocks.push_back(account);
    if (c.RefType != "NON" && !c.Reference.empty()) rBlocks.push_back({word(Word::Reference), {printedReference(c)}});
    if (c.Debtor) rBlocks.push_back({word(Word::PayableBy), addressLines(pdf, *c.Debtor, 8, 52, debtorMost)});
    else rBlocks.push_back({word(Word::PayableByNameAddress), {}, true});
    rGap = receipt.gap(rBlocks);
    if (rGap > 0) break;
  }
  receipt.draw(pdf, rBlocks, std::max(rGap, 1.0));
  pdf.setFont("B", 6);
  pdf.text(5, 260, word(Word::Currency));
  pdf.text(17, 260, word(Word::Amount));
  pdf.setFont("", 8);
  pdf.text(5, 264, "CHF");
  // the blank amount field keeps the receipt's 5 mm margin to the cut line
  if (!amount.empty()) pdf.text(17, 264, amount);
  else corners(pdf, 57 - 30, 258, 30, 10);
  pdf.setFont("B", 6);
  // at the top of the acceptance point's section, below the amount's
  pdf.textRight(57, 274 + 6 * kLine + 0.5, word(Word::AcceptancePoint));

  // payment part
  pdf.setFont("B", 11);
  pdf.text(67, 197 + 3.8808, word(Word::PaymentPart));
  auto modules = qrModules(Payload(c));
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

  // the information column at the largest size at which it fits (a long name wraps rather than running past
  // the page's edge)
  size = std::max(size, 8.0);
  Column info = paymentColumn(size);
  auto blocks = paymentBlocks(pdf, c, size, lang);
  info.draw(pdf, blocks, std::max(info.gap(blocks), 1.0));
  return {};
}
}  // namespace documents
