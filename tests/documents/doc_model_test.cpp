// Document totals, addresses, the QR data of an invoice and the download name.
#include <gtest/gtest.h>

#include "documents/doc_model.h"
#include "support/builders.h"

namespace {
// The document model is tested before any drawing: settings, customers and invoices or offers go
// in, and a Doc with its lines, addresses, wording and QR data comes out. Totals are computed
// apart from it by the money functions and turned into labelled lines. Whether an invoice can be
// paid is decided in a second step, when payableBill looks at the finished Doc and gives either a
// bill or a reason. Most tests change one setting or field at a time and build the Doc again, as
// it is a result and does not follow later changes.
Data settings(std::vector<std::pair<std::string, std::string>> kv) {
  Data d;
  for (auto& [k, v] : kv) d.settings[k] = v;
  return d;
}
TEST(DocTotals, LinesAsPagesAndDocumentsShowThem) {
  // The terms are the VAT rate in percent, the VAT number and whether to round to five centimes.
  // Amounts are passed in hundredths.
  money::Terms vat{8.1, "CHE-123.456.788", true};
  auto lines = documents::totalLines(money::totalsOf(12346, vat));  // 123.46 + 10.00 VAT = 133.46 -> 133.45
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].label, "Zwischentotal CHF");
  EXPECT_EQ(lines[0].amount, "123.46");
  EXPECT_EQ(lines[1].label, "MWST 8.1 %");
  EXPECT_EQ(lines[1].amount, "10.00");
  EXPECT_EQ(lines[2].label, "Rundung");
  EXPECT_EQ(lines[2].amount, "–0.01");
  EXPECT_TRUE(lines[3].total);
  EXPECT_EQ(lines[3].amount, "133.45");
  auto plain = documents::totalLines(money::totalsOf(3030, {}));
  ASSERT_EQ(plain.size(), 1u) << "without VAT and rounding only the total";
  EXPECT_EQ(plain[0].label, "Total CHF");
  EXPECT_EQ(plain[0].amount, "30.30");
}

TEST(DocTotals, OneLinePerRateWithItsBase) {
  money::Terms vat{8.1, "CHE-123.456.788", true};
  // The true in the last part marks it as free of VAT. Tax is 26.00 on 1000.00 and 40.50 on
  // 500.00, so 1510.03 becomes 1576.53 and is rounded up by 0.02 to 1576.55.
  auto t = money::totalsOf({{100000, 2.6, false}, {50000, 8.1, false}, {1003, 0, true}}, vat);
  auto lines = documents::totalLines(t);
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& l : lines) got.push_back({l.label, l.amount});
  std::vector<std::pair<std::string, std::string>> want{
      {"Zwischentotal CHF", "1'510.03"},
      {"MWST 2.6 % auf CHF 1'000.00", "26.00"},
      {"MWST 8.1 % auf CHF 500.00", "40.50"},
      {"Ohne MWST auf CHF 10.03", "0.00"},
      {"Rundung", "0.02"},
      {"Total CHF", "1'576.55"}};
  EXPECT_EQ(got, want);
  // one rate looks as it always did
  auto one = documents::totalLines(money::totalsOf({{100000, 2.6, false}}, vat));
  // 1000.00 plus 26.00 is already a multiple of five centimes, so the rounding line is left out.
  // With one rate its base is not named, since the subtotal above says the same.
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[1].label, "MWST 2.6 %");
}

