// The invoice PDF checked with real tools: qpdf, pdftotext, pdfinfo, pdftoppm and a QR decoder.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/priced_doc.h"

#include <cstdio>

#include "documents/doc_model.h"
#include "documents/doc_pdf.h"
#include "documents/emergency_sheet.h"
#include "documents/qrbill_draw.h"
#include "documents/logos.h"
#include "documents/pdf_writer.h"
#include "documents/picture.h"
#include "documents/words.h"
#include "support/bill_check.h"
#include "support/test_support.h"

namespace {
// The result of a shell command. code is the raw status from pclose, or -1 when no pipe could be
// opened; 0 means the command ended normally with success, and the tests compare it with nothing
// else. out holds stdout and stderr together.
struct Run {
  int code;
  std::string out;
};
// Reads the pipe to its end before pclose, so a command with much output cannot block on a full
// pipe. Because stderr is merged in, a check that compares out exactly, as with the QR reader,
// also fails when the tool prints a warning.
Run run(const std::string& cmd) {
  Run r{-1, ""};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.code = pclose(p);
  return r;
}

// The sender for the PDF tests. Text values contain their own quotes, round5 is a bare true. The
// IBAN is a QR-IBAN, which calls for a QRR reference. There is no VAT entry, so a test that wants
// VAT adds vat_rate and vat_no to its copy.
Data settings() {
  Data d;
  for (auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"company_name", "\"Hof Sonnegg\""},
           {"owner_name", "\"Hans Muster\""},
           {"street", "\"Sonneggweg\""},
           {"house_no", "\"4\""},
           {"zip", "\"3454\""},
           {"city", "\"Sumiswald\""},
           {"phone", "\"034 123 45 67\""},
           {"iban", "\"CH44 3199 9123 0008 8901 2\""},
           {"invoice_footer", "\"Vielen Dank für Ihren Auftrag.\""},
           {"round5", "true"}})
    d.settings[k] = v;
  return d;
}

// The discount of -50 and the last line of 50 cancel out, so the total is 40 times the number of
// ordinary lines: invoice(1) comes to 40.00 and invoice(0) to 0. The table has two rows more than
// the argument says. The bill gets no amount here; a test that compares the code sets the expected
// one itself.
documents::Doc invoice(int lines) {
  documents::Doc doc;
  doc.Kind = documents::DocKind::Invoice;
  doc.DocTitle = "Rechnung für Paweł";
  doc.DocNumber = "2026-0007";
  doc.DocDate = "2026-03-01";
  doc.Until = "2026-03-31";
  doc.CustomerNo = "12";
  doc.RecipientLines = {"Anna Kühn", "Dorfstrasse 5", "3000 Bern"};
  for (int i = 0; i < lines; ++i)
    doc.Lines.push_back({"2026-02-0" + std::to_string(1 + i % 9), "Position " + std::to_string(i + 1), "h", 2, 20, 40, false});
  doc.Lines.push_back({"", "Rabatt", "", 0, 0, -50, false});
  // The amount of 50 is above 1 × 20 and the final flag is set: this is the row for which the page
  // must show "Mindestmiete".
  doc.Lines.push_back({"2026-02-10", "Mulcher", "h", 1, 20, 50, true});
  doc.Footer = "Vielen Dank für Ihren Auftrag.";
  documents::QRBill b;
  b.IBAN = "CH44 3199 9123 0008 8901 2";
  b.Creditor = {"Landwirtschaftsbetrieb und Lohnunternehmen Sonnegg AG", "Sonneggweg", "4", "3454", "Sumiswald", "CH"};
  b.Debtor = documents::QRAddress{"Anna Kühn", "Dorfstrasse 5", "", "3000", "Bern", "CH"};
  b.RefType = "QRR";
  // The two literals join to "720260007". The reference is filled with zeros on the left to 26
  // digits and gets a check digit, here 1, which gives the printed "00 00000 00000 00000 72026
  // 00071".
  b.Reference = documents::qrrReference("7" "20260007");
  b.Message = "Rechnung 2026-0007";
  doc.QR = b;
  return doc;
}

// Gives each test a temporary folder and the usual route: ready prices the document and adds the
// logos, write renders it to a file, and text and pages question that file with outside tools.
struct Pdf : ::testing::Test {
  testing_support::TempDir dir;
  // priced, with the logos the (empty) data folder gives: the program's own
  documents::Doc ready(const documents::Doc& doc, const Data& d) {
    documents::Doc out = testing_support::priced(doc, d);
    out.Logos = documents::documentLogos(dir.path(), doc.Kind == documents::DocKind::Offer);
    return out;
  }
  // The name is the same each time, so a second write in a test replaces the first file; read what
  // is needed from it before. A failed rendering is recorded with its message and leaves an empty
  // file, and the test goes on, so later checks may fail as a consequence.
  std::string write(const documents::Doc& doc, const Data& d) {
    auto bytes = documents::renderDocPDF(ready(doc, d));
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().msg);
    std::string file = (dir / "doc.pdf").string();
    testing_support::writeAll(file, bytes ? *bytes : "");
    return file;
  }
  // Page 0 stands for the whole document; any other number limits the output to that one page.
  // -layout keeps words that stand side by side on one output line, so labels and table rows can
  // be searched as they look on paper.
  std::string text(const std::string& file, int page = 0) {
    std::string range = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return run("pdftotext -layout" + range + " '" + file + "' -").out;
  }
  // Skips the 6 characters of "Pages:" and lets stoi pass over the blanks before the number. If
  // pdfinfo printed no such line, for instance for an unreadable file, the result is 0, which no
  // test expects.
  int pages(const std::string& file) {
    auto info = run("pdfinfo '" + file + "'").out;
    auto p = info.find("Pages:");
    return p == std::string::npos ? 0 : std::stoi(info.substr(p + 6));
  }
};

