#include "documents/doc_pdf.h"

#include <algorithm>

#include "documents/logos.h"
#include "documents/pdf_writer.h"
#include "documents/qrbill_draw.h"
#include "documents/words.h"
#include "platform/paths.h"
#include "store/format.h"

namespace documents {

namespace {
void grey(PdfWriter& pdf) { pdf.setTextColor(100, 100, 100); }
void black(PdfWriter& pdf) { pdf.setTextColor(0, 0, 0); }

// A text block across the page width that goes on on a new page where it reaches the bottom.
double flowText(PdfWriter& pdf, double y, double lineHeight, const std::string& text) {
  for (auto& line : pdf.splitLines(text, 170)) {
    if (y + lineHeight > 280) {
      pdf.addPage();
      y = 20;
    }
    y = pdf.multiCell(20, y, 170, lineHeight, line);
  }
  return y;
}

// The payment part at the foot of the page, on a page of its own where the text reaches too low.
Status placePaymentPart(PdfWriter& pdf, double y, const std::optional<QRBill>& bill, std::string_view lang) {
  if (!bill) return {};
  if (y > 184) pdf.addPage();
  return drawQRBill(pdf, *bill, lang);
}
}  // namespace

double drawLogo(PdfWriter& pdf, std::string_view bytes, std::string_view type, double x, double y, double h,
                bool rightAligned) {
  auto [pw, ph] = imgSize(bytes);
  if (pw == 0 || ph == 0) return 0;
  double w = pw * h / ph;
  pdf.image(bytes, type, rightAligned ? x - w : x, y, w, h);
  return w;
}

namespace {
// The columns of the positions table, in mm from the page's left edge; every cell stays inside
// its column: texts wrap, numbers and dates (which cannot wrap) shrink until they fit.
struct Column {
  double left, right;
  bool alignRight;
  double width() const { return right - left; }
};
constexpr Column kDateCol{21, 37, false}, kTextCol{39, 101, false}, kQtyCol{103, 117, true},
    kUnitCol{119, 143, false}, kRateCol{145, 164, true}, kAmountCol{166, 188, true};
constexpr double kRowLine = 4.2;

void place(PdfWriter& pdf, const Column& c, double baseline, std::string_view text) {
  if (c.alignRight) pdf.textRight(c.right, baseline, text);
  else pdf.text(c.left, baseline, text);
}

// One line in its column, in a smaller size where it would reach past it.
void fitText(PdfWriter& pdf, const Column& c, double baseline, const std::string& text, std::string_view style,
             double size) {
  pdf.setFont(style, size);
  while (size > 5 && pdf.textWidth(text) > c.width()) {
    size -= 0.5;
    pdf.setFont(style, size);
  }
  place(pdf, c, baseline, text);
}

std::vector<std::string> cellLines(PdfWriter& pdf, const Column& c, std::string_view text, std::string_view style,
                                   double size) {
  pdf.setFont(style, size);
  return pdf.splitLines(text, c.width());
}

// A text across the page width in the given font, wrapped; where the page goes on.
double wrappedLines(PdfWriter& pdf, double x, double y, double width, double lineHeight, std::string_view text,
                    std::string_view style, double size) {
  pdf.setFont(style, size);
  for (auto& line : pdf.splitLines(text, width)) {
    pdf.text(x, y, line);
    y += lineHeight;
  }
  return y;
}
}  // namespace

void drawTableHead(PdfWriter& pdf, double& y, std::string_view lang) {
  using documents::Word;
  const std::pair<const Column*, Word> heads[] = {{&kDateCol, Word::ColDate}, {&kTextCol, Word::ColText},
                                                  {&kQtyCol, Word::ColQty},   {&kUnitCol, Word::ColUnit},
                                                  {&kRateCol, Word::ColRate}, {&kAmountCol, Word::ColAmount}};
  std::vector<std::vector<std::string>> cells;
  size_t rows = 1;
  for (auto& [col, w] : heads) {
    cells.push_back(cellLines(pdf, *col, documents::word(lang, w), "B", 8));
    rows = std::max(rows, cells.back().size());
  }
  double height = 7 + static_cast<double>(rows - 1) * 3.4;
  pdf.setFillColor(233, 239, 230);
  pdf.fillRect(20, y, 170, height);
  pdf.setFont("B", 8);
  black(pdf);
  for (size_t i = 0; i < cells.size(); ++i)
    for (size_t k = 0; k < cells[i].size(); ++k) place(pdf, *heads[i].first, y + 4.6 + k * 3.4, cells[i][k]);
  y += height;
}

namespace {
// The title below the letterhead, wrapped where it is long, and the reference rows under it
// (label, value), the values in a column right of the longest label.
double drawTitleRows(PdfWriter& pdf, double y, const std::string& title,
                     const std::vector<std::pair<std::string, std::string>>& rows) {
  y = std::max(y + 14, 90.0);
  black(pdf);
  y = wrappedLines(pdf, 20, y, 170, 7, title, "B", 17);
  pdf.setFont("", 8.5);
  double labels = 0;
  for (auto& row : rows) labels = std::max(labels, pdf.textWidth(row.first));
  double valueX = std::max(55.0, 20 + labels + 4);
  for (auto& [label, value] : rows) {
    pdf.setFont("", 8.5);
    grey(pdf);
    pdf.text(20, y, label);
    black(pdf);
    y = wrappedLines(pdf, valueX, y, 190 - valueX, 4.3, value, "B", 8.5);
  }
  return y + 4;
}

// Logos, sender and contact lines, the rule under them and the recipient; where the page goes on.
double drawLetterhead(PdfWriter& pdf, const Doc& doc) {
  const Letterhead& head = doc.Head;
  const DocLogos& logos = doc.Logos;
  bool showCompany = logos.Company.has_value();
  bool showProgram = logos.Program;
  double h = logos.Height;
  std::string_view own = tarvolinLogo();

  double leftY = 24, rightY = 15;
  auto bigName = [&] {
    pdf.setFont("B", 15);
    black(pdf);
    pdf.text(20, 20, head.Name);
  };
  if (showCompany && logos.CompanyLeft) {
    drawLogo(pdf, logos.Company->bytes, logos.Company->type, 20, 10, h, false);
    leftY = h + 13;
    if (showProgram) {
      drawLogo(pdf, own, "png", 190, 11, 8, true);
      rightY = 23;
    }
  } else if (showCompany) {
    if (showProgram) {
      drawLogo(pdf, own, "png", 20, 11, 8, false);
      leftY = 23;
    } else {
      bigName();
      leftY = 24;
    }
    drawLogo(pdf, logos.Company->bytes, logos.Company->type, 190, 10, h, true);
    rightY = h + 13;
  } else if (showProgram) {
    drawLogo(pdf, own, "png", 20, 11, 8, false);
    leftY = 23;
  } else {
    bigName();
    leftY = 24;
  }

  // sender and contact lines
  pdf.setFont("", 8.5);
  grey(pdf);
  std::vector<std::string> left;
  if (showCompany || showProgram) {
    left.push_back(head.Name);
  } else if (!head.Owner.empty()) {
    left.push_back(head.Owner);
  }
  left.push_back(head.Street);
  left.push_back(head.Place);
  double lastLeft = leftY;
  for (auto& l : left) {
    if (l.empty()) continue;
    lastLeft += 3.6;
    pdf.text(20, lastLeft, l);
  }
  std::vector<std::string> right;
  if (!head.Phone.empty())
    right.push_back(std::string(documents::word(doc.Lang, documents::Word::Phone)) + " " + head.Phone);
  if (!head.Email.empty()) right.push_back(head.Email);
  if (!head.Website.empty()) right.push_back(head.Website);
  if (!doc.VatNo.empty()) right.push_back(doc.VatNo);
  double lastRight = std::max(rightY, 15.0);
  for (auto& l : right) {
    lastRight += 3.6;
    pdf.textRight(190, lastRight, l);
  }
  double y = std::max({lastLeft, lastRight}) + 4;
  y = std::max(y, 38.0);
  pdf.setDrawColor(47, 93, 58);
  pdf.setLineWidth(0.4);
  pdf.line(20, y, 190, y);

  // recipient
  pdf.setFont("", 10);
  black(pdf);
  double ry = std::max(y + 12, 52.0);
  // a long name wraps inside the address window (118 to 190 mm) instead of running off the page
  std::vector<std::string> shown;
  for (auto& line : doc.RecipientLines)
    for (auto& part : wrapText(pdf, line, 10, 72)) shown.push_back(part);
  for (size_t i = 0; i < shown.size(); ++i) pdf.text(118, ry + i * 4.6, shown[i]);
  y = shown.empty() ? ry : ry + (shown.size() - 1) * 4.6 + 4.6;
  return y;
}
// The small head of a document's second and later pages: its title and number, and "Seite 2
// von 3" counted within the document that starts on page `first`; drawn when the count is known.
void drawPageHeads(PdfWriter& pdf, int first, const std::string& title, std::string_view lang) {
  int last = pdf.pageCount();
  int pages = last - first + 1;
  for (int n = first + 1; n <= last; ++n) {
    pdf.toPage(n);
    grey(pdf);
    std::string page =
        documents::word(lang, documents::Word::PageOf, {std::to_string(n - first + 1), std::to_string(pages)});
    pdf.setFont("", 8);
    double pageW = pdf.textWidth(page);
    pdf.textRight(190, 12, page);
    fitText(pdf, Column{20, 190 - pageW - 6, false}, 12, title, "", 8);
    pdf.setDrawColor(200, 200, 200);
    pdf.setLineWidth(0.2);
    pdf.line(20, 14, 190, 14);
  }
  black(pdf);
}

// An invoice or offer from a new page on: letterhead, references, positions, totals, closing
// texts and the payment part.
// The document's head: letterhead, title with number, dates and customer number, the intro.
double drawHead(PdfWriter& pdf, const Doc& doc) {
  using documents::Word;
  const std::string& lang = doc.Lang;
  double y = drawLetterhead(pdf, doc);
  bool offer = doc.Kind == DocKind::Offer;
  std::vector<std::pair<std::string, std::string>> rows{
      {std::string(documents::word(lang, offer ? Word::OfferNumber : Word::InvoiceNumber)), doc.DocNumber},
      {std::string(documents::word(lang, offer ? Word::Date : Word::InvoiceDate)), fmtx::date(doc.DocDate, doc.Dates)}};
  if (!doc.Until.empty())
    rows.push_back(
        {std::string(documents::word(lang, offer ? Word::ValidUntil : Word::PayableUntil)), fmtx::date(doc.Until, doc.Dates)});
  if (!doc.CustomerNo.empty()) rows.push_back({std::string(documents::word(lang, Word::CustomerNo)), doc.CustomerNo});
  y = drawTitleRows(pdf, y, doc.DocTitle, rows);
  if (!doc.DocIntro.empty()) {
    pdf.setFont("", 9.5);
    black(pdf);
    y = flowText(pdf, y, 4.6, doc.DocIntro) + 3;
  }
  return y;
}

// The positions from `y` on; a table head never stands alone at the bottom of a page, and a
// new page repeats it. Returns where the table ends.
double drawPositions(PdfWriter& pdf, double y, const Doc& doc) {
  const std::string& lang = doc.Lang;
  if (y + 7 + 8 > 280) {
    pdf.addPage();
    y = 20;
  }
  drawTableHead(pdf, y, lang);
  for (auto& l : doc.Lines) {
    std::string_view style = l.Heading ? "B" : "";
    auto textLines = cellLines(pdf, kTextCol, l.Text, style, 8.5);
    bool figures = !l.Heading && (l.Qty != 0 || l.Rate != 0);
    auto unitLines = figures ? cellLines(pdf, kUnitCol, l.Unit, "", 8.5) : std::vector<std::string>{};
    size_t n = std::max<size_t>({textLines.size(), unitLines.size(), 1});
    double height = static_cast<double>(n) * kRowLine + 3.2 + (l.MinHint ? 3.4 : 0);
    if (y + height > 280) {
      pdf.addPage();
      y = 20;
      drawTableHead(pdf, y, lang);
    }
    black(pdf);
    double b = y + 4.6;
    fitText(pdf, kDateCol, b, fmtx::date(l.Date, doc.Dates), style, 8.5);
    pdf.setFont(style, 8.5);
    for (size_t i = 0; i < textLines.size(); ++i) place(pdf, kTextCol, b + i * kRowLine, textLines[i]);
    if (l.Heading) {
      y += height;
      continue;
    }
    if (figures) {
      fitText(pdf, kQtyCol, b, fmtx::num(l.Qty), "", 8.5);
      pdf.setFont("", 8.5);
      for (size_t i = 0; i < unitLines.size(); ++i) place(pdf, kUnitCol, b + i * kRowLine, unitLines[i]);
      fitText(pdf, kRateCol, b, fmtx::chf(l.Rate), "", 8.5);
    }
    fitText(pdf, kAmountCol, b, fmtx::chf(l.Amount), "", 8.5);
    if (l.MinHint) {
      grey(pdf);
      fitText(pdf, Column{kRateCol.left, kAmountCol.right, true}, b + (static_cast<double>(n) - 1) * kRowLine + 3.6,
              std::string(documents::word(lang, documents::Word::MinimumRent)), "I", 7);
    }
    y += height;
    pdf.setDrawColor(220, 220, 220);
    pdf.setLineWidth(0.2);
    pdf.line(20, y, 190, y);
  }
  return y;
}

// The sums under the positions, the total in bold below a line. Returns where they end.
double drawSums(PdfWriter& pdf, double y, const Doc& doc) {
  std::vector<TotalLine> sums = totalLines(doc.Sum, doc.Lang);
  y += 3;
  black(pdf);
  if (y + 8.0 * sums.size() + 12 > 280) {
    pdf.addPage();
    y = 20;
  }
  pdf.setFont("", 9);
  // a label ends 3 mm before its amount, also when a large amount reaches past the column
  auto labelEnd = [&](const std::string& amount) { return std::min(165.0, 188 - pdf.textWidth(amount) - 3); };
  for (auto& line : sums) {
    if (line.total) break;
    y += 5;
    pdf.textRight(labelEnd(line.amount), y, line.label);
    pdf.textRight(188, y, line.amount);
  }
  y += 2;
  pdf.setDrawColor(0, 0, 0);
  pdf.setLineWidth(0.3);
  pdf.line(115, y, 190, y);
  y += 6;
  pdf.setFont("B", 11);
  pdf.textRight(labelEnd(sums.back().amount), y, sums.back().label);
  pdf.textRight(188, y, sums.back().amount);
  return y + 9;
}

Status drawDocument(PdfWriter& pdf, const Doc& doc) {
  int first = pdf.pageCount() + 1;
  pdf.addPage();
  double y = drawHead(pdf, doc);
  y = drawPositions(pdf, y, doc);
  y = drawSums(pdf, y, doc);
  // closing texts
  pdf.setFont("", 9);
  for (const std::string* text : {&doc.DocNotes, &doc.Footer})
    if (!fmtx::trimText(*text).empty()) y = flowText(pdf, y, 4.4, *text) + 3;

  if (auto st = placePaymentPart(pdf, y, payableBill(doc), doc.Lang); !st) return st;
  drawPageHeads(pdf, first, doc.DocTitle + " " + doc.DocNumber, doc.Lang);
  if (!doc.Stamp.empty())
    for (int n = first; n <= pdf.pageCount(); ++n) {
      pdf.toPage(n);
      pdf.setTextColor(190, 0, 0);
      pdf.setFont("B", 16);
      pdf.textRight(190, 8, doc.Stamp);
    }
  black(pdf);
  return {};
}
}  // namespace

Result<std::string> renderDocPDF(const Doc& doc, std::vector<PdfWriter::Mark>* trace) {
  PdfWriter pdf;
  pdf.traceInto(trace);
  pdf.setInfo(doc.DocTitle + " " + doc.DocNumber, std::string("Tarvolin ") + kAppVersion);
  if (auto st = drawDocument(pdf, doc); !st) return std::unexpected(st.error());
  return pdf.output();
}

Result<std::string> renderDocsPDF(const std::vector<Doc>& docs, std::string_view title,
                                  std::vector<PdfWriter::Mark>* trace) {
  if (docs.empty()) return fail("Keine Dokumente gewählt.");
  PdfWriter pdf;
  pdf.traceInto(trace);
  pdf.setInfo(title, std::string("Tarvolin ") + kAppVersion);
  for (const Doc& doc : docs)
    if (auto st = drawDocument(pdf, doc); !st) return std::unexpected(st.error());
  return pdf.output();
}

Result<std::string> renderReminderPDF(const ReminderLetter& r, std::vector<PdfWriter::Mark>* trace) {
  using documents::Word;
  const Doc& doc = r.doc;
  const fmtx::DateFormat df = doc.Dates;
  const std::string& lang = doc.Lang;
  auto word = [&](Word w) { return std::string(documents::word(lang, w)); };
  PdfWriter pdf;
  pdf.traceInto(trace);
  pdf.setInfo(r.title + " " + doc.DocNumber, std::string("Tarvolin ") + kAppVersion);
  pdf.addPage();
  double y = drawLetterhead(pdf, doc);
  std::vector<std::pair<std::string, std::string>> rows{{word(Word::Date), fmtx::date(r.date, df)},
                                                        {word(Word::InvoiceNumber), doc.DocNumber},
                                                        {word(Word::InvoiceDate), fmtx::date(doc.DocDate, df)},
                                                        {word(Word::PayableUntil), fmtx::date(r.due, df)}};
  if (!doc.CustomerNo.empty()) rows.push_back({word(Word::CustomerNo), doc.CustomerNo});
  y = drawTitleRows(pdf, y, r.title, rows);
  pdf.setFont("", 9.5);
  black(pdf);
  y = flowText(pdf, y, 4.6, r.text) + 5;

  // the account of the invoice: its total, what came in, what is still open
  auto row = [&](const std::string& label, const std::string& value, bool bold) {
    pdf.setFont(bold ? "B" : "", bold ? 10.5 : 9);
    pdf.text(22, y, label);
    pdf.textRight(188, y, value);
    y += bold ? 6.5 : 5;
  };
  row(documents::word(lang, Word::InvoiceOf, {doc.DocNumber, fmtx::date(doc.DocDate, df)}), fmtx::chf(r.invoiceTotal),
      false);
  for (auto& [date, amount] : r.payments)
    row(documents::word(lang, Word::PaymentOf, {fmtx::date(date, df)}), "– " + fmtx::chf(amount), false);
  if (!r.payments.empty()) row(word(Word::OpenAmount), fmtx::chf(r.open), false);
  if (r.fees > 0) row(r.feeLabel, fmtx::chf(r.fees), false);
  pdf.setDrawColor(0, 0, 0);
  pdf.setLineWidth(0.3);
  pdf.line(115, y - 3, 190, y - 3);
  y += 2;
  row(word(Word::ToPay), fmtx::chf(r.amount), true);
  y += 4;

  if (auto st = placePaymentPart(pdf, y, payableBill(doc, r.amount), lang); !st) return std::unexpected(st.error());
  drawPageHeads(pdf, 1, r.title + " " + doc.DocNumber, lang);
  return pdf.output();
}

std::string inlineDisposition(const std::string& fileName) {
  std::string out = "inline; filename*=UTF-8''";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : fileName) {
    bool keep = std::isalnum(c) || std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (c >= 0x80) keep = false;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace documents
