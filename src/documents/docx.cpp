/*
 * Builds a Word document as strings of XML and hands them to the zip writer as a package of three
 * entries. docxFor supplies the two fixed entries and takes the third from documentXml, which
 * walks the Doc from letterhead to payment details and appends one paragraph or table row after
 * another. Text reaches the XML through wPara, directly or by way of wCell, and wPara runs it
 * through xmlEsc, so callers pass plain text and must not escape it first. No state is kept
 * between calls.
 */
#include "documents/docx.h"


#include <cstdio>
#include <vector>

#include "documents/doc_pdf.h"
#include "platform/zip_files.h"
#include "documents/words.h"
#include "store/format.h"

namespace documents {

// Walks the bytes as UTF-8 and copies each well-formed, permitted character; the others become
// U+FFFD (EF BF BD), so the result can stand in XML 1.0 text or attributes. Tab, line feed and
// carriage return go out as character references, which keeps a parser from normalising them.
std::string xmlEsc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default:
          if (c < 0x20) out += "\xEF\xBF\xBD";
          else out += static_cast<char>(c);
      }
      continue;
    }
    size_t len = fmtx::utf8Len(c);  // c >= 0x80 here: 2–4, or 0 for no lead byte
    // The length test keeps the loop below from reading past the end when the text stops inside a
    // character.
    bool ok = len != 0 && i + len <= s.size();
    // The lead byte contributes its low 5, 4 or 3 bits. For é (C3 A9): C3 & 1F = 3, then 3 << 6 |
    // 29 hex = E9.
    uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc >> 6) == 2;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Remembers that the byte structure was right before the value is judged. ED A0 80, a
    // surrogate, is skipped whole and gives one replacement character; E2 82 followed by a letter
    // gives one for E2 and another for 82, and the letter survives.
    bool wellFormed = ok;
    // overlong forms, surrogates, non-characters and code points beyond U+10FFFF are not XML text
    ok = ok && !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
         !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += wellFormed ? len : 1;  // a broken sequence costs only its first byte
    }
  }
  return out;
}

// Returns one paragraph element. A size of 0 writes no font size and an empty align no
// justification, so Word's defaults apply. align goes into the attribute unescaped: pass only
// fixed values such as "right".
std::string wPara(std::string_view text, bool bold, double size, std::string_view align) {
  std::string rPr;
  if (bold || size > 0) {
    rPr = "<w:rPr>";
    if (bold) rPr += "<w:b/>";
    // w:sz counts half points, hence the doubling: 9 pt is written as 18.
    if (size > 0) rPr += "<w:sz w:val=\"" + fmtx::num(2 * size) + "\"/>";
    rPr += "</w:rPr>";
  }
  std::string p = "<w:p>";
  if (!align.empty()) p += "<w:pPr><w:jc w:val=\"" + std::string(align) + "\"/></w:pPr>";
  // text areas send CR LF: a line break of its own, never a character of the text
  std::string lf;
  // CR LF and a lone CR both become one LF. This has to happen before xmlEsc, which would write
  // the CR into the text as a character reference.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lf += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lf += text[i];
    }
  }
  // text now views lf, so lf must stay alive and unchanged until the loop below is done.
  text = lf;
  size_t start = 0;
  bool first = true;
  // Each line gets its own run, with a break run before all but the first. Empty text still passes
  // through once and gives a paragraph with one empty run, which documentXml uses as a blank line.
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view part = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!first) p += "<w:r><w:br/></w:r>";
    first = false;
    p += "<w:r>" + rPr + "<w:t xml:space=\"preserve\">" + xmlEsc(part) + "</w:t></w:r>";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return p + "</w:p>";
}

// The width is in twentieths of a point (dxa) and the text is set at 9 pt. A table cell must
// contain a paragraph, and wPara returns one even for empty text.
std::string wCell(std::string_view text, int width, bool bold, std::string_view align) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(width) + "\" w:type=\"dxa\"/></w:tcPr>" +
         wPara(text, bold, 9, align) + "</w:tc>";
}

