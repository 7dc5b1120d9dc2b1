// The Word export: escaping, paragraphs, the package entries and the document body.
#include <gtest/gtest.h>

#include "support/priced_doc.h"
#include <zip.h>

#include <cstdio>

#include "documents/docx.h"
#include "support/test_support.h"

namespace {
// One archive member as unzip reads it back: its name, its uncompressed bytes and the compression
// method from the zip directory. The method is kept so that PackageAndBody can require deflate for
// each entry, and the content goes on to wellFormed and the text searches.
struct Entry {
  std::string name, content;
  int method;
};

// Opens the archive straight from memory. The third argument 0 leaves the buffer with the caller,
// so the bytes must live until the function returns, which a temporary in the same expression
// does. Everything is copied into the result. The entries keep their archive order, which the
// tests rely on when they take index 2 for the body; bytes that are no zip give an empty list.
std::vector<Entry> unzip(const std::string& bytes) {
  std::vector<Entry> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    // A source passes to the archive only when opening succeeds, so it is freed by hand here.
    // After a successful open zip_close releases it, and a second free would be wrong.
    zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, content.data(), st.size);
    zip_fclose(f);
    out.push_back({st.name, content, st.comp_method});
  }
  zip_close(za);
  return out;
}

// Lets Python's minidom parse the text: a parse error ends the interpreter with a non-zero status,
// which gives false. Each call overwrites the same x.xml in the folder. A machine without python3
// also yields false, and since stderr is dropped the test output does not show which it was.
bool wellFormed(const std::string& xml, testing_support::TempDir& dir) {
  auto file = dir / "x.xml";
  testing_support::writeAll(file, xml);
  std::string cmd = "python3 -c \"import sys,xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])\" '" + file.string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// An invoice with two lines, 2 h at 60 = 120 and a flat 50, so the sum is 170.00. The totals are
// not set here; the tests pass the document through priced first. The recipient holds an ampersand
// and angle brackets, and the first line a newline, to exercise escaping and line breaks in the
// body.
documents::Doc sample() {
  documents::Doc doc;
  doc.Kind = documents::DocKind::Invoice;
  doc.DocTitle = "Rechnung";
  doc.DocNumber = "2025-0001";
  doc.DocDate = "2025-03-01";
  doc.Until = "2025-03-31";
  doc.CustomerNo = "7";
  doc.RecipientLines = {"Müller & Söhne <AG>", "3000 Bern"};
  doc.Lines.push_back({"2025-02-01", "Pflügen\nFeld 3", "h", 2, 60, 120, false});
  doc.Lines.push_back({"", "Pauschale", "", 0, 0, 50, false});
  documents::QRBill b;
  b.IBAN = "CH4431999123000889012";
  b.Creditor = {"Hof Sonnegg", "Sonneggweg", "4", "3454", "Sumiswald", "CH"};
  b.Message = "Rechnung 2025-0001";
  doc.QR = b;
  return doc;
}

TEST(Docx, EscapingAndParagraphs) {
  EXPECT_EQ(documents::xmlEsc("a&b<c>\"d'\t\n\r"), "a&amp;b&lt;c&gt;&#34;d&#39;&#x9;&#xA;&#xD;");
  // The control character 0x01 may not stand in XML 1.0 and becomes U+FFFD. 0xC3 announces a
  // two-byte letter, but 0x28 is no continuation byte, so only the 0xC3 is replaced and the "("
  // after it survives.
  EXPECT_EQ(documents::xmlEsc(std::string("x\x01y\xC3\x28z")), "x\xEF\xBF\xBDy\xEF\xBF\xBD(z");
  EXPECT_EQ(documents::xmlEsc("Grüezi €"), "Grüezi €");
  EXPECT_EQ(documents::wPara("", false, 0, ""), "<w:p><w:r><w:t xml:space=\"preserve\"></w:t></w:r></w:p>");
  // Word counts w:sz in half points, so size 9 becomes 18. A newline ends the run, puts the break
  // in a run of its own and repeats the bold and size properties for the next piece. In the case
  // above, size 0 and no bold leave out the properties altogether.
  EXPECT_EQ(documents::wPara("a\nb", true, 9, "right"),
            "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr>"
            "<w:r><w:rPr><w:b/><w:sz w:val=\"18\"/></w:rPr><w:t xml:space=\"preserve\">a</w:t></w:r>"
            "<w:r><w:br/></w:r>"
            "<w:r><w:rPr><w:b/><w:sz w:val=\"18\"/></w:rPr><w:t xml:space=\"preserve\">b</w:t></w:r></w:p>");
  EXPECT_EQ(documents::wCell("x", 900, false, ""),
            "<w:tc><w:tcPr><w:tcW w:w=\"900\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:rPr><w:sz w:val=\"18\"/></w:rPr>"
            "<w:t xml:space=\"preserve\">x</w:t></w:r></w:p></w:tc>");
}

// A sender with VAT: name, place, VAT number and rate.
Data sender(const std::string& vatNo) {
  Data d;
  // Text settings carry their own quotes inside the value, like JSON strings, while the rate below
  // is a bare number. The quotes also keep the postcode a text.
  d.settings["company_name"] = "\"Hof Sonnegg\"";
  d.settings["zip"] = "\"3454\"";
  d.settings["city"] = "\"Sumiswald\"";
  d.settings["vat_no"] = "\"" + vatNo + "\"";
  d.settings["vat_rate"] = "8.1";
  return d;
}

// Follows one priced invoice through the package into its body. With a VAT number set, 8.1 % of
// 170.00 is 13.77 and the total 183.77, so subtotal, VAT and total lines must all appear. The IBAN
// goes in without blanks and is expected in groups of four.
TEST(Docx, PackageAndBody) {
  testing_support::TempDir dir;
  Data d = sender("CHE-123");
  auto bytes = documents::docxFor(testing_support::priced(sample(), d));
  ASSERT_TRUE(bytes);
  auto entries = unzip(*bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "[Content_Types].xml");
  EXPECT_EQ(entries[1].name, "_rels/.rels");
  EXPECT_EQ(entries[2].name, "word/document.xml");
  for (auto& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_TRUE(wellFormed(e.content, dir)) << e.name;
  }
  const std::string& doc = entries[2].content;
  // rfind with position 0 can match only at the very start, so this is a test of the prefix:
  // nothing, not even a byte order mark, may come before the XML declaration.
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document", 0), 0u);
  for (const char* s : {"Müller &amp; Söhne &lt;AG&gt;", ">3454 Sumiswald<", "Rechnungsnummer: 2025-0001",
                        ">Rechnungsdatum: 01.03.2025<", ">Zahlbar bis: 31.03.2025<", ">Kunden-Nr.: 7<", ">Pflügen</w:t></w:r><w:r><w:br/></w:r>",
                        ">Zwischentotal CHF 170.00<", ">MWST 8.1 % CHF 13.77<", ">Total CHF 183.77<",
                        ">Zahlbar an: CH44 3199 9123 0008 8901 2, Hof Sonnegg, Sonneggweg 4, 3454 Sumiswald<",
                        ">Vermerk: Rechnung 2025-0001<", "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"})
    EXPECT_NE(doc.find(s), std::string::npos) << s;
  // the service line without quantity and rate leaves both cells empty
  EXPECT_NE(doc.find("Pauschale</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:tcW w:w=\"900\" w:type=\"dxa\"/></w:tcPr>"
                     "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:rPr><w:sz w:val=\"18\"/></w:rPr>"
                     "<w:t xml:space=\"preserve\"></w:t>"),
            std::string::npos);

  // The same lines as an offer without VAT number. The rate stays at 8.1, yet no subtotal may
  // appear and the total must remain the bare sum of 170.00, so the number decides whether VAT is
  // shown.
  documents::Doc offer = sample();
  offer.Kind = documents::DocKind::Offer;
  offer.QR.reset();
  d.settings["vat_no"] = "\"\"";
  auto plain = unzip(*documents::docxFor(testing_support::priced(offer, d)))[2].content;
  EXPECT_NE(plain.find("Offertnummer: 2025-0001"), std::string::npos);
  EXPECT_EQ(plain.find("Zahlbar an:"), std::string::npos);
  EXPECT_EQ(plain.find("Zwischentotal"), std::string::npos);
  EXPECT_NE(plain.find(">Total CHF 170.00<"), std::string::npos);
  EXPECT_EQ(documents::attachmentDisposition("Offerte O-2025-004 Firma X.docx"),
            "attachment; filename*=UTF-8''Offerte%20O-2025-004%20Firma%20X.docx");
}

TEST(Docx, PaymentLineVatNumberAndTheSchemaRules) {
  Data d = sender("CHE-123.456.789 MWST");
  documents::Doc doc = sample();
  // Both other line endings are covered: CR LF here, also at the very end, and a lone CR in the
  // notes. As xmlEsc would turn a CR into "&#xD;", they have to become plain newlines before the
  // escaping; the two searches below find either form of a leftover.
  doc.DocIntro = "Guten Tag\r\nwie besprochen:\r\n";
  doc.DocNotes = "Zeile 1\rZeile 2";
  doc.QR->RefType = "QRR";
  doc.QR->Reference = documents::qrrReference("12025");
  std::string xml = unzip(*documents::docxFor(testing_support::priced(doc, d)))[2].content;
  EXPECT_NE(xml.find(">CHE-123.456.789 MWST<"), std::string::npos) << "the VAT number stands once on an invoice with VAT";
  EXPECT_EQ(xml.find("MWST CHE"), std::string::npos);
  EXPECT_NE(xml.find("Referenz: " + documents::printedReference(*doc.QR) + "<"), std::string::npos);
  EXPECT_EQ(xml.find('\r'), std::string::npos);
  EXPECT_EQ(xml.find("&#xD;"), std::string::npos) << "carriage returns never reach a text";
  EXPECT_NE(xml.find(">Guten Tag</w:t></w:r><w:r><w:br/></w:r><w:r><w:rPr><w:sz w:val=\"20\"/></w:rPr>"
                     "<w:t xml:space=\"preserve\">wie besprochen:<"),
            std::string::npos);
  // every table: properties, then the grid of its six columns with the cells' widths, then rows
  size_t tables = 0;
  for (size_t at = xml.find("<w:tbl>"); at != std::string::npos; at = xml.find("<w:tbl>", at + 1)) {
    ++tables;
    size_t props = xml.find("</w:tblPr>", at);
    ASSERT_NE(props, std::string::npos);
    // "</w:tblPr>" is 10 characters long, so props + 10 is the first character after it and the
    // grid must begin right there. The next check cuts from the same place up to the closing grid
    // tag, which is why that tag is absent from the expected text.
    EXPECT_EQ(xml.compare(props + 10, 11, "<w:tblGrid>"), 0);
    EXPECT_EQ(xml.substr(props + 10, xml.find("</w:tblGrid>", props) - props - 10),
              "<w:tblGrid><w:gridCol w:w=\"1200\"/><w:gridCol w:w=\"4300\"/><w:gridCol w:w=\"900\"/>"
              "<w:gridCol w:w=\"900\"/><w:gridCol w:w=\"1200\"/><w:gridCol w:w=\"1300\"/>");
  }
  // Also keeps the loop from passing without having looked at a table.
  EXPECT_EQ(tables, 1u);

  // an ordinary IBAN with a creditor reference; a credit note asks for no payment
  doc.QR->IBAN = "CH9300762011623852957";
  doc.QR->RefType = "SCOR";
  doc.QR->Reference = documents::scorReference("20250001");
  xml = unzip(*documents::docxFor(testing_support::priced(doc, d)))[2].content;
  EXPECT_NE(xml.find("Referenz: RF80 2025 0001<"), std::string::npos);
  // doc.QR is still set, so the negative total alone has to suppress the payment line.
  doc.Lines = {{"", "Gutschrift", "", 0, 0, -50, false}};
  xml = unzip(*documents::docxFor(testing_support::priced(doc, d)))[2].content;
  EXPECT_EQ(xml.find("Zahlbar an:"), std::string::npos);
}

TEST(Docx, InTheDocumentsLanguage) {
  Data d = sender("CHE-123.456.789");
  documents::Doc doc = sample();
  doc.Lang = "fr";
  doc.VatNo = "CHE-123.456.789 TVA";
  std::string xml = unzip(*documents::docxFor(testing_support::priced(doc, d)))[2].content;
  for (const char* s : {">Numéro de facture: 2025-0001<", ">Date de facture: 01.03.2025<", ">Payable jusqu&#39;au: 31.03.2025<",
                        ">N° client: 7<", ">Désignation<", ">Quantité<", ">Montant CHF<", ">Sous-total CHF 170.00<",
                        ">TVA 8.1 % CHF 13.77<", ">Total CHF 183.77<", ">CHE-123.456.789 TVA<",
                        ">Payable à: CH44 3199 9123 0008 8901 2, Hof Sonnegg, Sonneggweg 4, 3454 Sumiswald<",
                        ">Communication: Rechnung 2025-0001<"})
    EXPECT_NE(xml.find(s), std::string::npos) << s;
  // "Rechnung" is missing from this list on purpose: the sample's title and payment message
  // contain it, and such entered texts are not translated.
  for (const char* german : {"Rechnungsnummer", "Bezeichnung", "Zwischentotal", "MWST", "Zahlbar"})
    EXPECT_EQ(xml.find(german), std::string::npos) << german;
}
}  // namespace