TEST(InvoiceDoc, BillingInformationForThePayersSoftware) {
  Invoice inv;
  inv.number = "2026-0007";
  inv.date = "2026-06-30";
  money::Terms vat{8.1, "CHE-123.456.788", false};
  // Rates are listed with their net amounts and without trailing zeros, so 500.50 is written as
  // 500.5. The date 2026-06-30 shrinks to 260630.
  auto two = money::totalsOf({{100000, 2.6, false}, {50050, 8.1, false}}, vat);
  EXPECT_EQ(documents::billingInformation(inv, two, "CHE-123.456.788", 30),
            "//S1/10/2026-0007/11/260630/30/123456788/32/2.6:1000;8.1:500.5/40/0:30");
  // The part free of VAT is listed under rate 0. Zero days is a real condition, payable at once,
  // and gives 0:0; only a negative number leaves the condition out.
  auto withFree = money::totalsOf({{1005, 8.1, false}, {20000, 0, true}}, vat);
  EXPECT_EQ(documents::billingInformation(inv, withFree, "CHE-123.456.788", 0), "//S1/10/2026-0007/11/260630/30/123456788/32/8.1:10.05;0:200/40/0:0");
  // without VAT: no number, no rates; unknown days: no condition; separators in the number escaped
  inv.number = "RE/26\\1";
  // In the source each backslash is doubled: the number is RE/26\1, and the result has a backslash
  // before both the slash and the backslash. Unescaped, the slash would start a new field.
  EXPECT_EQ(documents::billingInformation(inv, money::totalsOf(1000, {8.1, "", false}), "", -1), "//S1/10/RE\\/26\\\\1/11/260630");

  // the invoice's bill carries it, with the days from its date to its due date
  Data d = settings({{"iban", "\"CH93 0076 2011 6238 5295 7\""}, {"owner_name", "\"Hans\""}, {"zip", "\"3454\""},
                     {"city", "\"Sumiswald\""}});
  inv.number = "2026-0007";
  inv.due_date = "2026-07-30";
  InvoiceItem it;
  it.amount = 10;
  inv.items = {it};
  documents::Doc doc = documents::invoiceDoc(d, inv);
  ASSERT_TRUE(doc.QR);
  // From 30 June to 30 July is 30 days. The settings have no VAT number, so the parts 30 and 32
  // are missing.
  EXPECT_EQ(doc.QR->BillInfo, "//S1/10/2026-0007/11/260630/40/0:30");
}

TEST(InvoiceDoc, CarriesItsSenderAndDateFormat) {
  // The company heads the sender and the owner gets a line of their own. With no company the owner
  // moves up to be the name, and the extra line stays empty so that the name isn't printed twice.
  struct Case {
    const char *company, *owner;
    std::string name, ownerLine;
  } cases[] = {{"Hof Sonnegg", "Hans Muster", "Hof Sonnegg", "Hans Muster"},
               {"", "Hans Muster", "Hans Muster", ""},
               {"Hof Sonnegg", "", "Hof Sonnegg", ""}};
  for (auto& c : cases) {
    Data d = settings({{"company_name", std::string("\"") + c.company + "\""},
                       {"owner_name", std::string("\"") + c.owner + "\""},
                       {"street", "\"Sonneggweg\""},
                       {"house_no", "\"4\""},
                       {"zip", "\"3454\""},
                       {"city", "\"Sumiswald\""},
                       {"phone", "\"034 123 45 67\""},
                       {"date_format", "\"yyyy-mm-dd\""}});
    Invoice inv;
    inv.id = 1;
    documents::Doc doc = documents::invoiceDoc(d, inv);
    EXPECT_EQ(doc.Head.Name, c.name) << c.company << "/" << c.owner;
    EXPECT_EQ(doc.Head.Owner, c.ownerLine) << c.company << "/" << c.owner;
    EXPECT_EQ(doc.Head.Street, "Sonneggweg 4");
    EXPECT_EQ(doc.Head.Place, "3454 Sumiswald");
    EXPECT_EQ(doc.Head.Phone, "034 123 45 67");
    EXPECT_EQ(doc.Dates, fmtx::DateFormat::Iso);
    EXPECT_FALSE(doc.Logos.Company || doc.Logos.Program) << "logos only when the maker hands them in";
  }
}

