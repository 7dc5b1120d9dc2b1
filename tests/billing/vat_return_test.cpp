// The VAT return's figures: a quarter with both rates, a cancelled and a partly paid invoice,
// by invoice date and by payment date, checked against the sums worked out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <pugixml.hpp>

#include "billing/accounting_export.h"
#include "billing/estv_file.h"
#include "billing/vat_return.h"
#include "billing/year_figures.h"
#include "store/json_out.h"
#include "support/test_support.h"
#include "support/vat_invoices.h"
#include "support/builders.h"

namespace {
using testing_support::vatInvoice;
using testing_support::vatItem;

// The shared quarter (invoices 1 to 3) and D: tax-free in Q2.
Data quarter() {
  Data d;
  for (auto& inv : testing_support::vatQuarter(1)) d.invoices.push_back(inv);
  d.invoices.push_back(vatInvoice(4, "2026-0004", "2026-04-10", {vatItem(100, "befreit", 0)}));
  return d;
}

struct Want {
  std::vector<std::tuple<double, money::Rappen, money::Rappen>> rates;  // rate, revenue, tax
  money::Rappen exempt, total, vat;
  std::vector<int64_t> invoices;
};

void expectFigures(const billing::VatFigures& f, const Want& w, const char* what) {
  std::vector<std::tuple<double, money::Rappen, money::Rappen>> got;
  for (auto& r : f.rates) got.emplace_back(r.rate, r.revenue, r.vat);
  EXPECT_EQ(got, w.rates) << what;
  EXPECT_EQ(f.exempt, w.exempt) << what;
  EXPECT_EQ(f.total, w.total) << what;
  EXPECT_EQ(f.vatDue, w.vat) << what;
  EXPECT_EQ(f.invoices, w.invoices) << what;
  // the revenue is the sum of its parts
  money::Rappen sum = f.exempt + f.rounding;
  for (auto& r : f.rates) sum += r.revenue;
  EXPECT_EQ(sum, f.total) << what;
}

TEST(VatReturn, AQuarterByInvoiceDateAndByPayment) {
  Data d = quarter();
  using billing::VatBasis;
  auto q = [](const char* which) { return *billing::vatPeriod(2026, which); };
  // by invoice date: A, B and C in Q1; C counted back in Q2 beside D
  expectFigures(billing::vatFigures(d, q("Q1"), VatBasis::Agreed),
                {{{2.6, 130000, 3380}, {8.1, 70000, 5670}}, 0, 200000, 9050, {1, 2, 3}}, "agreed Q1");
  expectFigures(billing::vatFigures(d, q("Q2"), VatBasis::Agreed),
                {{{2.6, -30000, -780}}, 10000, -20000, -780, {3, 4}}, "agreed Q2");
  expectFigures(billing::vatFigures(d, q("J"), VatBasis::Agreed),
                {{{2.6, 100000, 2600}, {8.1, 70000, 5670}}, 10000, 180000, 8270, {1, 2, 3, 4}}, "agreed year");
  // by payment: A whole, B's 100.00 of 216.20 split as B is (92.51 net, 7.49 tax)
  expectFigures(billing::vatFigures(d, q("Q1"), VatBasis::Received),
                {{{2.6, 100000, 2600}, {8.1, 59251, 4799}}, 0, 159251, 7399, {1, 2}}, "received Q1");
  // a period without invoices gives zeros
  expectFigures(billing::vatFigures(d, q("Q3"), VatBasis::Agreed), {{}, 0, 0, 0, {}}, "agreed Q3");
  expectFigures(billing::vatFigures(d, q("Q3"), VatBasis::Received), {{}, 0, 0, 0, {}}, "received Q3");
}

TEST(VatReturn, PaymentsBeyondTheTotalAndRoundingsAndPeriods) {
  Data d;
  // 123.46 + 10.00 tax = 133.46, asked for as 133.45; paid 133.45 and a reminder fee of 20
  Invoice a = vatInvoice(1, "2026-0001", "2026-05-01", {vatItem(123.46, "normal", 8.1)});
  a.payments.push_back({"2026-05-20", 100, "", "E1", {}});
  a.payments.push_back({"2026-07-02", 53.45, "", "E2", {}});
  d.invoices.push_back(a);
  auto h1 = billing::vatFigures(d, *billing::vatPeriod(2026, "H1"), billing::VatBasis::Received);
  auto h2 = billing::vatFigures(d, *billing::vatPeriod(2026, "H2"), billing::VatBasis::Received);
  EXPECT_EQ(h1.total + h1.vatDue + h2.total + h2.vatDue, 13345) << "what came in counts once, the fee not";
  EXPECT_EQ(h1.vatDue + h2.vatDue, 1000);
  auto agreed = billing::vatFigures(d, *billing::vatPeriod(2026, "J"), billing::VatBasis::Agreed);
  EXPECT_EQ(agreed.rounding, -1);
  EXPECT_EQ(agreed.total, 12345);
  EXPECT_EQ(agreed.vatDue, 1000);

  EXPECT_EQ(billing::vatPeriod(2026, "Q4")->from, "2026-10-01");
  EXPECT_EQ(billing::vatPeriod(2026, "Q4")->to, "2026-12-31");
  EXPECT_EQ(billing::vatPeriod(2026, "H1")->to, "2026-06-30");
  EXPECT_FALSE(billing::vatPeriod(2026, "Q5"));
  EXPECT_FALSE(billing::vatPeriod(1999, "J"));
}
// The quarter with all its invoices to one customer of that name.
Data quarterFor(const char* company) {
  Data d = quarter();
  d.customers.push_back(testing_support::customer(9, "", "").company(company));
  for (int64_t id : {1, 2, 3, 4}) d.Invoice(id)->customer_id = 9;
  return d;
}

TEST(AccountingExport, InvoicesAndPaymentsAsSpreadsheetsOpenThem) {
  Data d = quarterFor("=Hof; \"Sonne\"");
  d.Invoice(1)->paid = true;
  auto q1 = *billing::vatPeriod(2026, "Q1");
  EXPECT_EQ(billing::invoicesCsv(d, q1),
            "\xEF\xBB\xBF"
            "Nummer;Datum;Kunde;Netto 2.6 %;MWST 2.6 %;Netto 8.1 %;MWST 8.1 %;Ohne MWST;Rundung;Total;Status;Bezahlt am\r\n"
            "2026-0001;15.01.2026;\"'=Hof; \"\"Sonne\"\"\";1000.00;26.00;500.00;40.50;0.00;0.00;1566.50;bezahlt;10.02.2026\r\n"
            "2026-0002;20.02.2026;\"'=Hof; \"\"Sonne\"\"\";0.00;0.00;200.00;16.20;0.00;0.00;216.20;teilweise bezahlt;\r\n"
            "2026-0003;01.03.2026;\"'=Hof; \"\"Sonne\"\"\";300.00;7.80;0.00;0.00;0.00;0.00;307.80;storniert;\r\n");
  EXPECT_EQ(billing::paymentsCsv(d, q1),
            "\xEF\xBB\xBF"
            "Datum;Rechnung;Kunde;Betrag;Referenz\r\n"
            "10.02.2026;2026-0001;\"'=Hof; \"\"Sonne\"\"\";1566.50;\r\n"
            "05.03.2026;2026-0002;\"'=Hof; \"\"Sonne\"\"\";100.00;\r\n");
  // a cancellation counts again, negative, in the period of its day; per period the CSV's total
  // is the return's revenue and tax
  for (const char* period : {"Q1", "Q2"}) {
    auto p = *billing::vatPeriod(2026, period);
    std::string csv = billing::invoicesCsv(d, p);
    money::Rappen sum = 0;
    for (size_t at = csv.find("\r\n") + 2; at < csv.size(); at = csv.find("\r\n", at) + 2) {
      std::vector<std::string> cells;
      std::string row = csv.substr(at, csv.find("\r\n", at) - at), cell;
      for (char c : row) c == ';' ? (cells.push_back(cell), cell.clear()) : void(cell += c);
      cells.push_back(cell);
      sum += money::rappen(std::stod(cells[cells.size() - 3]));
    }
    auto f = billing::vatFigures(d, p, billing::VatBasis::Agreed);
    EXPECT_EQ(sum, f.total + f.vatDue) << period;
  }
  EXPECT_NE(billing::invoicesCsv(d, *billing::vatPeriod(2026, "Q2")).find("2026-0003;02.04.2026;\"'=Hof; \"\"Sonne\"\"\";-300.00;-7.80;0.00;0.00;-307.80;Storno;"),
            std::string::npos)
      << billing::invoicesCsv(d, *billing::vatPeriod(2026, "Q2"));

  // an empty period: the heads only
  auto q3 = *billing::vatPeriod(2026, "Q3");
  EXPECT_EQ(billing::invoicesCsv(d, q3), "\xEF\xBB\xBFNummer;Datum;Kunde;Ohne MWST;Rundung;Total;Status;Bezahlt am\r\n");
  EXPECT_EQ(billing::paymentsCsv(d, q3), "\xEF\xBB\xBF" "Datum;Rechnung;Kunde;Betrag;Referenz\r\n");
}

// The quarter's customer, the business's VAT number and name, as the files need them.
Data namedQuarter() {
  Data d = quarterFor("Hof Sonne");
  d.settings["vat_no"] = jsonout::quoted("CHE-123.456.788");
  d.settings["company_name"] = jsonout::quoted("Lohnunternehmen Muster & Söhne");
  return d;
}

// With `activity`, the first rate's activity code is it and the second's "7".
billing::VatMethod netRates(double first, double second, int reducedAt, const char* activity = "") {
  billing::VatMethod m;
  m.netRates = true;
  m.rates[0] = {first, activity};
  m.rates[1] = {second, *activity ? "7" : ""};
  m.normalAt = 1;
  m.reducedAt = reducedAt;
  return m;
}

TEST(VatReturn, NetTaxRatesOnTheRevenueWithVat) {
  Data d = namedQuarter();
  ASSERT_TRUE(billing::setVatMethod(d, netRates(4.3, 0.6, 2)));
  auto m = billing::vatMethod(d);
  auto f = billing::vatFigures(d, *billing::vatPeriod(2026, "Q1"), billing::VatBasis::Agreed);
  // normal: A 540.50 + B 216.20 = 756.70 at 4.3 % = 32.54; reduced: A 1026.00 + C 307.80 =
  // 1333.80 at 0.6 % = 8.00
  auto net = billing::netRateFigures(f, m);
  ASSERT_EQ(net.size(), 2u);
  EXPECT_EQ(std::tuple(net[0].slot, net[0].turnover, net[0].tax), std::tuple(1, money::Rappen{75670}, money::Rappen{3254}));
  EXPECT_EQ(std::tuple(net[1].slot, net[1].turnover, net[1].tax), std::tuple(2, money::Rappen{133380}, money::Rappen{800}));
  EXPECT_EQ(billing::taxDue(f, m), 4054);
  // both classes at one rate: one figure with all of it
  ASSERT_TRUE(billing::setVatMethod(d, netRates(4.3, 0, 1)));
  net = billing::netRateFigures(f, billing::vatMethod(d));
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].turnover, 209050);
  EXPECT_EQ(net[0].tax, 8989);  // 2090.50 × 4.3 % = 89.8915
  // the effective method owes the invoices' tax
  ASSERT_TRUE(billing::setVatMethod(d, billing::VatMethod{}));
  EXPECT_EQ(billing::taxDue(f, billing::vatMethod(d)), 9050);
}