TEST_F(Pdf, InvoiceIsValidReadableAndItsQRCodeDecodes) {
  Data d = settings();
  documents::Doc doc = invoice(1);
  std::string file = write(doc, d);
  // Set this environment variable to a path to keep the PDF for viewing, since the temporary
  // folder is the test's own.
  if (const char* keep = std::getenv("TV_KEEP_PDF")) std::filesystem::copy_file(file, keep, std::filesystem::copy_options::overwrite_existing);
  auto check = run("qpdf --check '" + file + "'");
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(pages(file), 1);
  std::string t = text(file);
  // "Pawe." is meant literally: the page fonts use Cp1252, which has no "ł", and toCp1252 puts a
  // full stop there. The document information checked below is Unicode and must keep the "ł". The
  // negative amount is printed with an en dash, not a hyphen.
  for (const char* s : {"Rechnung für Pawe.", "Rechnungsnummer", "2026-0007", "Rechnungsdatum", "01.03.2026",
                        "Kunden-Nr.", "Anna Kühn", "–50.00", "Mindestmiete", "Total CHF", "40.00", "Empfangsschein",
                        "Zahlteil", "CH44 3199 9123 0008 8901 2", "00 00000 00000 00000 72026 00071", "Vor der Einzahlung abzutrennen",
                        "Annahmestelle", "Zusätzliche Informationen", "Vielen Dank für Ihren Auftrag.", "Tel. 034 123 45 67"})
    EXPECT_NE(t.find(s), std::string::npos) << s;
  auto info = run("pdfinfo '" + file + "'").out;
  EXPECT_NE(info.find("Rechnung für Paweł 2026-0007"), std::string::npos) << info;
  EXPECT_NE(info.find("Tarvolin 3."), std::string::npos) << info;

  // the QR code in the picture carries exactly the payload, with the document total
  ASSERT_EQ(run("pdftoppm -r 300 -png -f 1 -l 1 '" + file + "' '" + (dir / "p").string() + "'").code, 0);
  auto decoded = run("ZXingReader -bytes -format QRCode '" + (dir / "p-1.png").string() + "'");
  // The bill in doc has no amount, so the expected payload gets the total by hand: 40 - 50 + 50 =
  // 40. Equality of the whole output also shows that the renderer changed no other field.
  documents::QRBill expected = *doc.QR;
  expected.Amount = 40;
  EXPECT_EQ(decoded.out, documents::Payload(expected));
}

TEST_F(Pdf, ALargeTotalKeepsItsLabelApart) {
  Data d = settings();
  d.settings["vat_rate"] = "8.1";
  d.settings["vat_no"] = "\"CHE-123.456.788\"";
  documents::Doc doc = invoice(0);
  // A single line gives 91'229'567.85. 8.1 % of it is 7'389'594.99585, rounded to 7'389'595.00,
  // and together they make 98'619'162.85, the three amounts looked for below.
  doc.Lines = {{"2026-02-01", "Heu", "t", 1, 91229567.85, 91229567.85, false}};
  std::string file = write(doc, d);
  // every total line: the words left of the amount end at least 2 mm (5.67 pt) before it, also
  // when the amount is wider than its column (91'229'567.85 + 8.1 % = 98'619'162.85)
  std::string boxes = run("pdftotext -bbox '" + file + "' -").out;
  // The output of -bbox is XHTML with one element for each word, in points from the top left. Text
  // arrives escaped, which is why the amounts below are written with &apos; for the thousands
  // mark.
  std::regex word(R"#(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)#");
  struct Word {
    double x1, y, x2;
    std::string text;
  };
  std::vector<Word> words;
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it)
    words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), (*it)[4]});
  int checked = 0;
  for (const char* amount : {"91&apos;229&apos;567.85", "7&apos;389&apos;595.00", "98&apos;619&apos;162.85"}) {
    auto a = std::find_if(words.begin(), words.end(), [&](auto& w) { return w.text == amount; });
    ASSERT_NE(a, words.end()) << amount;
    // Looks at the words that begin at the same height as the amount and end left of it. Comparing
    // y exactly works because equal printed numbers convert to equal doubles; 0.01 allows for
    // rounding in the printed positions.
    for (auto& w : words)
      if (w.y == a->y && w.x2 <= a->x1 + 0.01) {
        EXPECT_GE(a->x1 - w.x2, 5.67) << "«" << w.text << "» beside " << amount;
        ++checked;
      }
  }
  // At least one word for each of the three amounts on average; without this, a layout in which no
  // word shares the amount's height would pass unchecked.
  EXPECT_GE(checked, 3);
}

TEST_F(Pdf, ALongRecipientNameWrapsInsideTheAddressWindow) {
  Data d = settings();
  documents::Doc doc = invoice(1);
  // The name is far wider than the window, which runs from 118 to 190 mm, so it has to be broken
  // over several lines between words.
  doc.RecipientLines = {"Landwirtschaftliche Betriebsgemeinschaft Hinterkappelen-Oberwangen Gebrüder Aeschlimann",
                        "Dorfstrasse 5", "3032 Hinterkappelen"};
  std::string boxes = run("pdftotext -f 1 -l 1 -bbox '" + write(doc, d) + "' -").out;
  std::regex word(R"#(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)#");
  std::set<std::string> seen;
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it) {
    double x1 = std::stod((*it)[1]), y = std::stod((*it)[2]), x2 = std::stod((*it)[3]);
    // the address window: right of 118 mm, in points from the top below the letterhead
    if (y < 140 || y > 230 || x1 < 118 * 72 / 25.4 - 0.5) continue;
    seen.insert((*it)[4]);
    // 190 mm are 538.6 pt, with half a point of tolerance. This check alone would also hold if
    // words were dropped, so the set of seen words is compared with the address afterwards.
    EXPECT_LE(x2, 190 * 72 / 25.4 + 0.5) << (*it)[4] << " runs past the window";
  }
  for (const char* w : {"Landwirtschaftliche", "Betriebsgemeinschaft", "Hinterkappelen-Oberwangen", "Gebrüder", "Aeschlimann",
                        "Dorfstrasse", "3032"})
    EXPECT_TRUE(seen.contains(w)) << w << " is missing from the window";
}

// Two texts overlap when their boxes share more than a hair both across and down.
bool overlap(const documents::PdfWriter::Mark& a, const documents::PdfWriter::Mark& b) {
  // The 0.05 mm lets neighbours touch. A box ending at 50.00 and one starting at 49.97 do not
  // count as overlapping, because 49.97 is not below 49.95. Texts on different pages never do.
  return a.page == b.page && a.x1 < b.x2 - 0.05 && b.x1 < a.x2 - 0.05 && a.y1 < b.y2 - 0.05 && b.y1 < a.y2 - 0.05;
}

// Every text on the page and apart from every other; returns the texts by page for more checks.
void expectTidy(const std::vector<documents::PdfWriter::Mark>& marks, const std::string& what) {
  // Holds pointers into marks, which stays unchanged meanwhile. Empty texts are left out, as they
  // print nothing that could collide.
  std::vector<const documents::PdfWriter::Mark*> texts;
  for (auto& m : marks)
    if (m.kind == documents::PdfWriter::Mark::Text && !m.text.empty()) texts.push_back(&m);
  for (size_t i = 0; i < texts.size(); ++i) {
    auto& a = *texts[i];
    // Marks are in millimetres on A4, 210 × 297. Left and right a margin of 5 mm is required, with
    // 0.1 mm of tolerance; up and down the text only has to stay on the sheet.
    EXPECT_TRUE(a.x1 >= 4.9 && a.x2 <= 205.1 && a.y1 >= 0 && a.y2 <= 297)
        << what << ": «" << a.text << "» leaves the page (" << a.x1 << " – " << a.x2 << ")";
    // Starting at i + 1 takes each pair once and never compares a text with itself.
    for (size_t k = i + 1; k < texts.size(); ++k)
      EXPECT_FALSE(overlap(a, *texts[k])) << what << ": «" << a.text << "» over «" << texts[k]->text << "» on page "
                                          << a.page;
  }
}