TEST(DocAddresses, RecipientAndDebtor) {
  Customer billing;
  // Must not turn up anywhere: a free billing address replaces the customer's own fields.
  billing.last_name = "Ignoriert";
  // Stray blanks and an empty line are included, as people type them; both have to disappear.
  billing.billing_address = "Hof Sonnenberg\n Fam. Muster \n\nDorfstrasse 5\n3000 Bern";
  EXPECT_EQ(documents::recipientLines(&billing),
            (std::vector<std::string>{"Hof Sonnenberg", "Fam. Muster", "Dorfstrasse 5", "3000 Bern"}));
  // The free address is read from the bottom: the last line gives postal code and town, the one
  // before it the street, and what is left above is joined with commas into the name. Without a
  // country code it is CH.
  auto deb = documents::debtorOf(&billing);
  ASSERT_TRUE(deb);
  EXPECT_EQ(deb->Name, "Hof Sonnenberg, Fam. Muster");
  EXPECT_EQ(deb->Street, "Dorfstrasse 5");
  EXPECT_EQ(deb->Zip, "3000");
  EXPECT_EQ(deb->City, "Bern");
  EXPECT_EQ(deb->Country, "CH");

  Customer one;
  one.first_name = "Anna";
  one.last_name = "Kühn";
  one.company = "Hof Ried";
  one.street = "Weg 1";
  one.zip = "3454";
  one.city = "Sumiswald";
  one.country = "DE";
  // One line is enough to print on the letter, but it can't be split into name and place, so the
  // debtor is built from the customer's own fields.
  one.billing_address = "Nur eine Zeile";
  EXPECT_EQ(documents::recipientLines(&one), (std::vector<std::string>{"Nur eine Zeile"}));
  deb = documents::debtorOf(&one);
  EXPECT_EQ(deb->Name, "Anna Kühn, Hof Ried");
  EXPECT_EQ(deb->Country, "DE");
  one.billing_address = "";
  // On the letter the company comes before the person, in the debtor's name after. The country is
  // printed only if it isn't CH, as the next step shows.
  EXPECT_EQ(documents::recipientLines(&one), (std::vector<std::string>{"Hof Ried", "Anna Kühn", "Weg 1", "3454 Sumiswald", "DE"}));
  one.country = "CH";
  EXPECT_EQ(documents::recipientLines(&one).back(), "3454 Sumiswald");
  EXPECT_TRUE(documents::recipientLines(nullptr).empty());
  EXPECT_FALSE(documents::debtorOf(nullptr));

}

TEST(DocAddresses, DebtorOnlyWithNamePostalCodeAndTown) {
  // the last line of a free address: "[country-]code town"
  struct Case {
    const char* billing;
    const char* name;  // null: no debtor
    const char* street = nullptr;
    const char* zip = nullptr;
    const char* city = nullptr;
    const char* country = nullptr;
  } cases[] = {
      {"Firma X\nWeg 2\n3000 Bern", "Firma X", "Weg 2", "3000", "Bern", "CH"},
      {"Gasthof Krone\nHauptstr. 1\nD-78234 Singen", "Gasthof Krone", "Hauptstr. 1", "78234", "Singen", "DE"},
      {"Gasthof Krone\nDE-78234 Singen (Hohentwiel)", "Gasthof Krone", "", "78234", "Singen (Hohentwiel)", "DE"},
      {"Bank\nFL-9490 Vaduz", "Bank", "", "9490", "Vaduz", "LI"},
      {"Hof\nA-6900 Bregenz", "Hof", "", "6900", "Bregenz", "AT"},
      {"Firma X\n3000", nullptr},                  // no town
      {"Firma X\nWeg 2\nBern", nullptr},          // no postal code
      {"Firma X\nDeutschland-78234 Singen", nullptr},  // no country code
      {"Firma X\nQQ-78234 Singen", nullptr},
      {"Firma X\nSingen 78234", nullptr},
  };
  // Country marks before the code are translated to the two-letter form: D to DE, FL to LI, A to
  // AT. With only two lines the first is the name and the street stays empty. A last line that
  // doesn't fit the pattern gives no debtor at all, not a partly filled one.
  for (auto& c : cases) {
    Customer cu;
    cu.billing_address = c.billing;
    auto deb = documents::debtorOf(&cu);
    if (!c.name) {
      EXPECT_FALSE(deb) << c.billing;
      continue;
    }
    ASSERT_TRUE(deb) << c.billing;
    EXPECT_EQ(deb->Name, c.name);
    EXPECT_EQ(deb->Street, c.street);
    EXPECT_EQ(deb->Zip, c.zip);
    EXPECT_EQ(deb->City, c.city);
    EXPECT_EQ(deb->Country, c.country);
  }
  // the customer's own fields: a name alone, or a place without a postal code, is no debtor
  Customer nameOnly;
  nameOnly.last_name = "Nur Name";
  EXPECT_FALSE(documents::debtorOf(&nameOnly));
  nameOnly.city = "Bern";
  EXPECT_FALSE(documents::debtorOf(&nameOnly));
  nameOnly.zip = " 3000 ";
  EXPECT_TRUE(documents::debtorOf(&nameOnly));
  Customer noName;
  noName.zip = "3000";
  noName.city = "Bern";
  EXPECT_FALSE(documents::debtorOf(&noName));
}