TEST(VatReturn, MethodSettingsRefusedWithTheirReason) {
  struct Case {
    billing::VatMethod m;
    const char* says;
  } cases[] = {
      {netRates(0, 0, 1), "bewilligten Saldosteuersatz"},
      {netRates(4.3, 0, 2), "zweiten Saldosteuersatz, aber"},
      {netRates(30, 0, 1), "zwischen 0 und 25"},
      {netRates(4.333, 0, 1), "höchstens zwei Stellen"},
      {netRates(4.3, 0, 1, "123456"), "bis zu 5 Ziffern"},
      {netRates(4.3, 0, 1, "12a"), "bis zu 5 Ziffern"},
  };
  for (auto& c : cases) {
    Data d;
    auto st = billing::setVatMethod(d, c.m);
    ASSERT_FALSE(st) << c.says;
    EXPECT_NE(st.error().msg.find(c.says), std::string::npos) << st.error().msg;
    EXPECT_TRUE(d.Setting("vat_method").empty()) << "nothing stored: " << c.says;
  }
  EXPECT_EQ(money::taxOn(10000, 8.1), 810);
  EXPECT_EQ(money::taxOn(-30000, 2.6), -780);
  EXPECT_EQ(money::taxOn(12345, 8.1), 1000);  // 9.99945
}

