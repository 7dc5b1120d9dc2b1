// The invoice PDF checked with real tools: qpdf, pdftotext, pdfinfo, pdftoppm and a QR decoder.
#include <gtest/gtest.h>

#include <cstdio>

#include "docs/doc_pdf.h"
#include "docs/pdf_writer.h"
#include "support/test_support.h"

namespace {
// The tests render documents to a PDF in a temporary folder and let command line tools judge the
// result, so the checks rest on what another reader sees and not on the writer's own view. The
// builders supply settings and an invoice, the fixture writes the file and reads its text and page
// count back, and the tests change the invoice before rendering. QR codes are turned into
// pictures, decoded and compared with the payload computed separately.
struct Run {
  int code;
  std::string out;
};
// Error output is merged into out, so a failed check can print it. The code is -1 if the pipe
// can't be opened, otherwise the wait status from pclose; zero means success, but other values are
// not plain exit codes.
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

// Settings hold JSON text, which is why strings carry their own quotes and the switch does not.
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

// Each counted line adds 40, while the discount of 50 and the machine line of 50 cancel out, so
// the total is 40 times the number of lines. The bill's Amount is left unset here.
Doc invoice(int lines) {
  Doc doc;
  doc.DocKind = "Rechnung";
  doc.DocTitle = "Rechnung für Paweł";
  doc.DocNumber = "2026-0007";
  doc.DocDate = "2026-03-01";
  doc.Until = "2026-03-31";
  doc.UntilLabel = "Zahlbar bis";
  doc.CustomerNo = "12";
  doc.RecipientLines = {"Anna Kühn", "Dorfstrasse 5", "3000 Bern"};
  for (int i = 0; i < lines; ++i)
    doc.Lines.push_back({"2026-02-0" + std::to_string(1 + i % 9), "Position " + std::to_string(i + 1), "h", 2, 20, 40, false});
  doc.Lines.push_back({"", "Rabatt", "", 0, 0, -50, false});
  doc.Lines.push_back({"2026-02-10", "Mulcher", "h", 1, 20, 50, true});
  doc.Footer = "Vielen Dank für Ihren Auftrag.";
  QRBill b;
  b.IBAN = "CH44 3199 9123 0008 8901 2";
  b.Creditor = {"Hof Sonnegg", "Sonneggweg", "4", "3454", "Sumiswald", "CH"};
  b.Debtor = QRAddress{"Anna Kühn", "Dorfstrasse 5", "", "3000", "Bern", "CH"};
  b.RefType = "QRR";
  // The two literals join to 720260007, which is padded to 26 digits and given the check digit 1.
  // The printed form then ends in 72026 00071.
  b.Reference = qrrReference("7" "20260007");
  b.Message = "Rechnung 2026-0007";
  doc.QR = b;
  return doc;
}

struct Pdf : ::testing::Test {
  testing_support::TempDir dir;
  // Each call overwrites the same doc.pdf, so a file must be read before the next one is written.
  // EXPECT is used because ASSERT can't leave a function that returns a value; on failure an empty
  // file is written and the tools then report it.
  std::string write(const Doc& doc, const Data& d) {
    auto bytes = renderDocPDF(dir.path(), d, doc);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().msg);
    std::string file = (dir / "doc.pdf").string();
    testing_support::writeAll(file, bytes ? *bytes : "");
    return file;
  }
  // Page 0 means the whole document; other values limit the output to that page.
  std::string text(const std::string& file, int page = 0) {
    std::string range = page ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return run("pdftotext -layout" + range + " '" + file + "' -").out;
  }
  // Returns 0 if pdfinfo printed no page count, for example for a broken file.
  int pages(const std::string& file) {
    auto info = run("pdfinfo '" + file + "'").out;
    auto p = info.find("Pages:");
    return p == std::string::npos ? 0 : std::stoi(info.substr(p + 6));
  }
};

TEST_F(Pdf, InvoiceIsValidReadableAndItsQRCodeDecodes) {
  Data d = settings();
  Doc doc = invoice(1);
  std::string file = write(doc, d);
  if (const char* keep = std::getenv("TV_KEEP_PDF")) std::filesystem::copy_file(file, keep, std::filesystem::copy_options::overwrite_existing);
  auto check = run("qpdf --check '" + file + "'");
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(pages(file), 1);
  std::string t = text(file);
  // The page text can't show the ł and has a dot in its place, while the title in the file's
  // properties, checked further down, keeps it.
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
  QRBill expected = *doc.QR;
  // The amount comes from the lines when rendering: 40 - 50 + 50 = 40.
  expected.Amount = 40;
  EXPECT_EQ(decoded.out, Payload(expected));
}

TEST_F(Pdf, FortyLinesRepeatTheHeadAndALongTextMovesThePaymentPart) {
  Data d = settings();
  Doc forty = invoice(40);
  forty.QR.reset();
  std::string file = write(forty, d);
  EXPECT_EQ(pages(file), 2);
  EXPECT_NE(text(file, 2).find("Bezeichnung"), std::string::npos) << "table head again on page 2";

  Doc shortDoc = invoice(2);
  std::string longText;
  for (int i = 0; i < 14; ++i) longText += "Bemerkungszeile " + std::to_string(i) + "\n";
  shortDoc.DocNotes = longText;  // the closing text then ends below 184 mm
  file = write(shortDoc, d);
  EXPECT_EQ(pages(file), 2);
  EXPECT_EQ(text(file, 1).find("Zahlteil"), std::string::npos);
  std::string second = text(file, 2);
  EXPECT_NE(second.find("Zahlteil"), std::string::npos);
  // The payment part moves to page 2 alone; the total stays with the table on page 1.
  EXPECT_EQ(second.find("Total CHF"), std::string::npos);
}

TEST_F(Pdf, OfferHasNoPaymentPartAndNoAmountGivesBlankFields) {
  Data d = settings();
  Doc offer = invoice(1);
  offer.DocKind = "Offerte";
  offer.QR.reset();
  std::string t = text(write(offer, d));
  EXPECT_NE(t.find("Offertnummer"), std::string::npos);
  EXPECT_EQ(t.find("Zahlteil"), std::string::npos);

  Doc zero = invoice(0);
  // Even invoice(0) brings the discount and the machine line, so they are removed to leave nothing
  // to add up.
  zero.Lines.clear();
  zero.QR->Debtor.reset();
  std::string file = write(zero, d);
  t = text(file);
  EXPECT_NE(t.find("Zahlbar durch (Name/Adresse)"), std::string::npos);
  ASSERT_EQ(run("pdftoppm -r 300 -png '" + file + "' '" + (dir / "z").string() + "'").code, 0);
  auto decoded = run("ZXingReader -bytes -format QRCode '" + (dir / "z-1.png").string() + "'");
  QRBill expected = *zero.QR;
  EXPECT_EQ(decoded.out, Payload(expected)) << "no amount and no debtor in the code";
}

TEST(Cp1252, Conversion) {
  // The literal is split after \xFC because the following e is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(toCp1252("Grüezi – € ł"), "Gr\xFC" "ezi \x96 \x80 .");
  EXPECT_EQ(toCp1252("“Ja”"), "\x93Ja\x94");
}
}  // namespace