namespace {
// Skips empty entries, so a missing street or e-mail leaves no gap in the sender block.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (auto& l : lines) {
    if (l.empty()) continue;
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

std::string documentXml(const Doc& doc) {
  using documents::Word;
  const std::string& lang = doc.Lang;
  auto word = [&](Word w) { return std::string(documents::word(lang, w)); };
  const fmtx::DateFormat df = doc.Dates;
  const Letterhead& head = doc.Head;
  std::string b;
  b += wPara(head.Name, true, 14, "");
  std::vector<std::string> sender{head.Street, head.Place};
  if (!head.Phone.empty()) sender.push_back(word(Word::Phone) + " " + head.Phone);
  sender.push_back(head.Email);
  // an invoice that shows VAT must name the VAT number
  if (!doc.VatNo.empty()) sender.push_back(doc.VatNo);
  b += wPara(joinLines(sender), false, 9, "");
  b += wPara("", false, 0, "");
  std::string recipient;
  // Unlike joinLines, this keeps empty recipient lines as blank lines.
  for (size_t i = 0; i < doc.RecipientLines.size(); ++i) recipient += (i ? "\n" : "") + doc.RecipientLines[i];
  b += wPara(recipient, false, 11, "right");
  b += wPara("", false, 0, "");
  b += wPara(doc.DocTitle, true, 17, "");
  bool offer = doc.Kind == DocKind::Offer;
  std::string ref = word(offer ? Word::OfferNumber : Word::InvoiceNumber) + ": " + doc.DocNumber + "\n" +
                    word(offer ? Word::Date : Word::InvoiceDate) + ": " + fmtx::date(doc.DocDate, df);
  if (!doc.Until.empty())
    ref += "\n" + word(offer ? Word::ValidUntil : Word::PayableUntil) + ": " + fmtx::date(doc.Until, df);
  if (!doc.CustomerNo.empty()) ref += "\n" + word(Word::CustomerNo) + ": " + doc.CustomerNo;
  b += wPara(ref, false, 9, "");
  if (!doc.DocIntro.empty()) b += wPara(doc.DocIntro, false, 10, "");

  // The six columns add up to the table width: 1200 + 4300 + 900 + 900 + 1200 + 1300 = 9800. The
  // head, heading and position rows repeat these widths, so a change has to be made in all of
  // them.
  b += "<w:tbl><w:tblPr><w:tblW w:w=\"9800\" w:type=\"dxa\"/><w:tblBorders>"
       "<w:bottom w:val=\"single\" w:sz=\"4\" w:color=\"CCCCCC\"/>"
       "<w:insideH w:val=\"single\" w:sz=\"4\" w:color=\"DDDDDD\"/></w:tblBorders></w:tblPr>"
       "<w:tblGrid><w:gridCol w:w=\"1200\"/><w:gridCol w:w=\"4300\"/><w:gridCol w:w=\"900\"/>"
       "<w:gridCol w:w=\"900\"/><w:gridCol w:w=\"1200\"/><w:gridCol w:w=\"1300\"/></w:tblGrid>";
  b += "<w:tr>" + wCell(word(Word::ColDate), 1200, true, "") + wCell(word(Word::ColText), 4300, true, "") +
       wCell(word(Word::ColQty), 900, true, "right") + wCell(word(Word::ColUnit), 900, true, "") +
       wCell(word(Word::ColRate), 1200, true, "right") + wCell(word(Word::ColAmount), 1300, true, "right") + "</w:tr>";
  for (auto& l : doc.Lines) {
    // A heading fills all six cells to match the grid, with its text in bold in the second.
    if (l.Heading) {
      b += "<w:tr>" + wCell("", 1200, false, "") + wCell(l.Text, 4300, true, "") + wCell("", 900, false, "") +
           wCell("", 900, false, "") + wCell("", 1200, false, "") + wCell("", 1300, false, "") + "</w:tr>";
      continue;
    }
    // With quantity and rate both zero the two cells stay empty and only the amount shows; if just
    // one of them is zero, both are printed.
    bool some = l.Qty != 0 || l.Rate != 0;
    b += "<w:tr>" + wCell(fmtx::date(l.Date, df), 1200, false, "") + wCell(l.Text, 4300, false, "") +
         wCell(some ? fmtx::num(l.Qty) : "", 900, false, "right") + wCell(l.Unit, 900, false, "") +
         wCell(some ? fmtx::chf(l.Rate) : "", 1200, false, "right") + wCell(fmtx::chf(l.Amount), 1300, false, "right") +
         "</w:tr>";
  }
  b += "</w:tbl>";

  std::vector<TotalLine> sums = totalLines(doc.Sum, lang);
  std::string parts;
  // The lines before the total share one right-aligned paragraph. A label that already ends in CHF
  // gets only a space before the amount, so the currency is not printed twice.
  for (auto& line : sums)
    if (!line.total)
      parts += (parts.empty() ? "" : "\n") + line.label + (line.label.ends_with("CHF") ? " " : " CHF ") + line.amount;
  if (!parts.empty()) b += wPara(parts, false, 10, "right");
  // Relies on totalLines returning at least one line, with the grand total last.
  b += wPara(sums.back().label + " " + sums.back().amount, true, 12, "right");
  if (!doc.DocNotes.empty()) b += wPara(doc.DocNotes, false, 10, "");
  if (!doc.Footer.empty()) b += wPara(doc.Footer, false, 10, "");
  if (auto bill = payableBill(doc)) {
    std::string creditor;
    for (auto& l : lines(bill->Creditor)) creditor += (creditor.empty() ? "" : ", ") + l;
    std::string pay = word(Word::PayableTo) + ": " + fmtx::fmtIBAN(bill->IBAN) + ", " + creditor;
    // without the reference a payment to a QR-IBAN is refused by the bank
    if (bill->RefType != "NON" && !bill->Reference.empty())
      pay += "\n" + word(Word::Reference) + ": " + printedReference(*bill);
    b += wPara(pay + "\n" + word(Word::Note) + ": " + bill->Message, false, 9, "");
  }
  // A4 in twentieths of a point, with margins of 1134, which is 56.7 pt or 20 mm. sectPr has to
  // remain the last child of the body.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         b +
         "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" "
         "w:left=\"1134\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
}

}  // namespace

// The override in the content types and the target in the relationships both name
// word/document.xml; if the third entry is renamed, both must follow or Word cannot find the text.
// An error from the zip writer goes straight to the caller.
Result<std::string> docxFor(const Doc& doc) {
  const std::vector<zipx::Entry> entries{
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", documentXml(doc)},
  };
  return zipx::write(entries, "Word-Datei");
}

// Replaces the leading word of inlineDisposition's result, so the file name is encoded in one
// place. This depends on that result starting with "inline".
std::string attachmentDisposition(const std::string& fileName) {
  std::string inl = inlineDisposition(fileName);
  return "attachment" + inl.substr(std::string("inline").size());
}
}  // namespace documents
