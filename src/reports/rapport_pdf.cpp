#include "reports/rapport_pdf.h"

#include <algorithm>

#include "documents/doc_model.h"
#include "documents/logos.h"
#include "documents/pdf_writer.h"
#include "reports/rapport_files.h"
#include "reports/rapports.h"
#include "store/format.h"

namespace reports {

namespace {
constexpr double kLeft = 20, kRight = 190, kTop = 15, kBreak = 282;
constexpr double kCellMargin = 1.0;  // inner margin of a cell, as in the usual PDF libraries
constexpr double kPt = 25.4 / 72;

// A running position over the pages with cells that advance and break like a text flow.
struct Flow {
  documents::PdfWriter& pdf;
  double x = kLeft, y = kTop;
  void pageIfNeeded(double h) {
    if (y + h > kBreak) {
      pdf.addPage();
      y = kTop;
    }
  }
  // A one-line cell; x moves on; ln puts the next one at the start of the next line.
  void cell(double w, double h, const std::string& text, bool bottomLine, bool right, bool ln) {
    pageIfNeeded(h);
    if (w == 0) w = kRight - x;
    double base = y + h / 2 + 0.3 * pdf.fontSize() * kPt;
    if (!text.empty()) {
      if (right) pdf.textRight(x + w - kCellMargin, base, text);
      else pdf.text(x + kCellMargin, base, text);
    }
    if (bottomLine) pdf.line(x, y + h, x + w, y + h);
    x += w;
    if (ln) {
      x = kLeft;
      y += h;
    }
  }
  void multi(double w, double lh, const std::string& text) {
    for (auto& line : pdf.splitLines(text, w - 2 * kCellMargin)) {
      pageIfNeeded(lh);
      pdf.text(x + kCellMargin, y + lh / 2 + 0.3 * pdf.fontSize() * kPt, line);
      y += lh;
    }
    x = kLeft;
  }
  void field(const std::string& label, const std::string& value) {
    if (fmtx::trimText(value).empty()) return;
    pdf.setFont("", 9.5);
    pdf.setTextColor(100, 100, 100);
    cell(38, 5.5, label, false, false, false);
    pdf.setTextColor(0, 0, 0);
    multi(132, 5.5, value);
  }
};

struct Column {
  std::string head;
  double width;
};

void table(Flow& f, const std::string& title, const std::vector<Column>& cols,
           const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return;
  documents::PdfWriter& pdf = f.pdf;
  pdf.setFont("B", 11);
  f.cell(0, 8, title, false, false, true);
  pdf.setFont("B", 8.5);
  pdf.setTextColor(100, 100, 100);
  for (size_t i = 0; i < cols.size(); ++i) f.cell(cols[i].width, 6, cols[i].head, true, i > 0, i + 1 == cols.size());
  pdf.setTextColor(0, 0, 0);
  pdf.setFont("", 9.5);
  for (auto& row : rows)
    for (size_t i = 0; i < cols.size(); ++i) f.cell(cols[i].width, 6.5, row[i], true, i > 0, i + 1 == cols.size());
  f.y += 4;
}

std::string hoursText(double v) { return v > 0 ? fmtx::num(v) + " Std." : ""; }
}  // namespace

namespace {
// The head: the program's logo, the sender, the title with the report's date.
void drawHead(documents::PdfWriter& pdf, Flow& f, const Data& d, const Rapport& r, fmtx::DateFormat df) {
  std::string_view logo = documents::tarvolinLogo();
  if (auto [pw, ph] = documents::imgSize(logo); ph > 0) pdf.image(logo, "png", 20, 12, 8.0 * pw / ph, 8);
  pdf.setFont("", 8.5);
  pdf.setTextColor(100, 100, 100);
  pdf.textRight(190, 17, documents::senderName(d));
  pdf.setDrawColor(47, 93, 58);
  pdf.setLineWidth(0.5);
  pdf.line(20, 24, 190, 24);
  pdf.setLineWidth(0.2);
  pdf.setDrawColor(200, 200, 200);
  pdf.setTextColor(0, 0, 0);
  pdf.setFont("B", 17);
  f.y = 30;
  f.cell(0, 9, "Arbeitsrapport " + fmtx::date(r.date, df), false, false, true);
  f.y = 42;
}

// The work as reported: machines, working time and material, each a table.
void drawWork(Flow& f, const Rapport& r) {
  std::vector<std::vector<std::string>> rows;
  for (auto& m : r.machines) {
    std::string cs = rawStr(m.raw, "counter_start"), ce = rawStr(m.raw, "counter_end");
    double qty = rawNum(m.raw, "qty"), diesel = rawNum(m.raw, "diesel");
    rows.push_back({rawStr(m.raw, "name"), hoursText(rawNum(m.raw, "hours")),
                    qty > 0 ? fmtx::num(qty) + " " + rawStr(m.raw, "unit") : "",
                    cs.empty() && ce.empty() ? "" : cs + " – " + ce, diesel > 0 ? fmtx::num(diesel) + " l" : ""});
  }
  table(f, "Maschinen / Geräte", {{"Maschine", 66}, {"Zeit", 24}, {"Menge", 28}, {"Zählerstand", 32}, {"Diesel", 20}}, rows);
  rows.clear();
  for (auto& l : r.labor) {
    double pause = rawNum(l.raw, "pause_min");
    rows.push_back({rawStr(l.raw, "person"), pause > 0 ? fmtx::num(pause) + " Min." : "",
                    fmtx::num(rawNum(l.raw, "hours")) + " Std."});
  }
  table(f, "Arbeitszeit", {{"Person", 110}, {"Pause", 30}, {"Stunden", 30}}, rows);
  rows.clear();
  for (auto& m : r.material) {
    std::string text = rawStr(m.raw, "text");
    if (text.empty()) text = rawStr(m.raw, "name");
    rows.push_back({text, fmtx::trimText(fmtx::num(rawNum(m.raw, "qty")) + " " + rawStr(m.raw, "unit"))});
  }
  table(f, "Material / Verbrauch", {{"Material", 130}, {"Menge", 40}}, rows);
}

// The pictures, the signature first with its caption; a line says when the customer did not
// sign by hand.
void drawPictures(documents::PdfWriter& pdf, Flow& f, const std::filesystem::path& dataDir, const Rapport& r,
                  fmtx::DateFormat df) {
  std::vector<const RawJson*> files;
  for (auto& file : r.files) files.push_back(&file);
  std::stable_sort(files.begin(), files.end(), [](auto* a, auto* b) {
    return (rawStr(a->raw, "kind") == "signature") > (rawStr(b->raw, "kind") == "signature");
  });
  bool signed_ = false;
  for (auto* file : files) {
    auto path = rapportFilePath(dataDir, r.id, file->raw);
    if (path.empty()) continue;
    auto bytes = readRapportImage(path);
    if (!bytes) continue;
    const std::string& b = *bytes;
    std::string type;
    if (b.size() > 4 && b.compare(1, 3, "PNG") == 0) type = "png";
    else if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) type = "jpeg";
    auto [pw, ph] = documents::imgSize(b);
    if (type.empty() || pw == 0 || ph == 0) continue;
    bool sig = rawStr(file->raw, "kind") == "signature";
    double w = sig ? 70 : 110, h = w * ph / pw;
    if (h > 120) {
      h = 120;
      w = pw * 120.0 / ph;
    }
    if (f.y + h + 12 > kBreak) {
      pdf.addPage();
      f.y = kTop;
    }
    pdf.image(b, type, 20, f.y + 2, w, h);
    f.y += 2 + h + 1;
    f.x = kLeft;
    if (sig) {
      signed_ = true;
      pdf.setDrawColor(120, 120, 120);
      pdf.line(20, f.y, 20 + w, f.y);
      pdf.setDrawColor(200, 200, 200);
      pdf.setFont("", 8.5);
      std::string caption = "Unterschrift: " + r.sign_name;
      if (!r.sign_at.empty()) caption += ", " + fmtx::datetime(r.sign_at, df);
      f.cell(0, 5, caption, false, false, true);
      f.y += 8;
    } else {
      f.y += 3;
    }
  }
  if (!signed_) {
    pdf.setFont("I", 9);
    pdf.setTextColor(100, 100, 100);
    // a name given without a drawing is kept: the customer confirmed by name
    f.cell(0, 6, r.sign_name.empty() ? "Ohne Unterschrift des Kunden." : "Bestätigt von " + r.sign_name + " (ohne gezeichnete Unterschrift).",
           false, false, true);
  }
}
}  // namespace

Result<std::string> rapportPDFBytes(const std::filesystem::path& dataDir, const Data& d, const Rapport& r,
                                    const std::string& who) {
  auto df = fmtx::dateFormat(d.Setting("date_format"));
  documents::PdfWriter pdf;
  pdf.setInfo("Arbeitsrapport " + r.date, std::string("Tarvolin ") + kAppVersion);
  pdf.addPage();
  Flow f{pdf};
  drawHead(pdf, f, d, r, df);
  f.field("Kunde", who);
  f.field("Ort / Parzelle", r.place);
  f.field("Erfasst von", r.user_name);
  f.field("Ausgeführte Arbeiten", r.description);
  f.y += 3;
  drawWork(f, r);
  f.field("Bemerkung", r.note);
  f.y += 2;
  drawPictures(pdf, f, dataDir, r, df);
  return pdf.output();
}
}  // namespace reports