// The file against the published schema of eCH-0217 2.0 (with the two types it takes from
// eCH-0108 and eCH-0058); the error text when it does not validate.
std::string schemaErrors(const std::string& xml) {
  testing_support::TempDir dir;
  testing_support::writeAll(dir / "abrechnung.xml", xml);
  std::string cmd = "xmllint --noout --nonet --schema '" + std::string(TARVOLIN_FIXTURES) +
                    "/ech0217/eCH-0217-2-0-0.xsd' '" + (dir / "abrechnung.xml").string() + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  int rc = p ? pclose(p) : -1;
  return rc == 0 ? "" : out;
}

std::string at(const pugi::xml_document& doc, const char* path) {
  return doc.select_node(path).node().text().get();
}

TEST(EstvFile, TheQuarterValidatesAndCarriesThePagesFigures) {
  Data d = namedQuarter();
  auto q1 = *billing::vatPeriod(2026, "Q1");
  auto xml = billing::estvFile(d, {q1, billing::VatBasis::Agreed, "Tarvolin-2026-Q1", "2026-04-10T08:30:00Z"});
  ASSERT_TRUE(xml) << xml.error().msg;
  EXPECT_EQ(schemaErrors(*xml), "");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml->c_str()));
  EXPECT_EQ(at(doc, "//eCH-0217:uid"), "CHE123456788");
  EXPECT_EQ(at(doc, "//eCH-0217:organisationName"), "Lohnunternehmen Muster & Söhne");
  EXPECT_EQ(at(doc, "//eCH-0217:reportingPeriodTill"), "2026-03-31");
  EXPECT_EQ(at(doc, "//eCH-0217:formOfReporting"), "1");
  EXPECT_EQ(at(doc, "//eCH-0217:totalConsideration"), "2000.00");
  EXPECT_EQ(at(doc, "//eCH-0217:suppliesPerTaxRate[1]/eCH-0217:taxRate"), "2.6");
  EXPECT_EQ(at(doc, "//eCH-0217:suppliesPerTaxRate[1]/eCH-0217:turnover"), "1300.00");
  EXPECT_EQ(at(doc, "//eCH-0217:suppliesPerTaxRate[2]/eCH-0217:turnover"), "700.00");
  EXPECT_EQ(at(doc, "//eCH-0217:payableTax"), "90.50");

  // Q2 by payment is empty: zeros, still a valid file; Q2 by invoice date has the cancellation
  // and the tax-free revenue
  auto q2 = *billing::vatPeriod(2026, "Q2");
  auto received = billing::estvFile(d, {q2, billing::VatBasis::Received, "r", "2026-07-01T06:00:00Z"});
  ASSERT_TRUE(received);
  EXPECT_EQ(schemaErrors(*received), "");
  auto agreed = billing::estvFile(d, {q2, billing::VatBasis::Agreed, "a", "2026-07-01T06:00:00Z"});
  ASSERT_TRUE(agreed);
  EXPECT_EQ(schemaErrors(*agreed), "");
  ASSERT_TRUE(doc.load_string(agreed->c_str()));
  // the cancellation of Q1's invoice is a reduction of consideration, never negative turnover
  EXPECT_EQ(at(doc, "//eCH-0217:totalConsideration"), "100.00");
  EXPECT_EQ(at(doc, "//eCH-0217:suppliesExemptFromTax"), "100.00");
  EXPECT_EQ(at(doc, "//eCH-0217:reductionOfConsideration"), "300.00");
  EXPECT_EQ(at(doc, "//eCH-0217:payableTax"), "-7.80");
}

