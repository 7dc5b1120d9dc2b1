/*
 * Draws pages through libharu in millimetres from the top left corner, while the library counts
 * points from the bottom left. The constructor opens the document and fonts, addPage or toPage
 * selects a page, and the drawing calls use the colours, font and line settings held in Impl.
 * These outlast a page change, except that the font style returns to regular. Without a page the
 * drawing calls do nothing. Library errors collect in Impl::error, and output() reports them. Text
 * goes through toCp1252 for measuring and for drawing alike, so widths match what is printed.
 */
#include "documents/pdf_writer.h"

#include "documents/picture.h"

#include <hpdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "store/format.h"

namespace documents {

namespace {
constexpr double kPt = 72.0 / 25.4;  // points per mm
constexpr double kPageW = 210, kPageH = 297;

// cp1252 bytes 0x80–0x9F and the code points they stand for (0 = unused).
constexpr std::array<uint32_t, 32> kHigh{0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                         0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Decodes one character and moves i past it; i must be below s.size(). A bad lead byte, a cut-off
// character or a wrong continuation byte gives 0xFFFD and moves i by one, so a caller's loop keeps
// advancing.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = fmtx::utf8Len(c);
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // For € (E2 82 AC): E2 & 0F = 2, then 2 << 6 | 02 = 82 hex, then 82 << 6 | 2C = 20AC.
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

// libharu calls this on an error; user is the pointer given to HPDF_New. Only the first message is
// kept, since later errors often just follow from it. It returns normally, so drawing goes on and
// output() reports the message.
void onError(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
  auto* msg = static_cast<std::string*>(user);
  if (msg->empty()) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "PDF-Fehler 0x%04X (%u)", static_cast<unsigned>(error),
                  static_cast<unsigned>(detail));
    *msg = buf;
  }
}
}  // namespace

// Gives exactly one byte for each decoded character; what cp1252 cannot express, and bytes that do
// not decode, become a dot.
std::string toCp1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = nextCodePoint(s, i);
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    // The position in kHigh gives the byte: € (20AC) is entry 0 and becomes 80 hex, the dash 2013
    // is entry 22 and becomes 96 hex.
    char mapped = '.';
    for (size_t k = 0; k < kHigh.size(); ++k)
      if (kHigh[k] == cp && cp != 0) mapped = static_cast<char>(0x80 + k);
    out += mapped;
  }
  return out;
}

// Colours are held as 0 to 1, line width and dashes in mm. The page and font handles belong to doc
// and end with it.
struct PdfWriter::Impl {
  std::string error;
  HPDF_Doc doc = nullptr;
  HPDF_Page page = nullptr;
  std::vector<HPDF_Page> pages;
  HPDF_Font regular = nullptr, bold = nullptr, italic = nullptr, current = nullptr;
  double text[3] = {0, 0, 0}, draw[3] = {0, 0, 0}, fill[3] = {0, 0, 0};
  double lineWidth = 0.2;
  double dashOn = 0, dashOff = 0, dashPhase = 0;

  // y = 0 gives 841.89 pt, the top edge of A4, and y = 297 gives 0.
  double Y(double y) const { return (kPageH - y) * kPt; }
  // Stroke colour and line width belong to a page's graphics state, so they are sent again after a
  // page change. The fill colour is missing here because text() and fillRect() each set their own
  // just before drawing, and line() works out dashes itself.
  void applyState() {
    if (!page) return;
    HPDF_Page_SetRGBStroke(page, draw[0], draw[1], draw[2]);
    HPDF_Page_SetLineWidth(page, lineWidth * kPt);
  }
};

PdfWriter::PdfWriter() : impl_(std::make_unique<Impl>()) {
  impl_->doc = HPDF_New(onError, &impl_->error);
  // Without a document there can be no page and the fonts stay null, so the other methods do
  // nothing and output() returns this message.
  if (!impl_->doc) {
    impl_->error = "PDF-Dokument konnte nicht angelegt werden";
    return;
  }
  HPDF_SetCompressionMode(impl_->doc, HPDF_COMP_ALL);
  // The library names its own version as the producer, and the builds on Linux and Windows name
  // different ones; a document must be the same bytes wherever it is made (its hash is kept).
  HPDF_SetInfoAttr(impl_->doc, HPDF_INFO_PRODUCER, "Tarvolin 3 (Haru Free PDF Library)");
  // Registers the UTF-8 encoder that setInfo selects by name.
  HPDF_UseUTFEncodings(impl_->doc);
  // WinAnsiEncoding is PDF's name for cp1252, so it has to match what toCp1252 produces.
  impl_->regular = HPDF_GetFont(impl_->doc, "Helvetica", "WinAnsiEncoding");
  impl_->bold = HPDF_GetFont(impl_->doc, "Helvetica-Bold", "WinAnsiEncoding");
  impl_->italic = HPDF_GetFont(impl_->doc, "Helvetica-Oblique", "WinAnsiEncoding");
  impl_->current = impl_->regular;
}