TEST(InvoiceDoc, LinesHintsAndQRData) {
  Data d = settings({{"iban", "\"CH44 3199 9123 0008 8901 2\""}, {"company_name", "\"\""}, {"owner_name", "\"Hans\""}});
  Invoice inv;
  inv.id = 57;
  inv.number = "RE2025-0012";
  // An unknown customer is no error: the recipient, customer number and debtor are simply left
  // empty.
  inv.customer_id = 3;  // missing customer
  // 2 times 20 is 40, but 50 is charged, which for a machine means the minimum rent applied and
  // gets a hint. At exactly 40 there is none, and labour never gets it here even when the amount
  // is higher.
  InvoiceItem raised;
  raised.kind = "machine";
  raised.quantity = 2;
  raised.rate = 20;
  raised.amount = 50;
  InvoiceItem plain = raised;
  plain.amount = 40;
  InvoiceItem labour = raised;
  labour.kind = "labor";
  inv.items = {raised, plain, labour};
  documents::Doc doc = documents::invoiceDoc(d, inv);
  EXPECT_EQ(doc.DocTitle, "Rechnung");
  EXPECT_TRUE(doc.RecipientLines.empty());
  EXPECT_EQ(doc.CustomerNo, "");
  EXPECT_TRUE(doc.Lines[0].MinHint);
  EXPECT_FALSE(doc.Lines[1].MinHint);
  EXPECT_FALSE(doc.Lines[2].MinHint);
  // An IBAN is enough for the QR data to be filled in, although this sender has no postal code or
  // town. Whether it can really be paid is judged later by payableBill.
  ASSERT_TRUE(doc.QR);
  EXPECT_EQ(doc.QR->RefType, "QRR");
  // Built from the invoice id 57 and the digits of its number, 20250012, then padded and closed
  // with the check digit 4.
  EXPECT_EQ(doc.QR->Reference, "000000000000000057202500124");
  EXPECT_EQ(doc.QR->Message, "Rechnung RE2025-0012");
  EXPECT_FALSE(doc.QR->Debtor);
  EXPECT_EQ(doc.QR->Creditor.Name, "Hans");
  EXPECT_EQ(doc.QR->Creditor.Country, "CH");

  // an ordinary IBAN: an ISO 11649 creditor reference made of the number's letters and digits
  d.settings["iban"] = "\"CH93 0076 2011 6238 5295 7\"";
  // The kind of reference follows from the IBAN: a QR-IBAN takes QRR, an ordinary one SCOR.
  EXPECT_EQ(documents::invoiceDoc(d, inv).QR->RefType, "SCOR");
  EXPECT_EQ(documents::invoiceDoc(d, inv).QR->Reference, documents::scorReference("RE20250012"));
  EXPECT_TRUE(documents::scorValid(documents::invoiceDoc(d, inv).QR->Reference));
  // Without an IBAN there is nowhere to pay to, so the QR data is missing altogether.
  d.settings["iban"] = "\"\"";
  EXPECT_FALSE(documents::invoiceDoc(d, inv).QR);
}