TEST(EstvFile, NetTaxRatesRoundingsAndRefusals) {
  Data d = namedQuarter();
  // a rounding: 123.46 + 10.00 asked for as 133.45
  d.invoices.push_back(vatInvoice(5, "2026-0005", "2026-03-20", {vatItem(123.46, "normal", 8.1)}));
  d.Invoice(5)->customer_id = 9;
  auto q1 = *billing::vatPeriod(2026, "Q1");
  pugi::xml_document doc;
  auto eff = billing::estvFile(d, {q1, billing::VatBasis::Agreed, "e", "2026-04-10T08:30:00Z"});
  ASSERT_TRUE(eff);
  EXPECT_EQ(schemaErrors(*eff), "");
  ASSERT_TRUE(doc.load_string(eff->c_str()));
  // a negative net rounding is no negative deduction: a reduction at the rate with most turnover
  EXPECT_TRUE(doc.select_node("//eCH-0217:variousDeduction").node().empty());
  EXPECT_EQ(at(doc, "//eCH-0217:reductionOfConsideration"), "0.01");
  EXPECT_EQ(at(doc, "//eCH-0217:totalConsideration"), "2123.46");

  for (const char* activity : {"", "42"}) {
    ASSERT_TRUE(billing::setVatMethod(d, netRates(4.3, 0.6, 2, activity)));
    auto net = billing::estvFile(d, {q1, billing::VatBasis::Agreed, "n", "2026-04-10T08:30:00Z"});
    ASSERT_TRUE(net);
    EXPECT_EQ(schemaErrors(*net), "") << activity;
    ASSERT_TRUE(doc.load_string(net->c_str()));
    bool byActivity = *activity != 0;
    EXPECT_EQ(!doc.select_node("//eCH-0217:simpleTaxRateMethod").node().empty(), byActivity);
    EXPECT_EQ(!doc.select_node("//eCH-0217:netTaxRateMethod").node().empty(), !byActivity);
    // with the VAT: 2090.50 + 133.45 (the rounding taken off again under "various")
    EXPECT_EQ(at(doc, "//eCH-0217:totalConsideration"), "2223.95");
    EXPECT_EQ(at(doc, "//eCH-0217:suppliesPerTaxRate[1]/eCH-0217:taxRate"), "4.3");
    EXPECT_EQ(at(doc, "//eCH-0217:suppliesPerTaxRate[1]/eCH-0217:turnover"), "890.16");  // 756.70 + 133.46
    EXPECT_EQ(at(doc, "//eCH-0217:suppliesPerTaxRate[2]/eCH-0217:turnover"), "1333.80");
    if (byActivity) {
      EXPECT_EQ(at(doc, "//eCH-0217:suppliesPerTaxRate[1]/eCH-0217:activityID"), "00042");
      EXPECT_EQ(at(doc, "//eCH-0217:suppliesPerTaxRate[2]/eCH-0217:activityID"), "00007");
    }
    EXPECT_EQ(at(doc, "//eCH-0217:payableTax"), "46.28");  // 38.28 + 8.00
  }

  d.settings["vat_no"] = jsonout::quoted("");
  auto none = billing::estvFile(d, {q1, billing::VatBasis::Agreed, "x", "2026-04-10T08:30:00Z"});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().msg.find("MWST-Nummer"), std::string::npos);
}