PdfWriter::~PdfWriter() {
  if (impl_->doc) HPDF_Free(impl_->doc);
}

void PdfWriter::setInfo(std::string_view title, std::string_view creator) {
  if (!impl_->doc) return;
  // The information strings go out as Unicode through the UTF-8 encoder.
  HPDF_SetCurrentEncoder(impl_->doc, "UTF-8");
  HPDF_SetInfoAttr(impl_->doc, HPDF_INFO_TITLE, std::string(title).c_str());
  HPDF_SetInfoAttr(impl_->doc, HPDF_INFO_CREATOR, std::string(creator).c_str());
}

void PdfWriter::addPage() {
  if (!impl_->doc) return;
  impl_->page = HPDF_AddPage(impl_->doc);
  impl_->pages.push_back(impl_->page);
  pageNo_ = static_cast<int>(impl_->pages.size());
  HPDF_Page_SetWidth(impl_->page, kPageW * kPt);
  HPDF_Page_SetHeight(impl_->page, kPageH * kPt);
  impl_->applyState();
  // The page has no font yet, and text needs one. The size carries over but the style becomes
  // regular, so a caller that wants bold must set it again.
  setFont("", size_);
}

int PdfWriter::pageCount() const { return static_cast<int>(impl_->pages.size()); }

// Pages count from 1; other numbers are ignored and the current page stays. Going back lets a
// caller add text that depends on the final page count.
void PdfWriter::toPage(int n) {
  if (n < 1 || n > pageCount()) return;
  impl_->page = impl_->pages[static_cast<size_t>(n - 1)];
  pageNo_ = n;
  impl_->applyState();
  setFont("", size_);
}

// Styles other than "B" and "I" give the regular font. The choice is stored even without a page,
// so textWidth can measure before the first addPage.
void PdfWriter::setFont(std::string_view style, double sizePt) {
  size_ = sizePt;
  impl_->current = style == "B" ? impl_->bold : style == "I" ? impl_->italic : impl_->regular;
  if (impl_->page && impl_->current) HPDF_Page_SetFontAndSize(impl_->page, impl_->current, sizePt);
}

void PdfWriter::setTextColor(int r, int g, int b) {
  impl_->text[0] = r / 255.0, impl_->text[1] = g / 255.0, impl_->text[2] = b / 255.0;
}
void PdfWriter::setDrawColor(int r, int g, int b) {
  impl_->draw[0] = r / 255.0, impl_->draw[1] = g / 255.0, impl_->draw[2] = b / 255.0;
  impl_->applyState();
}
void PdfWriter::setFillColor(int r, int g, int b) {
  impl_->fill[0] = r / 255.0, impl_->fill[1] = g / 255.0, impl_->fill[2] = b / 255.0;
}
void PdfWriter::setLineWidth(double mm) {
  impl_->lineWidth = mm;
  impl_->applyState();
}
// Lengths are in mm; an on of 0 or less means a solid line. phase is how far into the pattern the
// line starts.
void PdfWriter::setDash(double on, double off, double phase) {
  impl_->dashOn = on, impl_->dashOff = off, impl_->dashPhase = phase;
  impl_->applyState();
}
void PdfWriter::clearDash() { setDash(0, 0, 0); }

double PdfWriter::textWidth(std::string_view utf8) const {
  if (!impl_->current) return 0;
  std::string t = toCp1252(utf8);
  HPDF_TextWidth w = HPDF_Font_TextWidth(impl_->current, reinterpret_cast<const HPDF_BYTE*>(t.data()),
                                          static_cast<HPDF_UINT>(t.size()));
  // The library measures in thousandths of the font size: 5000 at 10 pt is 50 pt, or 17.64 mm.
  return w.width / 1000.0 * size_ / kPt;
}