TEST(InvoiceDoc, BillsThatCannotBePaidGetNoPaymentPart) {
  // Rounding is off so that the amounts reach the check unchanged; 999999999.99 rounded to five
  // centimes would go over the limit.
  Data d = settings({{"iban", "\"CH93 0076 2011 6238 5295 7\""}, {"company_name", "\"Hof\""}, {"zip", "\"3454\""},
                     {"city", "\"Sumiswald\""}, {"round5", "false"}});
  Invoice inv;
  inv.id = 4;
  inv.number = "2026-0001";
  InvoiceItem it;
  inv.items = {it};
  // An empty reason means a bill is expected. Zero counts as payable, since the payer can fill in
  // the amount, while the case just above the limit and the negative one are refused.
  struct Case {
    double amount;
    const char* zip;
    const char* why;
  } cases[] = {
      {120.5, "3454", ""},
      {0, "3454", ""},
      {999999999.99, "3454", ""},
      {1000000000, "3454", "Der Betrag ist höher als 999'999'999.99, was der QR-Zahlteil nicht erlaubt."},
      {-80, "3454", "Gutschrift: ein negativer Betrag wird nicht eingefordert."},
      {120.5, "", "Für den QR-Zahlteil braucht es Name, PLZ und Ort des Absenders."},
  };
  for (auto& c : cases) {
    inv.items[0].amount = c.amount;
    d.settings["zip"] = std::string("\"") + c.zip + "\"";
    // Starts with a mark of its own, so the comparison also proves that the reason is emptied on
    // success and not merely left untouched.
    std::string why = "-";
    auto bill = documents::payableBill(documents::invoiceDoc(d, inv), &why);
    EXPECT_EQ(why, c.why) << c.amount;
    EXPECT_EQ(bill.has_value(), std::string(c.why).empty()) << c.amount;
    if (bill) {
      EXPECT_DOUBLE_EQ(bill->Amount, c.amount);
    }
  }
  // a cancelled invoice printed again says so and asks for nothing
  inv.items[0].amount = 120.5;
  // The cancelled invoice still has a valid amount and sender, so the cancellation alone is what
  // stops the payment part.
  inv.cancelled = "2026-02-01";
  documents::Doc cancelled = documents::invoiceDoc(d, inv);
  EXPECT_EQ(cancelled.DocTitle, "Rechnung") << "the document as issued";
  EXPECT_EQ(cancelled.Stamp, "STORNIERT am 01.02.2026") << "its cancellation marked on top";
  EXPECT_FALSE(documents::payableBill(cancelled));
}

TEST(OfferDoc, FreeRecipientAndLabels) {
  Data d;
  Offer o;
  // The recipient lines are trimmed and the empty one dropped, while offerWho below gives the
  // first line just as typed, blanks included.
  o.recipient = "  Firma X  \n\n Weg 1";
  Position p;
  p.kind = "labor";
  p.quantity = 2;
  p.rate = 60;
  p.note = "Fahrer";
  o.positions = {p};
  documents::Doc doc = documents::offerDoc(d, o);
  EXPECT_EQ(doc.RecipientLines, (std::vector<std::string>{"Firma X", "Weg 1"}));
  EXPECT_EQ(doc.DocTitle, "Offerte");
  EXPECT_EQ(doc.Lines[0].Text, "Mannstunden – Fahrer");
  // The position carries no amount of its own; it is worked out as 2 times 60.
  EXPECT_DOUBLE_EQ(doc.Lines[0].Amount, 120);
  EXPECT_FALSE(doc.QR);
  EXPECT_EQ(documents::offerWho(d, o), "  Firma X  ");
  // Text from a form may use CRLF, and the carriage return must not stay at the end of a line.
  o.recipient = "Firma Y\r\nWeg 2";
  EXPECT_EQ(documents::offerWho(d, o), "Firma Y");
  EXPECT_EQ(documents::offerDoc(d, o).RecipientLines, (std::vector<std::string>{"Firma Y", "Weg 2"}));
}