TEST(AccountingExport, BananaBookingsBalanceAndSumToTheInvoices) {
  Data d = namedQuarter();
  billing::BookingAccounts a;
  EXPECT_EQ(billing::bananaBookings(d, *billing::vatPeriod(2026, "Q1"), a),
            "Date\tDoc\tDescription\tAccountDebit\tAccountCredit\tAmount\tVatCode\tVatAccount\n"
            "2026-01-15\t2026-0001\tRechnung 2026-0001, Hof Sonne\t1100\t3400\t1026.00\tV26\t2200\n"
            "2026-01-15\t2026-0001\tRechnung 2026-0001, Hof Sonne\t1100\t3400\t540.50\tV81\t2200\n"
            "2026-02-10\t2026-0001\tZahlung Rechnung 2026-0001, Hof Sonne\t1020\t1100\t1566.50\t\t\n"
            "2026-02-20\t2026-0002\tRechnung 2026-0002, Hof Sonne\t1100\t3400\t216.20\tV81\t2200\n"
            "2026-03-01\t2026-0003\tRechnung 2026-0003, Hof Sonne\t1100\t3400\t307.80\tV26\t2200\n"
            "2026-03-05\t2026-0002\tZahlung Rechnung 2026-0002, Hof Sonne\t1020\t1100\t100.00\t\t\n");
  // the cancellation the other way round with the code negated; the tax-free invoice without a
  // code; a reminder fee paid beyond the total to the revenue; accounts as set
  d.Invoice(4)->payments.push_back({"2026-05-01", 120, "", "E4", {}});
  a = {"1105", "1021", "3410", "2201"};
  EXPECT_EQ(billing::bananaBookings(d, *billing::vatPeriod(2026, "Q2"), a),
            "Date\tDoc\tDescription\tAccountDebit\tAccountCredit\tAmount\tVatCode\tVatAccount\n"
            "2026-04-02\t2026-0003\tStorno Rechnung 2026-0003, Hof Sonne\t3410\t1105\t307.80\t-V26\t2201\n"
            "2026-04-10\t2026-0004\tRechnung 2026-0004, Hof Sonne (ohne MWST)\t1105\t3410\t100.00\t\t\n"
            "2026-05-01\t2026-0004\tZahlung Rechnung 2026-0004, Hof Sonne\t1021\t1105\t100.00\t\t\n"
            "2026-05-01\t2026-0004\tZahlung Rechnung 2026-0004, Hof Sonne (Mahngebühr oder Mehrbetrag)\t1021\t3410\t20.00\t\t\n");
  // on the net tax rate method the codes name the net tax rates
  ASSERT_TRUE(billing::setVatMethod(d, netRates(4.3, 0.6, 2)));
  auto m = billing::vatMethod(d);
  EXPECT_EQ(billing::bananaVatCode({2.6, true, 0, 0}, m), "F2");
  EXPECT_EQ(billing::bananaVatCode({8.1, false, 0, 0}, m), "F1");
  EXPECT_EQ(billing::bananaVatCode({7.7, false, 0, 0}, billing::VatMethod{}), "V77");
}

