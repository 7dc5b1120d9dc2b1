#include "docs/doc_pdf.h"

#include <algorithm>

#include "docs/logos.h"
#include "docs/pdf_writer.h"
#include "docs/qrbill_draw.h"
#include "platform/paths.h"
#include "store/format.h"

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
Status placePaymentPart(PdfWriter& pdf, double y, const std::optional<QRBill>& bill) {
  if (!bill) return {};
  if (y > 184) pdf.addPage();
  return drawQRBill(pdf, *bill);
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

void drawTableHead(PdfWriter& pdf, double& y) {
  pdf.setFillColor(233, 239, 230);
  pdf.fillRect(20, y, 170, 7);
  pdf.setFont("B", 8);
  black(pdf);
  double b = y + 4.6;
  pdf.text(22, b, "Datum");
  pdf.text(40, b, "Bezeichnung");
  pdf.textRight(133, b, "Menge");
  pdf.text(136, b, "Einheit");
  pdf.textRight(165, b, "Ansatz CHF");
  pdf.textRight(188, b, "Betrag CHF");
  y += 7;
}

namespace {
// The title below the letterhead and the reference rows under it (label, value).
double drawTitleRows(PdfWriter& pdf, double y, const std::string& title,
                     const std::vector<std::pair<std::string, std::string>>& rows) {
  y = std::max(y + 14, 90.0);
  pdf.setFont("B", 17);
  black(pdf);
  pdf.text(20, y, title);
  y += 7;
  for (auto& [label, value] : rows) {
    pdf.setFont("", 8.5);
    grey(pdf);
    pdf.text(20, y, label);
    pdf.setFont("B", 8.5);
    black(pdf);
    pdf.text(55, y, value);
    y += 4.3;
  }
  return y + 4;
}

// Logos, sender and contact lines, the rule under them and the recipient; where the page goes on.
double drawLetterhead(PdfWriter& pdf, const std::filesystem::path& dataDir, const Data& d, const Doc& doc) {
  // which logos
  std::filesystem::path programDir;
  if (auto exe = paths::executablePath()) programDir = exe->parent_path();
  LogoConfig cfg = loadLogos(dataDir, programDir);
  bool apply = doc.WithLogos && (doc.DocKind == "Rechnung" || cfg.AuchOfferten);
  std::optional<LogoImage> company = apply && cfg.FirmenlogoAn ? firmenlogo(dataDir) : std::nullopt;
  bool showCompany = company.has_value();
  bool showProgram = apply && cfg.TarvolinLogoAn;
  double h = cfg.Groesse == "klein" ? 11 : cfg.Groesse == "gross" ? 18 : 14;
  std::string_view own = tarvolinLogo();
  std::string sender = senderName(d);

  double leftY = 24, rightY = 15;
  auto bigName = [&] {
    pdf.setFont("B", 15);
    black(pdf);
    pdf.text(20, 20, sender);
  };
  if (showCompany && cfg.FirmenlogoSeite == "links") {
    drawLogo(pdf, company->bytes, company->type, 20, 10, h, false);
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
    drawLogo(pdf, company->bytes, company->type, 190, 10, h, true);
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
    left.push_back(sender);
  } else if (!d.Setting("company_name").empty() && !d.Setting("owner_name").empty()) {
    left.push_back(d.Setting("owner_name"));
  }
  left.push_back(fmtx::trimText(d.Setting("street") + " " + d.Setting("house_no")));
  left.push_back(fmtx::trimText(d.Setting("zip") + " " + d.Setting("city")));
  double lastLeft = leftY;
  for (auto& l : left) {
    if (l.empty()) continue;
    lastLeft += 3.6;
    pdf.text(20, lastLeft, l);
  }
  std::vector<std::string> right;
  if (auto v = d.Setting("phone"); !v.empty()) right.push_back("Tel. " + v);
  if (auto v = d.Setting("email"); !v.empty()) right.push_back(v);
  if (auto v = d.Setting("website"); !v.empty()) right.push_back(v);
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
}  // namespace

Result<std::string> renderDocPDF(const std::filesystem::path& dataDir, const Data& d, Doc doc) {
  auto df = fmtx::dateFormat(d.Setting("date_format"));
  PdfWriter pdf;
  pdf.setInfo(doc.DocTitle + " " + doc.DocNumber, std::string("Tarvolin ") + kAppVersion);
  pdf.addPage();
  double y = drawLetterhead(pdf, dataDir, d, doc);

  bool offer = doc.DocKind == "Offerte";
  std::vector<std::pair<std::string, std::string>> rows{
      {offer ? "Offertnummer" : doc.DocKind + "snummer", doc.DocNumber},
      {offer ? "Datum" : doc.DocKind + "sdatum", fmtx::date(doc.DocDate, df)}};
  if (!doc.Until.empty()) rows.push_back({doc.UntilLabel, fmtx::date(doc.Until, df)});
  if (!doc.CustomerNo.empty()) rows.push_back({"Kunden-Nr.", doc.CustomerNo});
  y = drawTitleRows(pdf, y, doc.DocTitle, rows);
  if (!doc.DocIntro.empty()) {
    pdf.setFont("", 9.5);
    black(pdf);
    y = flowText(pdf, y, 4.6, doc.DocIntro) + 3;
  }

  // positions; a table head never stands alone at the bottom of a page
  if (y + 7 + 8 > 280) {
    pdf.addPage();
    y = 20;
  }
  drawTableHead(pdf, y);
  for (auto& l : doc.Lines) {
    pdf.setFont("", 8.5);
    auto textLines = pdf.splitLines(l.Text, 74);
    size_t n = std::max<size_t>(textLines.size(), 1);
    double height = n * 4.2 + 3.2 + (l.MinHint ? 3.4 : 0);
    if (y + height > 280) {
      pdf.addPage();
      y = 20;
      drawTableHead(pdf, y);
    }
    black(pdf);
    pdf.setFont(l.Heading ? "B" : "", 8.5);
    double b = y + 4.6;
    pdf.text(22, b, fmtx::date(l.Date, df));
    for (size_t i = 0; i < textLines.size(); ++i) pdf.text(40, b + i * 4.2, textLines[i]);
    if (l.Heading) {
      y += height;
      continue;
    }
    if (l.Qty != 0 || l.Rate != 0) {
      pdf.textRight(133, b, fmtx::num(l.Qty));
      pdf.text(136, b, l.Unit);
      pdf.textRight(165, b, fmtx::chf(l.Rate));
    }
    pdf.textRight(188, b, fmtx::chf(l.Amount));
    if (l.MinHint) {
      pdf.setFont("I", 7);
      grey(pdf);
      pdf.textRight(188, b + 3.6, "Mindestmiete");
    }
    y += height;
    pdf.setDrawColor(220, 220, 220);
    pdf.setLineWidth(0.2);
    pdf.line(20, y, 190, y);
  }

  // totals
  std::vector<TotalLine> sums = totalLines(doc.Sum);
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
  y += 9;

  // closing texts
  pdf.setFont("", 9);
  for (const std::string* text : {&doc.DocNotes, &doc.Footer})
    if (!fmtx::trimText(*text).empty()) y = flowText(pdf, y, 4.4, *text) + 3;

  if (auto st = placePaymentPart(pdf, y, payableBill(doc)); !st) return std::unexpected(st.error());
  return pdf.output();
}

Result<std::string> renderReminderPDF(const std::filesystem::path& dataDir, const Data& d, const ReminderLetter& r) {
  auto df = fmtx::dateFormat(d.Setting("date_format"));
  const Doc& doc = r.doc;
  PdfWriter pdf;
  pdf.setInfo(r.title + " " + doc.DocNumber, std::string("Tarvolin ") + kAppVersion);
  pdf.addPage();
  double y = drawLetterhead(pdf, dataDir, d, doc);
  std::vector<std::pair<std::string, std::string>> rows{{"Datum", fmtx::date(r.date, df)},
                                                        {"Rechnungsnummer", doc.DocNumber},
                                                        {"Rechnungsdatum", fmtx::date(doc.DocDate, df)},
                                                        {"Zahlbar bis", fmtx::date(r.due, df)}};
  if (!doc.CustomerNo.empty()) rows.push_back({"Kunden-Nr.", doc.CustomerNo});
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
  row("Rechnung " + doc.DocNumber + " vom " + fmtx::date(doc.DocDate, df), fmtx::chf(r.invoiceTotal), false);
  for (auto& [date, amount] : r.payments) row("Zahlung vom " + fmtx::date(date, df), "– " + fmtx::chf(amount), false);
  if (!r.payments.empty()) row("Offener Betrag", fmtx::chf(r.open), false);
  if (r.fees > 0) row(r.feeLabel, fmtx::chf(r.fees), false);
  pdf.setDrawColor(0, 0, 0);
  pdf.setLineWidth(0.3);
  pdf.line(115, y - 3, 190, y - 3);
  y += 2;
  row("Zu bezahlen CHF", fmtx::chf(r.amount), true);
  y += 4;

  if (auto st = placePaymentPart(pdf, y, payableBill(doc, r.amount)); !st) return std::unexpected(st.error());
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