// Compares with the whole text of a mark, so a text that was broken over lines or drawn together
// with another one is not found. Page 0 searches all pages.
bool drawn(const std::vector<documents::PdfWriter::Mark>& marks, std::string_view text, int page = 0) {
  return std::any_of(marks.begin(), marks.end(), [&](auto& m) {
    return m.kind == documents::PdfWriter::Mark::Text && m.text == text && (page == 0 || m.page == page);
  });
}

// Renders the same overfull invoice once for each language and reads the recorded marks instead of
// the PDF, which gives exact boxes in millimetres. 30 ordinary lines force a second page.
// Translated labels differ in width, so a layout that fits in German can still collide in another
// language.
TEST_F(Pdf, EveryLanguageFitsLongNamesTitlesAndUnits) {
  using documents::Word;
  Data d = settings();
  d.settings["vat_rate"] = "8.1";
  d.settings["vat_no"] = "\"CHE-123.456.788\"";
  std::string germanCode;
  for (auto& l : documents::languages()) {
    std::string lang(l.code);
    documents::Doc doc = invoice(30);
    doc.Lang = lang;
    doc.DocTitle = documents::kindWord(documents::DocKind::Invoice, lang) +
                   " für landwirtschaftliche Arbeiten am Waldrand im Frühling, Sommer und Herbst 2026 der "
                   "Betriebsgemeinschaft Hinterkappelen";
    doc.RecipientLines = {"Landwirtschaftliche Betriebsgemeinschaft Hinterkappelen-Oberwangen Gebrüder Aeschlimann",
                          "Dorfstrasse 5", "3032 Hinterkappelen"};
    doc.Lines[0] = {"2026-02-01", "Mähen, Zetten, Schwaden und Pressen der Ökowiese hinter dem Hof", "Saisonpauschale",
                    1, 1850, 1850, false};
    doc.Lines[1] = {"2026-02-02", "Transporte", "Pauschale für die ganze Saison inklusive Anfahrt", 12345.5, 1234.55,
                    15240776.03, false};
    // A unit without a blank to break at, so the column must cope with a single word that is too
    // wide. The two units before it can be broken between words.
    doc.Lines[2] = {"2026-02-03", "Mulchen", "Hektarenpauschalenabrechnungseinheit", 2, 20, 40, true};
    std::vector<documents::PdfWriter::Mark> marks;
    auto bytes = documents::renderDocPDF(ready(doc, d), &marks);
    ASSERT_TRUE(bytes) << bytes.error().msg;
    expectTidy(marks, lang);

    // the cells stay in their columns: units between 119 and 143 mm, figures right of them
    int pages = 0;
    for (auto& m : marks) {
      pages = std::max(pages, m.page);
      if (m.kind != documents::PdfWriter::Mark::Text) continue;
      // A long unit is drawn in pieces, so it is recognised by how a piece begins. The limits are
      // the column's edges of 119 and 143 mm with 0.1 mm of tolerance.
      if (m.text.starts_with("Saison") || m.text.starts_with("Hektaren") || m.text.starts_with("Pauschale f")) {
        EXPECT_TRUE(m.x1 >= 118.9 && m.x2 <= 143.1) << lang << ": unit «" << m.text << "» at " << m.x1 << " – " << m.x2;
      }
      // Quantity and amount grow to the left from their right edge, so the left edge shows whether
      // a wide figure runs into the column before it: 103 mm for the quantity, 166 mm for the
      // amount.
      if (m.text == "12'345.5") {
        EXPECT_GE(m.x1, 102.9) << lang;
      }
      if (m.text == "15'240'776.03") {
        EXPECT_GE(m.x1, 165.9) << lang;
      }
    }
    // later pages: title and number, and the page count
    ASSERT_GE(pages, 2) << lang;
    for (int n = 2; n <= pages; ++n) {
      EXPECT_TRUE(drawn(marks, documents::word(lang, Word::PageOf, {std::to_string(n), std::to_string(pages)}), n))
          << lang << " page " << n;
      // The title is too long for one line at the top, so only its beginning, the translated word
      // for the invoice, and its end, the number, are required. The limit of 15 mm keeps the match
      // in the page's head.
      bool head = std::any_of(marks.begin(), marks.end(), [&](auto& m) {
        return m.page == n && m.y2 < 15 && m.text.ends_with(" 2026-0007") && m.text.starts_with(documents::kindWord(documents::DocKind::Invoice, lang));
      });
      EXPECT_TRUE(head) << lang << " page " << n << " has no head with the number";
    }
    EXPECT_FALSE(drawn(marks, documents::word(lang, Word::PageOf, {"1", std::to_string(pages)}))) << "page 1 has none";
    // the document's own words in its language
    for (Word w : {Word::InvoiceNumber, Word::InvoiceDate, Word::PayableUntil, Word::CustomerNo, Word::ColDate,
                   Word::ColText, Word::ColQty, Word::ColUnit, Word::ColRate, Word::ColAmount, Word::MinimumRent,
                   Word::Subtotal, Word::Total, Word::Receipt, Word::PaymentPart, Word::AccountPayableTo,
                   Word::Reference, Word::AdditionalInformation, Word::PayableBy, Word::Currency, Word::Amount,
                   Word::AcceptancePoint, Word::SeparateBeforePaying})
      EXPECT_TRUE(drawn(marks, documents::word(lang, w))) << lang << ": «" << documents::word(lang, w) << "» not drawn";
    EXPECT_TRUE(drawn(marks, documents::word(lang, Word::VatAt, {"8.1"}))) << lang;
    // the code is the same in every language and keeps the rules
    auto codes = bill_check::decode(*bytes, dir.path());
    ASSERT_EQ(codes.size(), 1u) << lang;
    EXPECT_TRUE(bill_check::ruleErrors(codes[0]).empty()) << lang;
    // The German code is the yardstick for the others. This needs "de" to come first in
    // languages(): a language before it would be compared with an empty string.
    if (lang == "de") germanCode = codes[0];
    EXPECT_EQ(codes[0], germanCode) << lang;
    if (const char* keep = std::getenv("TV_KEEP_PDF"))
      testing_support::writeAll(std::string(keep) + "-" + lang + ".pdf", *bytes);
  }
}