TEST(AccountingExport, AccountsAreKeptOnlyWhenTheyAreAccounts) {
  Data d;
  EXPECT_EQ(billing::bookingAccounts(d), billing::BookingAccounts{});
  ASSERT_TRUE(billing::setBookingAccounts(d, {"1105", " 1021 ", "3400", "2200"}));
  EXPECT_EQ(billing::bookingAccounts(d), (billing::BookingAccounts{"1105", "1021", "3400", "2200"}));
  for (billing::BookingAccounts bad : {billing::BookingAccounts{"", "1020", "3400", "2200"},
                                       billing::BookingAccounts{"1100", "10\t20", "3400", "2200"},
                                       billing::BookingAccounts{"1100", "1020", "3400; DROP", "2200"}}) {
    Data e;
    auto st = billing::setBookingAccounts(e, bad);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().msg.find("keine Kontonummer"), std::string::npos);
  }
}

TEST(YearFigures, MonthsAgesAndMachinesAgreeWithTheReturn) {
  Data d = namedQuarter();
  // the months add up to the year's return, C counted in March and back in April
  auto months = billing::monthlyRevenue(d, 2026);
  EXPECT_EQ(months[0], 150000);
  EXPECT_EQ(months[2], 30000);
  EXPECT_EQ(months[3], -30000 + 10000);
  money::Rappen sum = 0;
  for (auto m : months) sum += m;
  auto year = billing::vatFigures(d, *billing::vatPeriod(2026, "J"), billing::VatBasis::Agreed);
  EXPECT_EQ(sum, year.total - year.rounding) << "the items' net; the rounding is a line of its own";
  EXPECT_EQ(billing::monthlyRevenue(d, 2025), (std::array<money::Rappen, 12>{}));

  // open on 2026-05-15: B 116.20 due 2026-03-22 (54 days late), D 100.00 due 2026-05-10 (5 days)
  d.Invoice(2)->due_date = "2026-03-22";
  d.Invoice(4)->due_date = "2026-05-10";
  auto age = billing::openByAge(d, "2026-05-15");
  EXPECT_EQ(age.amount, (std::array<money::Rappen, 4>{0, 10000, 11620, 0}));
  EXPECT_EQ(age.count, (std::array<int64_t, 4>{0, 1, 1, 0}));
  age = billing::openByAge(d, "2026-03-01");
  EXPECT_EQ(age.amount[0], 21620) << "not yet due";
  EXPECT_EQ(billing::openByAge(d, "2026-08-01").amount[3], 21620) << "over 60 days";

  // per machine: items on a machine by name, the rest last; C's cancellation in the same year nets out
  d.machines.push_back(testing_support::machine(50, "Kreiselegge"));
  d.Invoice(1)->items[0].machine_id = 50;
  d.Invoice(3)->items[0].machine_id = 50;
  auto machines = billing::revenueByMachine(d, 2026);
  ASSERT_EQ(machines.size(), 2u);
  EXPECT_EQ(machines[0].name, "Kreiselegge");
  EXPECT_EQ(machines[0].revenue, 100000);
  EXPECT_EQ(machines[1].machine_id, 0);
  EXPECT_EQ(machines[1].revenue, 50000 + 20000 + 10000);
}
}  // namespace

