// QR-bill data: reference, QR-IBAN, payload lines, amounts, character set.
#include <gtest/gtest.h>

#include "docs/qrbill.h"
#include "store/format.h"

namespace {
// The QR-bill functions are checked as plain text in and out, without drawing anything. A sample
// bill is turned into its payload and split into lines, and the tests look at fixed positions,
// since a reader finds each value by its line number. The splitter keeps empty lines, so an absent
// value still takes up its place.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    auto nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// The IBAN is untidy and the creditor's country empty on purpose: the payload must clean the first
// and put CH for the second.
QRBill sample() {
  QRBill b;
  b.IBAN = " ch44 3199 9123 0008 8901 2 ";
  b.Creditor = {"Hof Sonnegg", "Sonneggweg", "4", "3454", "Sumiswald", ""};
  b.Amount = 1234.5;
  b.Message = "Rechnung 2025-0001";
  return b;
}

TEST(QRReference, CheckDigitAndLength) {
  // Letters are dropped, the digits padded on the left to 26 and a check digit added: 57RE20250012
  // gives 5720250012, then 4. If there are too many digits the last 26 stay, so the 30-digit input
  // loses its leading 1234.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"21000000000313947143000901", "210000000003139471430009017"},
      {"57RE20250012", "000000000000000057202500124"},
      {"", "000000000000000000000000000"},
      {"123456789012345678901234567890", "567890123456789012345678901"},
  };
  for (auto& c : cases) EXPECT_EQ(qrrReference(c.in), c.out) << c.in;
}

TEST(QRIBAN, Recognition) {
  EXPECT_TRUE(isQRIBAN("CH44 3199 9123 0008 8901 2"));
  EXPECT_FALSE(isQRIBAN("CH93 0076 2011 6238 5295 7"));
  EXPECT_FALSE(isQRIBAN("CH44"));
  // What decides is the five digits after the check digits: 30000 is the lowest that counts, 31999
  // above still does, and 32000 no longer. An IBAN too short to have them is simply not one.
  EXPECT_TRUE(isQRIBAN("CH4430000"));
  EXPECT_FALSE(isQRIBAN("CH4432000"));
  EXPECT_EQ(fmtx::cleanIBAN(" ch44 3199\t9123 0008 8901 2 "), "CH4431999123000889012");
  EXPECT_EQ(fmtx::fmtIBAN("CH4431999123000889012"), "CH44 3199 9123 0008 8901 2");
  EXPECT_EQ(fmtx::fmtIBAN(""), "");
}

TEST(QRPayload, LinesLimitsAndDebtor) {
  QRBill b = sample();
  auto l = split(Payload(b));
  // The count is the same with and without a debtor, as the second half shows.
  ASSERT_EQ(l.size(), 31u);
  EXPECT_EQ(l[0], "SPC");
  EXPECT_EQ(l[1], "0200");
  EXPECT_EQ(l[3], "CH4431999123000889012");
  EXPECT_EQ(l[4], "S");
  EXPECT_EQ(l[5], "Hof Sonnegg");
  EXPECT_EQ(l[10], "CH");
  for (int i = 11; i < 18; ++i) EXPECT_EQ(l[i], "");
  EXPECT_EQ(l[18], "1234.50");
  EXPECT_EQ(l[19], "CHF");
  for (int i = 20; i < 27; ++i) EXPECT_EQ(l[i], "") << "no debtor";
  EXPECT_EQ(l[27], "NON");
  EXPECT_EQ(l[29], "Rechnung 2025-0001");
  EXPECT_EQ(l[30], "EPD");
  // Nothing may follow the last line, not even a line break.
  EXPECT_EQ(Payload(b).back(), 'D');

  // A zero amount is written as an empty line, leaving it open to the payer, and not as 0.00.
  b.Amount = 0;
  b.Creditor.Name = std::string(80, 'A');
  b.Debtor = QRAddress{" Anna Kühn ", "Dorfstrasse 5", "", "3000", "Bern", "DE"};
  b.RefType = "QRR";
  b.Reference = "210000000003139471430009017";
  l = split(Payload(b));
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
  for (auto& c : cases) EXPECT_EQ(qrCharset(c.in), c.out) << c.in;
  QRBill b = sample();
  // Each tractor is four bytes but one code point and becomes one dot. That makes 141 characters,
  // and the cut at 140 keeps a single dot.
  b.Message = std::string(139, 'x') + "🚜🚜";
  auto l = split(Payload(b));
  EXPECT_EQ(l[29], std::string(139, 'x') + ".") << "cut in code points after the replacement";
  // The limit of 70 counts characters: 69 a and one ä fit, although they take 71 bytes. Cutting by
  // bytes would split the ä.
  b.Creditor.Name = std::string(69, 'a') + "ää";
  EXPECT_EQ(split(Payload(b))[5], std::string(69, 'a') + "ä");
}

TEST(QRFormat, AmountsAddressesReference) {
  EXPECT_EQ(fmtQRAmount(1234.5), "1 234.50");
  EXPECT_EQ(fmtQRAmount(1234567.891), "1 234 567.89");
  QRAddress a{"Hof Sonnegg", "Sonneggweg", "4", "3454", "Sumiswald", "CH"};
  EXPECT_EQ(lines(a), (std::vector<std::string>{"Hof Sonnegg", "Sonneggweg 4", "3454 Sumiswald"}));
  // Empty parts leave no blank lines, and the country is not printed, not even a foreign one.
  EXPECT_EQ(lines(QRAddress{"X", "", "", "", "", "DE"}), (std::vector<std::string>{"X"}));
  QRBill b;
  b.RefType = "QRR";
  b.Reference = "210000000003139471430009017";
  EXPECT_EQ(printedReference(b), "21 00000 00003 13947 14300 09017");
  b.RefType = "NON";
  EXPECT_EQ(printedReference(b), "210000000003139471430009017");
}
}  // namespace