TEST(DocLanguage, InvoicesAndOffersInTheRecipientsLanguage) {
  Data d = settings({{"iban", "\"CH44 3199 9123 0008 8901 2\""}, {"company_name", "\"Hof\""}, {"zip", "\"3454\""},
                     {"city", "\"Sumiswald\""}, {"vat_no", "\"CHE-123.456.788\""},
                     {"invoice_footer", "\"Merci vielmal.\""}, {"offer_footer_it", "\"A presto.\""}});
  d.customers.push_back(testing_support::customer(3, "", "Rochat").language("fr"));
  Invoice inv;
  inv.id = 4;
  inv.number = "2026-0004";
  inv.customer_id = 3;
  inv.items = {InvoiceItem{}};
  inv.items[0].amount = 100;
  // The first three rows agree because an empty or unknown language falls back to German. typed is
  // a title that must come through unchanged, and year one that is translated around its number.
  struct Case {
    std::string language, title, typed, year, footer, vatNo;
  } cases[] = {
      {"", "Rechnung", "Heuernte Juli", "Jahresrechnung 2026", "Merci vielmal.", "CHE-123.456.788 MWST"},
      {"de", "Rechnung", "Heuernte Juli", "Jahresrechnung 2026", "Merci vielmal.", "CHE-123.456.788 MWST"},
      {"rm", "Rechnung", "Heuernte Juli", "Jahresrechnung 2026", "Merci vielmal.", "CHE-123.456.788 MWST"},
      // a language without a saved closing text gets the one a new data set starts with
      {"fr", "Facture", "Heuernte Juli", "Facture annuelle 2026", "Nous vous remercions de votre mandat.",
       "CHE-123.456.788 TVA"},
      {"it", "Fattura", "Heuernte Juli", "Fattura annuale 2026", "Vi ringraziamo per il vostro incarico.",
       "CHE-123.456.788 IVA"},
      {"en", "Invoice", "Heuernte Juli", "Annual invoice 2026", "Thank you for your order.", "CHE-123.456.788 VAT"},
  };
  for (auto& k : cases) {
    d.Customer(3)->language = k.language;
    // Has to be set again in each round, since the last step leaves the user's own title behind.
    // Only the standard titles are translated.
    inv.title = "Rechnung";
    documents::Doc doc = documents::invoiceDoc(d, inv);
    EXPECT_EQ(doc.Lang, k.language == "" || k.language == "rm" ? "de" : k.language);
    EXPECT_EQ(doc.DocTitle, k.title) << k.language;
    EXPECT_EQ(doc.Footer, k.footer) << k.language;
    EXPECT_EQ(doc.VatNo, k.vatNo) << k.language;
    // the code is the same in every language but for its message, which the payer's e-banking
    // shows in the customer's language
    std::string german = documents::Payload(*documents::payableBill(documents::invoiceDoc(d, [&] {
      // The German payload to compare with comes from a copy of the invoice without a customer, so
      // no language applies to it.
      Invoice g = inv;
      g.customer_id = 0;
      return g;
    }())));
    // The 20 is the length of the text searched for, with both line breaks. These make sure the
    // whole message line is replaced and not a part of another one.
    german.replace(german.find("\nRechnung 2026-0004\n"), 20, "\n" + std::string(k.title) + " 2026-0004\n");
    EXPECT_EQ(documents::Payload(*documents::payableBill(doc)), german) << k.language;
    inv.title = "Jahresrechnung 2026";
    EXPECT_EQ(documents::invoiceDoc(d, inv).DocTitle, k.year);
    inv.title = k.typed;  // the user's own title stays as typed
    EXPECT_EQ(documents::invoiceDoc(d, inv).DocTitle, k.typed);
  }
  // a saved closing text of the language is used, an empty one too
  d.Customer(3)->language = "fr";
  // An empty text that was saved is a choice and wins; only a missing setting brings the standard
  // text.
  d.settings["invoice_footer_fr"] = "\"\"";
  EXPECT_EQ(documents::invoiceDoc(d, inv).Footer, "");
  inv.title = "Rechnung";
  inv.cancelled = "2026-02-01";
  EXPECT_EQ(documents::invoiceDoc(d, inv).DocTitle, "Facture");
  EXPECT_EQ(documents::invoiceDoc(d, inv).Stamp, "ANNULÉE le 01.02.2026");

  // an offer to a free address in the language chosen for it; to a customer in theirs
  Offer o;
  // The offer has no customer yet, so its own language decides. Once a customer is set further
  // down, theirs takes over, although the offer still says Italian.
  o.recipient = "Azienda Rossi\nVia Cantonale 3\n6500 Bellinzona";
  o.language = "it";
  o.title = "Offerte";
  Position labour;
  labour.kind = "labor";
  labour.quantity = 1;
  o.positions = {labour};
  documents::Doc offer = documents::offerDoc(d, o);
  EXPECT_EQ(offer.Lang, "it");
  EXPECT_EQ(offer.DocTitle, "Offerta");
  EXPECT_EQ(offer.Footer, "A presto.");
  // Without a note the word for the kind of work stands alone, with no dash after it.
  EXPECT_EQ(offer.Lines[0].Text, "Ore di lavoro");
  o.customer_id = 3;
  EXPECT_EQ(documents::offerDoc(d, o).Lang, "fr");
  EXPECT_EQ(documents::offerDoc(d, o).DocTitle, "Offre");

  // the totals' words
  money::Terms vat{8.1, "CHE-123.456.788", true};
  // The same amounts as in the German totals test, so only the words may differ; the figures keep
  // their Swiss form in English too.
  auto t = money::totalsOf({{100000, 2.6, false}, {50000, 8.1, false}, {1003, 0, true}}, vat);
  std::vector<std::string> labels;
  for (auto& l : documents::totalLines(t, "en")) labels.push_back(l.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Subtotal CHF", "VAT 2.6 % on CHF 1'000.00", "VAT 8.1 % on CHF 500.00",
                                              "Without VAT on CHF 10.03", "Rounding", "Total CHF"}));
}

