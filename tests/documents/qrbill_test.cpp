// QR-bill data: reference, QR-IBAN, payload lines, amounts, character set.
#include <gtest/gtest.h>

#include "documents/qrbill.h"
#include "documents/qrbill_draw.h"
#include "support/bill_check.h"
#include "store/format.h"

namespace {
using bill_check::lines;

// The IBAN is untidy on purpose, and the creditor's country, the debtor and the reference type
// stay unset, so the tests also see the values the payload fills in.
documents::QRBill sample() {
  documents::QRBill b;
  b.IBAN = " ch44 3199 9123 0008 8901 2 ";
  b.Creditor = {"Hof Sonnegg", "Sonneggweg", "4", "3454", "Sumiswald", ""};
  b.Amount = 1234.5;
  b.Message = "Rechnung 2025-0001";
  return b;
}

// Non-digits are dropped, the last 26 digits are kept or zero-padded on the left, and a check
// digit makes 27. "57RE20250012" becomes 5720250012 behind sixteen zeros, then check digit 4.
// Empty input gives 27 zeros, not an empty string.
TEST(QRReference, CheckDigitAndLength) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"21000000000313947143000901", "210000000003139471430009017"},
      {"57RE20250012", "000000000000000057202500124"},
      {"", "000000000000000000000000000"},
      {"123456789012345678901234567890", "567890123456789012345678901"},
  };
  for (auto& c : cases) EXPECT_EQ(documents::qrrReference(c.in), c.out) << c.in;
}

// The five digits after the country code and check digits decide: 30000 and 31999 count, 00762 and
// 32000 do not. "CH4430000" passes, so the full IBAN length is not required, but "CH44" is too
// short to hold those digits.
TEST(QRIBAN, Recognition) {
  EXPECT_TRUE(documents::isQRIBAN("CH44 3199 9123 0008 8901 2"));
  EXPECT_FALSE(documents::isQRIBAN("CH93 0076 2011 6238 5295 7"));
  EXPECT_FALSE(documents::isQRIBAN("CH44"));
  EXPECT_TRUE(documents::isQRIBAN("CH4430000"));
  EXPECT_FALSE(documents::isQRIBAN("CH4432000"));
  EXPECT_EQ(fmtx::cleanIBAN(" ch44 3199\t9123 0008 8901 2 "), "CH4431999123000889012");
  EXPECT_EQ(fmtx::fmtIBAN("CH4431999123000889012"), "CH44 3199 9123 0008 8901 2");
  EXPECT_EQ(fmtx::fmtIBAN(""), "");
}

TEST(QRPayload, LinesLimitsAndDebtor) {
  documents::QRBill b = sample();
  auto l = lines(documents::Payload(b));
  // ASSERT stops the test here, because the indexing below would read past the end of a shorter
  // payload.
  ASSERT_EQ(l.size(), 31u);
  EXPECT_EQ(l[0], "SPC");
  EXPECT_EQ(l[1], "0200");
  EXPECT_EQ(l[3], "CH4431999123000889012");
  EXPECT_EQ(l[4], "S");
  EXPECT_EQ(l[5], "Hof Sonnegg");
  EXPECT_EQ(l[10], "CH");
  // Unused fields still take up their seven lines, since a reader finds each value by its
  // position.
  for (int i = 11; i < 18; ++i) EXPECT_EQ(l[i], "");
  EXPECT_EQ(l[18], "1234.50");
  EXPECT_EQ(l[19], "CHF");
  for (int i = 20; i < 27; ++i) EXPECT_EQ(l[i], "") << "no debtor";
  EXPECT_EQ(l[27], "NON");
  EXPECT_EQ(l[29], "Rechnung 2025-0001");
  EXPECT_EQ(l[30], "EPD");
  // The payload ends right after EPD, with no line break behind it.
  EXPECT_EQ(documents::Payload(b).back(), 'D');

  // A zero amount is written as an empty line, not as 0.00.
  b.Amount = 0;
  b.Creditor.Name = std::string(80, 'A');
  b.Debtor = documents::QRAddress{" Anna Kühn ", "Dorfstrasse 5", "", "3000", "Bern", "DE"};
  b.RefType = "QRR";
  b.Reference = "210000000003139471430009017";
  l = lines(documents::Payload(b));
  ASSERT_EQ(l.size(), 31u);
  EXPECT_EQ(l[5], std::string(70, 'A'));
  EXPECT_EQ(l[18], "");
  EXPECT_EQ(l[20], "S");
  EXPECT_EQ(l[21], "Anna Kühn");
  EXPECT_EQ(l[26], "DE");
  EXPECT_EQ(l[27], "QRR");
  EXPECT_EQ(l[28], "210000000003139471430009017");
}