void PdfWriter::text(double x, double baseline, std::string_view utf8) {
  if (!impl_->page) return;
  std::string t = toCp1252(utf8);
  // The box is estimated from the font size, not from the glyphs: at 10 pt it reaches 2.54 mm
  // above the baseline and 0.74 mm below.
  if (trace_)
    trace_->push_back({Mark::Text, pageNo_, x, baseline - 0.72 * size_ / kPt, x + textWidth(utf8),
                       baseline + 0.21 * size_ / kPt, std::string(utf8)});
  HPDF_Page_SetRGBFill(impl_->page, impl_->text[0], impl_->text[1], impl_->text[2]);
  HPDF_Page_BeginText(impl_->page);
  HPDF_Page_TextOut(impl_->page, x * kPt, impl_->Y(baseline), t.c_str());
  HPDF_Page_EndText(impl_->page);
}

void PdfWriter::textRight(double xRight, double baseline, std::string_view utf8) {
  text(xRight - textWidth(utf8), baseline, utf8);
}

void PdfWriter::line(double x1, double y1, double x2, double y2) {
  if (!impl_->page) return;
  // One mark stands for the whole line, even when it is drawn as many dashes.
  if (trace_) trace_->push_back({Mark::Line, pageNo_, x1, y1, x2, y2, {}});
  double on = impl_->dashOn, off = impl_->dashOff;
  if (on <= 0) {
    HPDF_Page_MoveTo(impl_->page, x1 * kPt, impl_->Y(y1));
    HPDF_Page_LineTo(impl_->page, x2 * kPt, impl_->Y(y2));
    HPDF_Page_Stroke(impl_->page);
    return;
  }
  // Dashes are drawn as separate strokes: the writer's dash pattern only takes whole points,
  // and the bill's separation line wants exactly 1.2 mm.
  double len = std::hypot(x2 - x1, y2 - y1);
  // A line without length has no direction, and the division below would be by zero.
  if (len <= 0) return;
  double ux = (x2 - x1) / len, uy = (y2 - y1) / len;
  // Starts phase before the line and clips each dash to it. With on 2, off 1, phase 1 and a length
  // of 5, the dashes run from 0 to 1 and from 2 to 4.
  for (double at = -impl_->dashPhase; at < len; at += on + off) {
    double a = std::max(at, 0.0), b = std::min(at + on, len);
    if (b <= a) continue;
    HPDF_Page_MoveTo(impl_->page, (x1 + ux * a) * kPt, impl_->Y(y1 + uy * a));
    HPDF_Page_LineTo(impl_->page, (x1 + ux * b) * kPt, impl_->Y(y1 + uy * b));
  }
  HPDF_Page_Stroke(impl_->page);
}

void PdfWriter::fillRect(double x, double y, double w, double h) {
  if (!impl_->page) return;
  HPDF_Page_SetRGBFill(impl_->page, impl_->fill[0], impl_->fill[1], impl_->fill[2]);
  // A PDF rectangle starts at its lower left corner, so the bottom edge y + h is converted, not y.
  HPDF_Page_Rectangle(impl_->page, x * kPt, impl_->Y(y + h), w * kPt, h * kPt);
  HPDF_Page_Fill(impl_->page);
}

void PdfWriter::circle(double x, double y, double r) {
  if (!impl_->page) return;
  HPDF_Page_Circle(impl_->page, x * kPt, impl_->Y(y), r * kPt);
  HPDF_Page_Stroke(impl_->page);
}