TEST(PdfFileName, KeepsUmlautsDropsTheRest) {
  // Blanks turn into underscores and the & vanishes, which leaves two underscores in a row. The
  // slash in the last case becomes an underscore too, so a name can't point into another folder.
  EXPECT_EQ(documents::pdfFileName("Rechnung", "2025-0003", "Hans Müller & Co"), "Rechnung_2025-0003_Hans_Müller__Co");
  EXPECT_EQ(documents::pdfFileName("Rechnung", "2025-0004", "Anna Kühn"), "Rechnung_2025-0004_Anna_Kühn");
  EXPECT_EQ(documents::pdfFileName("Offerte", "O-2025-001", "Café/Bär – ñ"), "Offerte_O-2025-001_Café_Bär____");
}
}  // namespace

// A negative total alone turns the invoice into a credit note: its standard title is replaced in
// each language, and no bill is made. The helper from the unnamed namespace above can still be
// used, as it is in the same file.
TEST(DocLanguage, ACreditNoteIsTitledAsSuchAndAsksForNothing) {
  Data d = settings({{"iban", "\"CH44 3199 9123 0008 8901 2\""}, {"company_name", "\"Hof\""}, {"zip", "\"3454\""},
                     {"city", "\"Sumiswald\""}});
  d.customers.push_back(testing_support::customer(3, "", "Rochat"));
  Invoice inv;
  inv.id = 4;
  inv.number = "2026-0004";
  inv.customer_id = 3;
  inv.title = "Rechnung";
  inv.items = {InvoiceItem{}};
  inv.items[0].amount = -80;
  // The last value is a piece of the standard closing text in that language. It must not appear,
  // because thanking for an order makes no sense on a credit note.
  struct Case {
    const char *language, *title, *thanks;
  } cases[] = {{"de", "Gutschrift", "Vielen Dank"},
               {"fr", "Note de crédit", "remercions"},
               {"it", "Nota di credito", "ringraziamo"},
               {"en", "Credit note", "Thank you"}};
  for (auto& k : cases) {
    d.Customer(3)->language = k.language;
    documents::Doc doc = documents::invoiceDoc(d, inv);
    EXPECT_EQ(doc.DocTitle, k.title) << k.language;
    EXPECT_TRUE(doc.Credit);
    EXPECT_EQ(doc.Until, "") << "no payment term on a credit note";
    EXPECT_EQ(doc.Footer.find(k.thanks), std::string::npos) << k.language << ": " << doc.Footer;
    std::string why;
    EXPECT_FALSE(documents::payableBill(doc, &why)) << k.language;
  }
}