TEST(YearFigures, OhneMwstIsTheItemsNetOnEveryFigure) {
  // 100.02 net rounds to a total of 100.00: months and machines both say 100.02
  Data d;
  d.machines.push_back(testing_support::machine(5, "Mulcher"));
  Invoice inv;
  inv.id = 1;
  inv.number = "2026-0001";
  inv.date = "2026-03-10";
  inv.terms = InvoiceTerms{0, "", true, {}};
  InvoiceItem it;
  it.machine_id = 5;
  it.amount = 100.02;
  inv.items.push_back(it);
  d.invoices.push_back(inv);
  ASSERT_EQ(money::invoiceTotals(d, d.invoices[0]).rounding(), -2);
  EXPECT_EQ(billing::monthlyRevenue(d, 2026)[2], 10002);
  auto machines = billing::revenueByMachine(d, 2026);
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].revenue, 10002);
}

TEST(VatForm, ReductionsRoundingsAndInputTaxAsTheFormAsks) {
  // Q2: an invoice of 175.53 at 8.1 %; Q4: one of 1000.00, the Q2 one cancelled, a credit note of
  // 50.00 and 123.46 asked for as 133.45 (a negative rounding)
  Data d;
  d.settings["vat_no"] = jsonout::quoted("CHE-123.456.788");
  d.settings["company_name"] = jsonout::quoted("Hof");
  d.customers.push_back(testing_support::customer(9, "", "Kunde"));
  auto put = [&](int64_t id, const char* number, const char* date, double amount) {
    d.invoices.push_back(vatInvoice(id, number, date, {vatItem(amount, "normal", 8.1)}));
    d.Invoice(id)->customer_id = 9;
  };
  put(1, "2026-0001", "2026-05-10", 175.53);
  put(2, "2026-0002", "2026-10-05", 1000);
  put(3, "2026-0003", "2026-11-01", -50);
  put(4, "2026-0004", "2026-11-20", 123.46);
  d.Invoice(1)->cancelled = "2026-10-20";

  auto q2 = billing::vatForm(billing::vatFigures(d, *billing::vatPeriod(2026, "Q2"), billing::VatBasis::Agreed));
  EXPECT_EQ(std::tuple(q2.consideration, q2.reductions, q2.rounding), std::tuple(17553, 0, 0)) << "Q2 stays as filed";

  auto f = billing::vatFigures(d, *billing::vatPeriod(2026, "Q4"), billing::VatBasis::Agreed);
  auto form = billing::vatForm(f);
  // 200: the period's own turnover, 1000.00 + 123.46
  EXPECT_EQ(form.consideration, 112346);
  // 235: the cancellation 175.53, the credit note 50.00, the rounding 0.01
  EXPECT_EQ(form.reductions, 22554);
  EXPECT_EQ(form.rounding, 0) << "no negative deduction line";
  ASSERT_EQ(form.rates.size(), 1u);
  EXPECT_EQ(form.rates[0].revenue, 89792) << "1000.00 + 123.46 − 175.53 − 50.00 − 0.01";
  EXPECT_EQ(form.taxable(), form.rates[0].revenue) << "299 is the sum of the rates";
  EXPECT_EQ(form.rates[0].vat, money::taxOn(89792, 8.1)) << "turnover × rate";
  for (auto& l : f.lines) EXPECT_EQ(l.reduction, l.invoice == 1 || l.invoice == 3) << l.invoice;

  // input tax, stored per period, reduces the tax due in the file
  billing::InputTax in{12345, 5000, 0, 1000, 0};
  ASSERT_TRUE(billing::setInputTax(d, 2026, "Q4", in));
  EXPECT_EQ(billing::inputTax(d, 2026, "Q4"), in);
  EXPECT_EQ(in.total(), 16345);
  EXPECT_EQ(billing::inputTax(d, 2026, "Q3"), billing::InputTax{});
  EXPECT_FALSE(billing::setInputTax(d, 2026, "Q4", {-1, 0, 0, 0, 0}));
  EXPECT_FALSE(billing::setInputTax(d, 2026, "Q9", in));
  auto xml = billing::estvFile(d, {*billing::vatPeriod(2026, "Q4"), billing::VatBasis::Agreed, "q4", "2027-01-10T08:00:00Z", in});
  ASSERT_TRUE(xml) << xml.error().msg;
  EXPECT_EQ(schemaErrors(*xml), "");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml->c_str()));
  EXPECT_EQ(at(doc, "//eCH-0217:reductionOfConsideration"), "225.54");
  EXPECT_EQ(at(doc, "//eCH-0217:inputTaxMaterialAndServices"), "123.45");
  EXPECT_EQ(at(doc, "//eCH-0217:inputTaxInvestments"), "50.00");
  EXPECT_EQ(at(doc, "//eCH-0217:inputTaxCorrections"), "10.00");
  EXPECT_EQ(at(doc, "//eCH-0217:payableTax"), money::plain(form.tax() - 16345));
}