// Joins a long, a short and again the long document. Marks count pages through the whole file: 1
// and 2, then 3, then 4 and 5. The printed "Seite 2 von 2" must start afresh with each document
// and so appear on pages 2 and 5.
TEST_F(Pdf, SeveralDocumentsInOneFileCountTheirOwnPages) {
  Data d = settings();
  documents::Doc longOne = invoice(45);
  // Without a bill the long document needs no room for a payment part, and the file holds just one
  // code, that of the short document.
  longOne.QR.reset();
  documents::Doc shortOne = invoice(1);
  shortOne.DocNumber = "2026-0008";
  std::vector<documents::PdfWriter::Mark> marks;
  auto bytes = documents::renderDocsPDF({ready(longOne, d), ready(shortOne, d), ready(longOne, d)}, "Rechnungen", &marks);
  ASSERT_TRUE(bytes) << bytes.error().msg;
  int pages = 0;
  for (auto& m : marks) pages = std::max(pages, m.page);
  ASSERT_EQ(pages, 5) << "two pages, one, two";
  EXPECT_TRUE(drawn(marks, "Seite 2 von 2", 2));
  EXPECT_TRUE(drawn(marks, "Seite 2 von 2", 5));
  // These are the first pages of the three documents, which carry no page count.
  for (int page : {1, 3, 4}) {
    bool head = std::any_of(marks.begin(), marks.end(), [&](auto& m) { return m.page == page && m.text.starts_with("Seite "); });
    EXPECT_FALSE(head) << "page " << page << " starts a document";
  }
  EXPECT_TRUE(drawn(marks, "2026-0008", 3)) << "the second document starts on a page of its own";
  auto codes = bill_check::decode(*bytes, dir.path());
  EXPECT_EQ(codes.size(), 1u);
  // An empty selection is an error with a message for the user, not an empty PDF.
  EXPECT_EQ(documents::renderDocsPDF({}, "leer").error().msg, "Keine Dokumente gewählt.");
}

TEST_F(Pdf, AReminderInEveryLanguage) {
  using documents::Word;
  Data d = settings();
  for (auto& l : documents::languages()) {
    std::string lang(l.code);
    documents::ReminderLetter r;
    r.doc = ready(invoice(1), d);
    r.doc.Lang = lang;
    r.title = documents::word(lang, Word::Reminder1);
    r.date = "2026-05-01";
    r.due = "2026-05-31";
    r.text = documents::word(lang, Word::ReminderText1, {"31.05.2026"});
    r.feeLabel = documents::word(lang, Word::ReminderFee);
    // The figures belong together: 40 invoiced less 15 paid leaves 25 open, and with a fee of 10
    // the amount to pay is 35. They are filled in by hand, so keep them consistent when changing
    // one.
    r.invoiceTotal = 40;
    r.payments = {{"2026-04-10", 15}};
    r.open = 25;
    r.fees = 10;
    r.amount = 35;
    std::vector<documents::PdfWriter::Mark> marks;
    auto bytes = documents::renderReminderPDF(r, &marks);
    ASSERT_TRUE(bytes) << bytes.error().msg;
    expectTidy(marks, lang);
    for (std::string w : {std::string(documents::word(lang, Word::Reminder1)), documents::word(lang, Word::InvoiceOf, {"2026-0007", "01.03.2026"}),
                          documents::word(lang, Word::PaymentOf, {"10.04.2026"}), std::string(documents::word(lang, Word::OpenAmount)),
                          std::string(documents::word(lang, Word::ReminderFee)), std::string(documents::word(lang, Word::ToPay)),
                          std::string(documents::word(lang, Word::PaymentPart)), std::string(documents::word(lang, Word::PayableUntil))})
      EXPECT_TRUE(drawn(marks, w)) << lang << ": «" << w << "» not drawn";
    auto codes = bill_check::decode(*bytes, dir.path());
    ASSERT_EQ(codes.size(), 1u) << lang;
    EXPECT_EQ(bill_check::line(codes[0], 18), "35.00") << lang;
  }
}

TEST_F(Pdf, FortyLinesRepeatTheHeadAndALongTextMovesThePaymentPart) {
  Data d = settings();
  documents::Doc forty = invoice(40);
  // Without a payment part only the rows decide the number of pages; with the discount and the
  // minimum rent there are 42 of them.
  forty.QR.reset();
  std::string file = write(forty, d);
  EXPECT_EQ(pages(file), 2);
  EXPECT_NE(text(file, 2).find("Bezeichnung"), std::string::npos) << "table head again on page 2";

  documents::Doc shortDoc = invoice(2);
  std::string longText;
  for (int i = 0; i < 14; ++i) longText += "Bemerkungszeile " + std::to_string(i) + "\n";
  shortDoc.DocNotes = longText;  // the closing text then ends below 184 mm
  file = write(shortDoc, d);
  EXPECT_EQ(pages(file), 2);
  EXPECT_EQ(text(file, 1).find("Zahlteil"), std::string::npos);
  std::string second = text(file, 2);
  EXPECT_NE(second.find("Zahlteil"), std::string::npos);
  // The payment part moves to page 2 alone: the total stays on page 1 with its table and is not
  // printed again.
  EXPECT_EQ(second.find("Total CHF"), std::string::npos);
}