// Fills lines greedily, word by word, measured in the current font, so set the font first. A line
// feed ends a line, an empty paragraph gives an empty line, and runs of spaces shrink to one.
// Empty text still returns one line.
std::vector<std::string> PdfWriter::splitLines(std::string_view utf8, double width) const {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = utf8.find('\n', start);
    std::string_view para = utf8.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    std::string current;
    size_t i = 0;
    while (i <= para.size()) {
      size_t end = para.find(' ', i);
      if (end == std::string_view::npos) end = para.size();
      std::string word(para.substr(i, end - i));
      i = end + 1;
      if (word.empty()) continue;
      std::string candidate = current.empty() ? word : current + " " + word;
      if (textWidth(candidate) <= width) {
        current = candidate;
        continue;
      }
      if (!current.empty()) out.push_back(current);
      current.clear();
      if (textWidth(word) <= width) {
        current = word;
        continue;
      }
      // a single word wider than the line: broken between characters
      for (size_t k = 0; k < word.size();) {
        size_t before = k;
        nextCodePoint(word, k);
        std::string ch = word.substr(before, k - before);
        if (!current.empty() && textWidth(current + ch) > width) {
          out.push_back(current);
          current.clear();
        }
        current += ch;
      }
    }
    out.push_back(current);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

double PdfWriter::multiCell(double x, double y, double width, double lineHeight, std::string_view utf8) {
  auto lines = splitLines(utf8, width);
  double sizeMm = size_ / kPt;
  for (size_t i = 0; i < lines.size(); ++i) text(x, y + i * lineHeight + lineHeight / 2 + 0.3 * sizeMm, lines[i]);
  return y + lines.size() * lineHeight;
}

// The unnamed type argument is not used; decodePicture works from the bytes. False means that
// nothing was drawn.
bool PdfWriter::image(std::string_view bytes, std::string_view, double x, double y, double w, double h) {
  if (!impl_->page || bytes.empty()) return false;
  // the library only ever gets pixels we decoded (or a baseline JPEG we made of them), never the
  // file as it came: its own loaders break on some valid files
  auto pic = decodePicture(bytes);
  if (!pic) return false;  // an undecodable picture is left out; it is not an error of the document
  // Kept so that a failed picture can be undone: a message left by onError would make output()
  // fail.
  std::string before = impl_->error;
  HPDF_Image img = nullptr;
  if (pic->alpha.empty()) {
    std::string jpeg = encodeJpeg(*pic);
    img = HPDF_LoadJpegImageFromMem(impl_->doc, reinterpret_cast<const HPDF_BYTE*>(jpeg.data()),
                                    static_cast<HPDF_UINT>(jpeg.size()));
  } else {
    // JPEG carries no transparency, so a picture with alpha goes in as raw RGB plus a grey soft
    // mask of the same size. If the mask fails, the picture is given up rather than drawn opaque.
    img = HPDF_LoadRawImageFromMem(impl_->doc, reinterpret_cast<const HPDF_BYTE*>(pic->rgb.data()),
                                   static_cast<HPDF_UINT>(pic->width), static_cast<HPDF_UINT>(pic->height),
                                   HPDF_CS_DEVICE_RGB, 8);
    HPDF_Image mask = img ? HPDF_LoadRawImageFromMem(impl_->doc, reinterpret_cast<const HPDF_BYTE*>(pic->alpha.data()),
                                                     static_cast<HPDF_UINT>(pic->width),
                                                     static_cast<HPDF_UINT>(pic->height), HPDF_CS_DEVICE_GRAY, 8)
                          : nullptr;
    if (mask) HPDF_Image_AddSMask(img, mask);
    else img = nullptr;
  }
  if (!img) {
    impl_->error = before;
    // libharu keeps its own error state besides our message, and later calls would fail until it
    // is reset.
    HPDF_ResetError(impl_->doc);
    return false;
  }
  HPDF_Page_DrawImage(impl_->page, img, x * kPt, impl_->Y(y + h), w * kPt, h * kPt);
  return true;
}

// An error recorded at any earlier point makes this fail, so a partly drawn document is not handed
// out.
Result<std::string> PdfWriter::output() {
  if (!impl_->doc || !impl_->error.empty()) return fail(impl_->error.empty() ? "PDF-Fehler" : impl_->error);
  if (HPDF_SaveToStream(impl_->doc) != HPDF_OK) return fail(impl_->error.empty() ? "PDF-Fehler" : impl_->error);
  std::string out;
  // Rewinds the saved stream so that reading begins at its first byte.
  HPDF_ResetStream(impl_->doc);
  HPDF_BYTE buf[8192];
  while (true) {
    HPDF_UINT32 n = sizeof buf;
    HPDF_STATUS st = HPDF_ReadFromStream(impl_->doc, buf, &n);
    // n now holds the count actually read. The last block can arrive together with the
    // end-of-stream status, so the bytes are appended before the status is judged.
    out.append(reinterpret_cast<const char*>(buf), n);
    if (st == HPDF_STREAM_EOF || n == 0) break;
    if (st != HPDF_OK) return fail("PDF konnte nicht geschrieben werden");
  }
  return out;
}
}  // namespace documents
