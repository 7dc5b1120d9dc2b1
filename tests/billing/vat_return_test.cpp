// The VAT return's figures: a quarter with both rates, a cancelled and a partly paid invoice,
// by invoice date and by payment date, checked against the sums worked out by hand.
#include <gtest/gtest.h>

#include "billing/accounting_export.h"
#include "billing/vat_return.h"
#include "support/vat_invoices.h"

namespace {
using testing_support::vatInvoice;
using testing_support::vatItem;

Data quarter() {
  Data d;
  // A: both rates, paid whole; B: the normal rate, partly paid; C: reduced, cancelled in Q2;
  // D: tax-free in Q2
  Invoice a = vatInvoice(1, "2026-0001", "2026-01-15", {vatItem(1000, "reduziert", 2.6), vatItem(500, "normal", 8.1)});
  a.payments.push_back({"2026-02-10", 1566.50, "", "E1", {}});
  Invoice b = vatInvoice(2, "2026-0002", "2026-02-20", {vatItem(200, "normal", 8.1)});
  b.payments.push_back({"2026-03-05", 100, "", "E2", {}});
  Invoice c = vatInvoice(3, "2026-0003", "2026-03-01", {vatItem(300, "reduziert", 2.6)});
  c.cancelled = "2026-04-02";
  Invoice e = vatInvoice(4, "2026-0004", "2026-04-10", {vatItem(100, "befreit", 0)});
  d.invoices.push_back(a);
  d.invoices.push_back(b);
  d.invoices.push_back(c);
  d.invoices.push_back(e);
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
TEST(AccountingExport, InvoicesAndPaymentsAsSpreadsheetsOpenThem) {
  Data d = quarter();
  Customer c;
  c.id = 9;
  c.company = "=Hof; \"Sonne\"";
  d.customers.push_back(c);
  for (int64_t id : {1, 2, 3, 4}) d.Invoice(id)->customer_id = 9;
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
  // an empty period: the heads only
  auto q3 = *billing::vatPeriod(2026, "Q3");
  EXPECT_EQ(billing::invoicesCsv(d, q3), "\xEF\xBB\xBFNummer;Datum;Kunde;Ohne MWST;Rundung;Total;Status;Bezahlt am\r\n");
  EXPECT_EQ(billing::paymentsCsv(d, q3), "\xEF\xBB\xBF" "Datum;Rechnung;Kunde;Betrag;Referenz\r\n");
}
}  // namespace