TEST(QRPayload, CharacterSetAfterComposition) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Mu\xCC\x88ller", "Müller"},           // decomposed ü is composed first
      {"Łukasz Żółć", "Łukasz Żółć"},          // Latin Extended-A stays
      {"Иван", "...."},
      {"Zahlung € 5", "Zahlung € 5"},
      {"Tab\there", "Tab.here"},
      {"Ș Ț ș ț", "Ș Ț ș ț"},
      {"Emoji 🚜", "Emoji ."},
  };
  // Each character outside the allowed set becomes one dot, whatever its byte length: the four
  // Cyrillic letters take eight bytes but give four dots.
  for (auto& c : cases) EXPECT_EQ(documents::qrCharset(c.in), c.out) << c.in;
  documents::QRBill b = sample();
  b.Message = std::string(139, 'x') + "🚜🚜";
  auto l = lines(documents::Payload(b));
  EXPECT_EQ(l[29], std::string(139, 'x') + ".") << "cut in code points after the replacement";
  // This name has 71 code points in 73 bytes. Cutting at 70 code points keeps one whole ä, where a
  // cut at 70 bytes would split it.
  b.Creditor.Name = std::string(69, 'a') + "ää";
  EXPECT_EQ(lines(documents::Payload(b))[5], std::string(69, 'a') + "ä");
}

TEST(QRFormat, AmountsAddressesReference) {
  EXPECT_EQ(documents::fmtQRAmount(1234.5), "1 234.50");
  EXPECT_EQ(documents::fmtQRAmount(1234567.891), "1 234 567.89");
  documents::QRAddress a{"Hof Sonnegg", "Sonneggweg", "4", "3454", "Sumiswald", "CH"};
  // The country is not printed, and empty parts leave no blank row, as the next case shows.
  EXPECT_EQ(lines(a), (std::vector<std::string>{"Hof Sonnegg", "Sonneggweg 4", "3454 Sumiswald"}));
  EXPECT_EQ(lines(documents::QRAddress{"X", "", "", "", "", "DE"}), (std::vector<std::string>{"X"}));
  documents::QRBill b;
  b.RefType = "QRR";
  b.Reference = "210000000003139471430009017";
  // Groups of five are counted from the right, so the 27 digits start with a pair. Without the QRR
  // type the reference is printed as stored.
  EXPECT_EQ(documents::printedReference(b), "21 00000 00003 13947 14300 09017");
  b.RefType = "NON";
  EXPECT_EQ(documents::printedReference(b), "210000000003139471430009017");
}
TEST(CreditorReference, CheckDigitsAndPrint) {
  // the example of ISO 11649 and the Swiss guidelines
  EXPECT_EQ(documents::scorReference("539007547034"), "RF18539007547034");
  // The cleaned 20250001 is followed by 2715 for RF and 00. That number leaves 18 modulo 97, and
  // 98 - 18 gives the check digits 80.
  EXPECT_EQ(documents::scorReference(" 2025-0001 "), "RF8020250001");
  EXPECT_EQ(documents::scorReference("re2025-0012"), "RF" + documents::scorReference("RE20250012").substr(2));
  // With no letters or digits left, the result is empty rather than a bare RF prefix.
  EXPECT_EQ(documents::scorReference("---"), "");
  EXPECT_EQ(documents::scorReference(std::string(30, '7')).size(), 25u) << "RF, two digits and at most 21 characters";
  // The printed form with spaces is expected to be invalid, so references must be stored without
  // grouping.
  for (auto ref : {"RF18539007547034", "RF8020250001", "RF18 5390 0754 7034"})
    EXPECT_EQ(documents::scorValid(ref), std::string_view(ref).find(' ') == std::string_view::npos) << ref;
  // In order: a wrong check digit, a lost last digit, a wrong prefix, too many characters, and
  // nothing after the prefix.
  for (auto bad : {"RF19539007547034", "RF1853900754703", "XX18539007547034", "RF18539007547034RF1853900754", "RF"})
    EXPECT_FALSE(documents::scorValid(bad)) << bad;
  for (auto text : {"1", "A", "2026-0001", "ZZ9999", "R20260001X"}) EXPECT_TRUE(documents::scorValid(documents::scorReference(text))) << text;
  documents::QRBill b;
  b.RefType = "SCOR";
  b.Reference = "RF18539007547034";
  EXPECT_EQ(documents::printedReference(b), "RF18 5390 0754 7034");
}