TEST_F(Pdf, LongIntroductionAndClosingTextsGoOnOnTheNextPage) {
  Data d = settings();
  documents::Doc doc = invoice(1);
  for (int i = 1; i <= 70; ++i) doc.DocIntro += "Einleitung Zeile " + std::to_string(i) + "\n";
  for (int i = 1; i <= 90; ++i) doc.DocNotes += "Schluss Zeile " + std::to_string(i) + "\n";
  std::string file = write(doc, d);
  EXPECT_EQ(run("qpdf --check '" + file + "'").code, 0);
  int n = pages(file);
  EXPECT_GE(n, 4);
  std::string all = text(file);
  // The newline at the end of each search text matters: without it "Schluss Zeile 7" would also be
  // found in "Schluss Zeile 70" and a lost line would go unnoticed. One loop serves both texts, as
  // the introduction has just 70 lines.
  for (int i = 1; i <= 90; ++i) {
    if (i <= 70) {
      EXPECT_NE(all.find("Einleitung Zeile " + std::to_string(i) + "\n"), std::string::npos) << i;
    }
    EXPECT_NE(all.find("Schluss Zeile " + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  // The introduction fills page 1 and ends on page 2, so its last line shows that the text went on
  // there instead of being cut.
  EXPECT_NE(text(file, 2).find("Einleitung Zeile 70"), std::string::npos);
  EXPECT_NE(text(file, n).find("Zahlteil"), std::string::npos) << "the payment part after the last text";
}

TEST_F(Pdf, OfferHasNoPaymentPartAndNoAmountGivesBlankFields) {
  Data d = settings();
  documents::Doc offer = invoice(1);
  offer.Kind = documents::DocKind::Offer;
  offer.QR.reset();
  std::string t = text(write(offer, d));
  EXPECT_NE(t.find("Offertnummer"), std::string::npos);
  EXPECT_EQ(t.find("Zahlteil"), std::string::npos);

  documents::Doc zero = invoice(0);
  // No lines means a total of 0, which leaves the amount open. Together with the missing debtor
  // this asks for both kinds of blank field, while the bill itself stays and keeps its code.
  zero.Lines.clear();
  zero.QR->Debtor.reset();
  std::string file = write(zero, d);
  t = text(file);
  EXPECT_NE(t.find("Zahlbar durch (Name/Adresse)"), std::string::npos);
  ASSERT_EQ(run("pdftoppm -r 300 -png '" + file + "' '" + (dir / "z").string() + "'").code, 0);
  auto decoded = run("ZXingReader -bytes -format QRCode '" + (dir / "z-1.png").string() + "'");
  // zero.QR never got an amount, so its payload has an empty one. Nothing is added here, unlike in
  // the test with the total of 40.
  documents::QRBill expected = *zero.QR;
  EXPECT_EQ(decoded.out, documents::Payload(expected)) << "no amount and no debtor in the code";
}

// Customers and invoices as the program keeps them, each kind of bill once.
struct Bills : Pdf {
  // A member, so each test has a fresh copy and may change the sender's settings on the way
  // without touching another test.
  Data d = settings();
  Bills() {
    // Sets what all customers share and leaves the rest to fill, so each call shows only the
    // fields that make its customer special.
    auto customer = [&](int64_t id, auto&& fill) {
      Customer c;
      c.id = id;
      c.country = "CH";
      fill(c);
      d.customers.push_back(c);
    };
    customer(1, [](Customer& c) { c.last_name = "Nur Name"; });
    // An address as free text. The country stands only in the postcode's prefix: "D-78234 Singen"
    // must come out as postcode 78234, place Singen and country DE, although the customer's own
    // country says CH.
    customer(2, [](Customer& c) { c.billing_address = "Gasthof Krone\nHauptstrasse 12\nD-78234 Singen"; });
    customer(3, [](Customer& c) {
      c.first_name = "Anna";
      c.last_name = "Kühn";
      c.street = "Dorfstrasse 5";
      c.zip = "3000";
      c.city = "Bern";
    });
  }
  // Hides the free function of the same name inside this fixture. The number is "2026-00" plus the
  // id, so id 13 gives 2026-0013; ids of two digits keep the usual form. Quantity 1 makes rate and
  // amount equal, and a negative amount makes it a credit note.
  Invoice invoice(int64_t id, int64_t customer, double amount) {
    Invoice inv;
    inv.id = id;
    inv.number = "2026-00" + std::to_string(id);
    inv.customer_id = customer;
    inv.date = "2026-03-01";
    InvoiceItem it;
    it.text = amount < 0 ? "Gutschrift Rückgabe" : "Pflügen";
    it.quantity = 1;
    it.rate = amount;
    it.amount = amount;
    inv.items = {it};
    return inv;
  }
  // Takes a stored invoice the whole way: invoiceDoc, rendering, and reading the QR codes back
  // from the page. Each bill has its own folder name, so the decoder's files do not mix. An empty
  // list means the page has no code, which is what the last cases of the test expect.
  std::vector<std::string> bills(const Invoice& inv, const std::string& name) {
    auto pdf = documents::renderDocPDF(documents::invoiceDoc(d, inv, documents::documentLogos(dir.path(), false)));
    EXPECT_TRUE(pdf);
    return pdf ? bill_check::decode(*pdf, dir / name) : std::vector<std::string>{};
  }
};

TEST_F(Bills, EveryKindOfBillKeepsTheRules) {
  using bill_check::line;
  std::vector<std::string> all;
  // Expects exactly one code that keeps the rules and returns its payload for the checks on single
  // lines. It also collects the payload in all, so bills that go through here are part of the
  // independent check. Without a code it returns an empty string rather than reading a missing
  // element.
  auto one = [&](const Invoice& inv, const std::string& name) {
    auto found = bills(inv, name);
    EXPECT_EQ(found.size(), 1u) << name;
    if (found.empty()) return std::string();
    auto errors = bill_check::ruleErrors(found[0]);
    EXPECT_TRUE(errors.empty()) << name << ": " << (errors.empty() ? "" : errors[0]);
    all.push_back(found[0]);
    return found[0];
  };

  // QR-IBAN, a customer with only a name: no debtor, the blank payer field
  std::string p = one(invoice(11, 1, 120.5), "name-only");
  for (size_t i = 20; i < 27; ++i) EXPECT_EQ(line(p, i), "") << i;
  EXPECT_EQ(line(p, 27), "QRR");
  EXPECT_EQ(line(p, 18), "120.50");

  // a foreign billing address
  p = one(invoice(12, 2, 80), "foreign");
  EXPECT_EQ(line(p, 21), "Gasthof Krone");
  EXPECT_EQ(line(p, 22), "Hauptstrasse 12");
  EXPECT_EQ(line(p, 24), "78234");
  EXPECT_EQ(line(p, 25), "Singen");
  EXPECT_EQ(line(p, 26), "DE");

  // an ordinary IBAN: a creditor reference made from the invoice number
  d.settings["iban"] = "\"CH93 0076 2011 6238 5295 7\"";
  p = one(invoice(13, 3, 45), "scor");
  EXPECT_EQ(line(p, 27), "SCOR");
  // The reference is made from the digits of 2026-0013, that is "20260013".
  EXPECT_EQ(line(p, 28), documents::scorReference("202600" "13"));
  EXPECT_EQ(line(p, 21), "Anna Kühn");
  std::string file = write(documents::invoiceDoc(d, invoice(13, 3, 45)), d);
  EXPECT_NE(text(file).find(documents::printedReference(*documents::invoiceDoc(d, invoice(13, 3, 45)).QR)), std::string::npos)
      << "the reference is printed in groups of four";

  // no amount: the field stays empty for the payer
  p = one(invoice(14, 3, 0), "no-amount");
  EXPECT_EQ(line(p, 18), "");

  // Checks the four collected payloads together by a second route; an empty answer means no
  // complaint.
  EXPECT_EQ(bill_check::independentCheck(all, dir / "check"), "");

  // bills that cannot be paid: no payment part at all
  EXPECT_TRUE(bills(invoice(15, 3, -80), "credit").empty()) << "a credit note invites no payment";
  EXPECT_EQ(text(write(documents::invoiceDoc(d, invoice(15, 3, -80)), d)).find("Zahlteil"), std::string::npos);
  // 1e9 is just above 999'999'999.99, the highest amount a Swiss QR bill can carry.
  EXPECT_TRUE(bills(invoice(16, 3, 1e9), "too-high").empty());
  // This comes last because the change stays in d: any later bill would lack the sender's place
  // too, and so have no code.
  d.settings["city"] = "\"\"";
  EXPECT_TRUE(bills(invoice(17, 3, 10), "incomplete-sender").empty());
}

// A segment crosses a box when a part of it lies inside (Liang–Barsky clipping).
bool crosses(const documents::PdfWriter::Mark& line, const documents::PdfWriter::Mark& box) {
  double t0 = 0, t1 = 1, dx = line.x2 - line.x1, dy = line.y2 - line.y1;
  // Each pair is one edge of the box. For a line from (0,5) to (10,5) and a box from 2 to 4 across
  // and 4 to 6 down, the left edge raises t0 to 0.2 and the right edge lowers t1 to 0.4, so it
  // crosses.
  for (auto [p, q] : {std::pair{-dx, line.x1 - box.x1}, {dx, box.x2 - line.x1}, {-dy, line.y1 - box.y1}, {dy, box.y2 - line.y1}}) {
    // p is 0 when the line runs parallel to this edge. It then either lies wholly outside, with q
    // negative, or the edge sets no limit; dividing would make no sense. At y = 7 in the box
    // above, q is 6 - 7 = -1.
    if (p == 0) {
      if (q < 0) return false;
      continue;
    }
    double t = q / p;
    if (p < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
  }
  // A part remains inside when the entry does not come after the exit. Equality counts, so a line
  // that only touches a corner is reported as well.
  return t0 <= t1;
}

TEST(BillLayout, NoLineCrossesATextAndBlankFieldsStayInTheirSections) {
  documents::QRBill full;
  full.IBAN = "CH44 3199 9123 0008 8901 2";
  full.Creditor = {"Landwirtschaftsbetrieb und Lohnunternehmen Sonnegg AG", "Sonneggweg", "4", "3454", "Sumiswald", "CH"};
  full.RefType = "QRR";
  full.Reference = documents::qrrReference("2026000712");
  full.Message = "Rechnung 2026-0007 für Arbeiten im Frühling und im Sommer auf den Feldern am Waldrand";
  // the billing information has no blanks: it is broken inside the column
  full.BillInfo = "//S1/10/2026-0007/11/261005/30/123456788/32/2.6:1000;8.1:500.5;0:200/40/0:30";
  documents::QRBill plain = full;
  plain.BillInfo.clear();
  plain.Creditor.Name = "Hof Sonnegg";
  plain.RefType = "NON";
  plain.Reference.clear();
  plain.Message.clear();
  // Three kinds of bill come from one: full has every text but neither payer nor amount, plain
  // drops the optional texts, and withDebtor has everything. The copies are taken before
  // full.Amount is set, so the order of these lines matters when a field is added.
  documents::QRBill withDebtor = full;
  withDebtor.Amount = 1234.5;
  full.Amount = 0;
  withDebtor.Debtor = documents::QRAddress{"Gasthof Krone, Familie Muster-Meier", "Hauptstrasse", "12", "78234", "Singen", "DE"};
  for (auto& language : documents::languages())
  for (const documents::QRBill* b : {&full, &plain, &withDebtor}) {
    documents::PdfWriter pdf;
    std::vector<documents::PdfWriter::Mark> marks;
    // The list has to be connected before anything is drawn, as the checks work on what the writer
    // records from here on.
    pdf.traceInto(&marks);
    pdf.addPage();
    ASSERT_TRUE(documents::drawQRBill(pdf, *b, language.code));
    expectTidy(marks, std::string(language.code));
    std::vector<documents::PdfWriter::Mark> fields;
    for (auto& m : marks) {
      if (m.kind == documents::PdfWriter::Mark::Field) fields.push_back(m);
      if (m.kind != documents::PdfWriter::Mark::Line) continue;
      for (auto& t : marks)
        if (t.kind == documents::PdfWriter::Mark::Text) {
          EXPECT_FALSE(crosses(m, t)) << "line at " << m.x1 << "," << m.y1 << " crosses «" << t.text << "»";
        }
    }
    for (auto& t : marks)
      if (t.kind == documents::PdfWriter::Mark::Text) {
        EXPECT_LE(t.x2, 205.0) << "«" << t.text << "» runs past the margin";
      }
    // each blank field lies inside its section: the receipt's within its 5 mm margins and above
    // its amount section, the payment part's amount field left of the information column
    struct Section {
      double x1, y1, x2, y2;
    } receiptInfo{5, 204, 57, 257}, receiptAmount{5, 257, 57, 274}, amount{67, 257, 118, 277}, info{118, 197, 205, 292};
    for (auto& f : fields) {
      bool inside = false;
      // Any one section is enough, but the field must lie in it completely; one that reaches
      // across a border, such as from the receipt's information into its amount at 257 mm, fails.
      for (auto& s : {receiptInfo, receiptAmount, amount, info})
        inside = inside || (f.x1 >= s.x1 && f.x2 <= s.x2 && f.y1 >= s.y1 && f.y2 <= s.y2);
      EXPECT_TRUE(inside) << "field " << f.x1 << "," << f.y1 << " – " << f.x2 << "," << f.y2;
      for (auto& t : marks) {
        if (t.kind == documents::PdfWriter::Mark::Text) {
          EXPECT_FALSE(t.x1 < f.x2 && f.x1 < t.x2 && t.y1 < f.y2 && f.y1 < t.y2) << "«" << t.text << "» in a field";
        }
      }
    }
    // A missing payer leaves one blank field in the receipt and one in the payment part, and so
    // does a missing amount. full therefore has 4 fields and withDebtor none.
    EXPECT_EQ(fields.size(), (b->Debtor ? 0u : 2u) + (b->Amount > 0 ? 0u : 2u));
  }
}

// Each way into the picture code has to turn these files down by itself: the check, the decoder
// function, the size query, which answers 0 × 0, and the PDF writer. The two intact files at the
// end, one progressive and one grey, show that the check does not simply refuse unusual JPEGs.
TEST(Pictures, AJpegWithAnOverlongOrUndefinedHuffmanTableNeverReachesTheDecoder) {
  documents::PdfWriter pdf;
  pdf.addPage();
  for (const char* name : {"huffman-overflow.jpg", "huffman-overflow-cut.jpg", "huffman-overflow-fill.jpg",
                           "undefined-table.jpg", "undefined-table-later.jpg"}) {
    std::string bad = testing_support::readAll(std::filesystem::path(TARVOLIN_FIXTURES) / "pictures" / name);
    EXPECT_FALSE(documents::decoderSafe(bad)) << name;
    EXPECT_FALSE(documents::decodePicture(bad)) << name;
    EXPECT_EQ(documents::imgSize(bad), (std::pair<int, int>{0, 0})) << name;
    EXPECT_FALSE(pdf.image(bad, "jpg", 10, 10, 20, 20)) << name;
  }
  for (const char* name : {"progressive.jpg", "grey.jpg"}) {
    std::string good = testing_support::readAll(std::filesystem::path(TARVOLIN_FIXTURES) / "pictures" / name);
    EXPECT_TRUE(documents::decoderSafe(good)) << name;
    EXPECT_TRUE(pdf.image(good, "jpg", 10, 10, 20, 20)) << name;
  }
}

TEST(Cp1252, Conversion) {
  // "ł" has no place in Cp1252 and becomes a full stop. The expected literal is split after \xFC
  // because the "e" that follows is a hexadecimal digit and would be read as part of the escape.
  EXPECT_EQ(documents::toCp1252("Grüezi – € ł"), "Gr\xFC" "ezi \x96 \x80 .");
  EXPECT_EQ(documents::toCp1252("“Ja”"), "\x93Ja\x94");
}
}  // namespace

namespace {
TEST_F(Pdf, DocumentLogosAsTheLogoSettingsSay) {
  std::filesystem::create_directories(documents::logoDir(dir.path()));
  testing_support::writeAll(documents::logoDir(dir.path()) / "firmenlogo.png", std::string(documents::tarvolinLogo()));
  // One row for each combination: the settings to save, whether the document is an offer, and the
  // logos expected. The sizes "klein", "normal" and "gross" stand for heights of 11, 14 and 18. In
  // the fourth row the company logo is kept off offers, and the program's logo does not step in
  // for it.
  struct Case {
    documents::LogoConfig cfg;
    bool offer;
    bool company, left, program;
    double height;
  } cases[] = {
      // the program's logo never beside the business's
      {{true, true, "links", "klein", true}, false, true, true, false, 11},
      {{true, false, "rechts", "gross", true}, true, true, false, false, 18},
      {{false, true, "rechts", "normal", true}, false, false, false, true, 14},
      {{true, true, "rechts", "normal", false}, true, false, false, false, 14},  // not on offers
      {{true, true, "rechts", "normal", false}, false, true, false, false, 14},
      // a fresh install: neither
      {{}, false, false, false, false, 14},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(documents::saveLogos(dir.path(), c.cfg));
    documents::DocLogos got = documents::documentLogos(dir.path(), c.offer);
    std::string which = std::to_string(&c - cases);
    EXPECT_EQ(got.Company.has_value(), c.company) << which;
    EXPECT_EQ(got.Program, c.program) << which;
    // Side and height are compared only where a company logo is expected.
    if (c.company) {
      EXPECT_EQ(got.CompanyLeft, c.left) << which;
      EXPECT_EQ(got.Height, c.height) << which;
    }
  }
}
}  // namespace

namespace {
// Works on its own copy. Printed addresses lose the blank at which a line is broken, so both sides
// of a comparison are stripped before one is searched in the other.
std::string withoutBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// Long names, streets and places of both sides, against the boxes of the receipt and the payment part: every
// text stays inside its section, none lies on another, and the payment part prints what the code holds (the
// receipt may shorten a line with "…", never show what the code does not hold).
TEST_F(Pdf, EveryFieldOfTheBillStaysInItsBoxAndPrintsWhatTheCodeHolds) {
  using documents::QRAddress;
  const QRAddress farm{"Hof Sonnegg", "Sonneggweg", "4", "3454", "Sumiswald", "CH"};
  const QRAddress longFarm{"Landwirtschaftliche Betriebsgemeinschaft Oberer Emmentaler Höhenweg Zürcher-Bachmann & Söhne",
                           "Oberer Chrummholzweg bei der alten Käserei und Mosterei", "117a", "3456",
                           "Trachselwald-Oberdorf bei Sumiswald", "CH"};
  // Name and street are longer than the 70 characters a Swiss QR bill allows. The page is
  // therefore compared with what the decoded code holds and not with these values.
  const QRAddress widest{std::string(80, 'W'), std::string(75, 'M'), std::string(16, 'W'), std::string(16, '8'),
                         std::string(35, 'W'), "CH"};
  // Most of these letters take two bytes in UTF-8, so a limit counted in bytes would cut too early
  // or in the middle of a letter.
  const QRAddress twoByte{"Šćžđ Ĺľŕ Œuvre Ţara Ăbc Ŕřš Ťťů Žžš Ććč Łłń Śśź Ėėę Ūūų Ōōŏ Ġġġ Ħħħ Ĳĳ",
                          "Łąkowa ŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠŠ", "12", "1700", "Fribourg",
                          "CH"};
  struct Case {
    const char* what;
    QRAddress creditor;
    std::optional<QRAddress> debtor;
    double amount;
    std::string message, billInfo;
  } cases[] = {
      {"the customer of the report", farm, longFarm, 1691.90, "Rechnung 2026-0001", "//S1/10/2026-0001/11/261001"},
      {"both sides at their limits", longFarm, longFarm, 1691.90, std::string(140, 'x'), ""},
      {"letters as wide as they come", widest, widest, 999999999.99,
       "Rechnung 2026-0001 für Arbeiten im Frühling und im Sommer auf den Feldern am Waldrand und an der Strasse",
       "//S1/10/2026-0001/11/261005/30/123456788/32/2.6:1000;8.1:500.5;0:200/40/0:30"},
      {"two-byte letters", twoByte, twoByte, 12.5, "Rechnung 2026-0001", ""},
      {"no payer, no amount", widest, std::nullopt, 0, std::string(140, 'M'), ""},
  };
  // The sections of the bill in millimetres. The receipt ends at 57 and the payment part starts at
  // 67, 5 mm on either side of the cut line at 62, so no text may stand between them.
  struct Box {
    const char* name;
    double x1, y1, x2, y2;
  } boxes[] = {{"receipt title", 5, 197, 57, 204},        {"receipt information", 5, 204, 57, 257},
               {"receipt amount", 5, 257, 57, 274},       {"acceptance point", 5, 274, 57, 292},
               {"payment part title", 67, 197, 118, 204}, {"payment amount", 67, 257, 118, 282},
               {"payment information", 118, 197, 205, 282}};
  for (auto& c : cases) {
    documents::QRBill b;
    b.IBAN = "CH44 3199 9123 0008 8901 2";
    b.Creditor = c.creditor;
    b.Debtor = c.debtor;
    b.Amount = c.amount;
    b.RefType = "QRR";
    b.Reference = documents::qrrReference("2026000112");
    b.Message = c.message;
    b.BillInfo = c.billInfo;
    documents::PdfWriter pdf;
    std::vector<documents::PdfWriter::Mark> marks;
    pdf.traceInto(&marks);
    pdf.addPage();
    ASSERT_TRUE(documents::drawQRBill(pdf, b, "de"));
    expectTidy(marks, c.what);
    std::vector<std::string> payment;
    for (auto& m : marks) {
      if (m.kind != documents::PdfWriter::Mark::Text || m.y2 < 192) continue;
      bool inside = std::ranges::any_of(boxes, [&](const Box& x) {
        return m.x1 >= x.x1 - 0.01 && m.x2 <= x.x2 + 0.01 && m.y1 >= x.y1 - 0.01 && m.y2 <= x.y2 + 0.01;
      });
      EXPECT_TRUE(inside) << c.what << ": «" << m.text << "» at " << m.x1 << "," << m.y1 << " – " << m.x2 << "," << m.y2;
      // Everything from 118 mm on belongs to the information column. The pieces are kept in the
      // order they were drawn, which must be the reading order for the searches below to succeed.
      if (m.x1 >= 118) payment.push_back(m.text);
    }
    // the code as drawn, read back from the page
    auto bytes = pdf.output();
    ASSERT_TRUE(bytes);
    auto codes = bill_check::decode(*bytes, dir.path());
    ASSERT_EQ(codes.size(), 1u) << c.what;
    EXPECT_TRUE(bill_check::ruleErrors(codes[0]).empty()) << c.what;
    auto field = [&](size_t n) { return bill_check::line(codes[0], n); };
    std::string printed;
    for (auto& t : payment) printed += t;
    // Name, street, house number, postcode and place, joined as they are printed one after the
    // other. Without blanks the small farm reads "HofSonneggSonneggweg43454Sumiswald", wherever
    // its lines are broken.
    std::string creditor = field(5) + field(6) + field(7) + field(8) + field(9);
    std::string debtor = field(21) + field(22) + field(23) + field(24) + field(25);
    EXPECT_NE(withoutBlanks(printed).find(withoutBlanks(creditor)), std::string::npos) << c.what << ": " << printed;
    EXPECT_NE(withoutBlanks(printed).find(withoutBlanks(debtor)), std::string::npos) << c.what << ": " << printed;
    EXPECT_NE(withoutBlanks(printed).find(withoutBlanks(field(29))), std::string::npos) << c.what << ": the message";
    // Needed beside the search above: with no debtor the text searched for is empty and would be
    // found anywhere.
    EXPECT_EQ(field(21).empty(), !c.debtor) << c.what;
    // the receipt's address lines are the code's, at most shortened
    std::string code = withoutBlanks(creditor + debtor);
    for (auto& m : marks) {
      if (m.kind != documents::PdfWriter::Mark::Text || m.x1 > 62 || m.y1 < 204 || m.y2 > 257) continue;
      std::string t = m.text, shown = m.text;
      bool shortened = shown.ends_with("…");
      // "…" takes three bytes in UTF-8, so its length is asked from a string instead of removing
      // one character. What remains must be a piece of the code's address.
      if (shortened) shown.erase(shown.size() - std::string("…").size());
      if (shown.starts_with("CH44 ") || shown.starts_with("00 00") || shown.starts_with("Zahlbar durch") ||
          shown.starts_with("Konto / ") || shown == "Referenz")
        continue;  // headings, account and reference
      EXPECT_NE(code.find(withoutBlanks(shown)), std::string::npos) << c.what << ": «" << t << "» is not in the code";
    }
  }
}

// The case as a farmer met it, in the PDF as pdftotext reads it: the payer's place ends above "Währung".
TEST_F(Pdf, TheReceiptsPayerEndsAboveTheAmount) {
  documents::QRBill b;
  b.IBAN = "CH4431999123000889012";
  b.Creditor = {"Landwirtschaftsbetrieb und Lohnunternehmen Sonnegg AG", "Sonneggweg", "4", "3454", "Sumiswald", "CH"};
  b.Debtor = documents::QRAddress{
      "Landwirtschaftliche Betriebsgemeinschaft Oberer Emmentaler Höhenweg Zürcher-Bachmann & Söhne",
      "Oberer Chrummholzweg bei der alten Käserei und Mosterei", "117a", "3456", "Trachselwald-Oberdorf bei Sumiswald",
      "CH"};
  b.Amount = 1691.90;
  b.RefType = "QRR";
  b.Reference = documents::qrrReference("2026000112");
  documents::PdfWriter pdf;
  pdf.addPage();
  ASSERT_TRUE(documents::drawQRBill(pdf, b, "de"));
  auto bytes = pdf.output();
  ASSERT_TRUE(bytes);
  testing_support::writeAll(dir / "bill.pdf", *bytes);
  std::string boxes = run("pdftotext -bbox '" + (dir / "bill.pdf").string() + "' -").out;
  // the lowest word of the receipt's information and the top of its amount heading, in points from the top
  double lowest = 0, amountTop = 1e9;
  std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it) {
    double x1 = std::stod((*it)[1]), y1 = std::stod((*it)[2]), x2 = std::stod((*it)[3]), y2 = std::stod((*it)[4]);
    std::string w = (*it)[5];
    // Turns millimetres into points: words that reach past the cut line at 62 mm or begin above
    // 204 mm are not part of the receipt's lower half.
    if (x2 > 62 / 25.4 * 72 || y1 < 204 / 25.4 * 72) continue;  // the receipt's information and amount only
    // The amount section gives its upper edge by the word "Währung". Its other words and the
    // acceptance point are left out below, as they lie beneath it by design; "1" and "691.90" are
    // two words because a blank separates the thousands.
    if (w == "Währung") amountTop = std::min(amountTop, y1);
    else if (!std::set<std::string>{"Betrag", "CHF", "1", "691.90", "Annahmestelle"}.contains(w))
      lowest = std::max(lowest, y2);
    EXPECT_LE(x2, 57 / 25.4 * 72 + 0.5) << w << " runs into the cut line";
  }
  // Were the heading not found, amountTop would still be 1e9 and the last comparison would pass
  // for any layout.
  ASSERT_LT(amountTop, 1e9) << boxes;
  EXPECT_LT(lowest, amountTop) << "the payer runs over the amount";
}
}  // namespace

TEST_F(Pdf, TheEmergencySheetCarriesTheCodeAsTextAndQRCode) {
  const std::string code = "K7QM-82GK-WKHN-BVCW-DVYD-HYVE-QGW8-9M1M-C2M8-EV4T-R31Z-G2CK-1EPG-84K5";
  auto bytes = documents::emergencySheetPDF(code, "HKT7ZR", "Hof Sonnegg", "18.12.2026");
  ASSERT_TRUE(bytes) << bytes.error().msg;
  std::string file = (dir / "notfall.pdf").string();
  testing_support::writeAll(file, *bytes);
  EXPECT_EQ(run("qpdf --check '" + file + "'").code, 0);
  EXPECT_EQ(pages(file), 1);
  std::string t = text(file);
  // The code is searched in two pieces, because it is too long for one printed line and a single
  // search would miss it at the break.
  for (const char* s : {"Notfallblatt", "HKT7ZR", "Hof Sonnegg", "K7QM-82GK-WKHN-BVCW-DVYD-HYVE-QGW8",
                        "C2M8-EV4T-R31Z-G2CK-1EPG-84K5", "Tarvolin Cloud holen", "verloren"})
    EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
  ASSERT_EQ(run("pdftoppm -r 150 -png '" + file + "' '" + (dir / "n").string() + "'").code, 0);
  if (const char* keep = std::getenv("TV_KEEP_PNG")) std::filesystem::copy_file(dir / "n-1.png", keep, std::filesystem::copy_options::overwrite_existing);
  // The QR code must hold the full code with its hyphens and nothing else, so that scanning gives
  // the same as typing it from the sheet.
  EXPECT_EQ(run("ZXingReader -bytes -format QRCode '" + (dir / "n-1.png").string() + "'").out, code);
}