// A debtor may lack a street, but a blank name or town drops the whole address, and a single space
// counts as blank.
TEST(QRPayload, IncompleteDebtorIsLeftOut) {
  struct Case {
    documents::QRAddress debtor;
    bool kept;
  } cases[] = {
      {{"Anna", "", "", "3000", "Bern", "CH"}, true},
      {{"Nur Name", "", "", "", "", "CH"}, false},
      {{"Anna", "Weg 1", "", "3000", " ", "CH"}, false},
      {{" ", "Weg 1", "", "3000", "Bern", "CH"}, false},
  };
  for (auto& c : cases) {
    documents::QRBill b = sample();
    b.Debtor = c.debtor;
    auto l = lines(documents::Payload(b));
    EXPECT_EQ(l[20], c.kept ? "S" : "") << c.debtor.Name;
    if (!c.kept) {
      for (int i = 20; i < 27; ++i) EXPECT_EQ(l[i], "") << i;
    }
  }
  EXPECT_TRUE(isCountryCode("DE"));
  EXPECT_TRUE(isCountryCode("LI"));
  // QQ and ZZ have the right shape but are refused, so two capital letters alone are not enough.
  for (auto bad : {"de", "D", "DEU", "QQ", "", "ZZ", "C H"}) EXPECT_FALSE(isCountryCode(bad)) << bad;
}

TEST(QRPayload, NeverNeedsMoreThanVersion25) {
  // every free field at its limit with two-byte characters
  documents::QRBill b = sample();
  std::string wide;
  // 80 characters make 160 bytes, so the byte size grows twice as fast as the character limits
  // suggest.
  for (int i = 0; i < 80; ++i) wide += "ä";
  b.Creditor = {wide, wide, wide, wide, wide, "CH"};
  b.Debtor = documents::QRAddress{wide, wide, wide, wide, wide, "CH"};
  b.Message = wide + wide;
  b.RefType = "QRR";
  b.Reference = documents::qrrReference("12345678901234567890");
  b.Amount = 999999999.99;
  std::string p = documents::Payload(b);
  auto modules = documents::qrModules(p);
  ASSERT_TRUE(modules);
  // A QR symbol of version v has 17 + 4v modules per side, so version 25 allows 117.
  EXPECT_LE(modules->size(), 17u + 4 * 25);
  auto l = lines(p);
  ASSERT_EQ(l.size(), 31u);
  EXPECT_EQ(l[28], b.Reference) << "the reference is never cut";
  EXPECT_EQ(l[18], "999999999.99");
  // 140 characters of two bytes would be 280 bytes; fewer means the message was shortened beyond
  // its usual limit to fit the symbol.
  EXPECT_LT(l[29].size(), 280u) << "the message is cut first";
  EXPECT_FALSE(l[5].empty());
  EXPECT_FALSE(l[21].empty());
  EXPECT_EQ(l[8], documents::cutCodePoints(wide, 16)) << "postal code and town stay";
  // a short bill is left as it is
  EXPECT_EQ(lines(documents::Payload(sample()))[29], "Rechnung 2025-0001");
}

TEST(QRPayload, BillingInformationAfterTheTrailerWithinTheLimit) {
  documents::QRBill b = sample();
  b.RefType = "QRR";
  b.Reference = documents::qrrReference("20250001");
  b.BillInfo = "//S1/10/2025-0001/11/250630/30/123456788/32/2.6:1000;8.1:500/40/0:30";
  auto l = lines(documents::Payload(b));
  ASSERT_EQ(l.size(), 32u);
  EXPECT_EQ(l[29], "Rechnung 2025-0001");
  EXPECT_EQ(l[30], "EPD");
  EXPECT_EQ(l[31], b.BillInfo);
  // Each broken rule is reported as its own failure without ending the test; an empty list passes.
  for (auto& e : bill_check::ruleErrors(documents::Payload(b))) ADD_FAILURE() << e;
  // together at most 140 characters: the message gives way, the billing information stays whole
  b.Message = std::string(120, 'x');
  l = lines(documents::Payload(b));
  EXPECT_EQ(l[31], b.BillInfo);
  // The billing information has 68 characters, which leaves 72 of the 120 for the message.
  EXPECT_EQ(l[29].size() + l[31].size(), 140u);
  for (auto& e : bill_check::ruleErrors(documents::Payload(b))) ADD_FAILURE() << e;
  b.BillInfo.clear();
  EXPECT_EQ(lines(documents::Payload(b)).size(), 31u) << "without it the payload is as before";
}
}  // namespace
