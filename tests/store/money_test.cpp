// Position amounts with the minimum rent, totals and dates of rentals.
#include <gtest/gtest.h>

#include "store/store.h"
#include "store/money.h"
#include "support/test_support.h"
#include "support/builders.h"

namespace {
using testing_support::position;
// Machine 5 has a minimum rent of 50 and machine 6 one of 30; the positions below refer to them by
// id.
Data withMachines() {
  Data d;
  d.machines.push_back(testing_support::machine(5, "").minRent(50));
  d.machines.push_back(testing_support::machine(6, "").minRent(30));
  return d;
}

TEST(ValueOps, AmountsAndTheMinimumRent) {
  Data d = withMachines();
  // position takes kind, machine id, quantity and rate. The minimum applies if the kind is exactly
  // "machine", the machine exists, the quantity is above zero and the product is lower: 2 × 20 =
  // 40 is raised to 50, while 2.5 × 20 = 50 already reaches it and is not marked. The double
  // nearest to 1.005 lies just below it, so that amount is 1.00.
  struct Case {
    Position p;
    double amount;
    bool min;
  } cases[] = {
      {position("service", 0, 1, 1.005), 1.00, false},
      {position("service", 0, 1.5, 33.333), 50.00, false},
      {position("service", 0, -1, 0.125), -0.13, false},
      {position("machine", 5, 2, 20), 50.00, true},
      {position("machine", 5, 3, 20), 60.00, false},
      {position("machine", 5, 2.5, 20), 50.00, false},
      {position("machine", 5, 1, 0), 50.00, true},
      {position("machine", 0, 2, 20), 40.00, false},
      {position("labor", 5, 2, 20), 40.00, false},
      {position("service", 5, 2, 20), 40.00, false},
      {position("Machine", 5, 2, 20), 40.00, false},
      {position("machine", 5, 0, 20), 0.00, false},
      {position("machine", 5, -1, 20), -20.00, false},
      {position("machine", 6, 1, 10), 30.00, true},   // inactive machine still has its minimum
      {position("machine", 99, 1, 10), 10.00, false}, // deleted machine: none
  };
  for (auto& c : cases) {
    EXPECT_DOUBLE_EQ(Amount(d, c.p), c.amount) << c.p.kind << " " << c.p.quantity << "×" << c.p.rate;
    EXPECT_EQ(MinApplied(d, c.p), c.min) << c.p.kind << " " << c.p.quantity << "×" << c.p.rate;
  }
  // the minimum is the one of the data set the amount is computed for
  EXPECT_DOUBLE_EQ(Amount(Data{}, position("machine", 5, 2, 20)), 40.00);
}

TEST(ValueOps, TotalsInWholeRappen) {
  Data d;
  Rental r;
  r.positions = {position("service", 0, 1, 0.1), position("service", 0, 1, 0.2)};
  // The comparison is exact on purpose. Adding 0.1 and 0.2 as doubles gives slightly more than
  // 0.3, so the sum has to be taken in whole Rappen and turned into francs at the end.
  EXPECT_EQ(Total(d, r), 0.3);
  Offer o;
  o.positions = r.positions;
  EXPECT_EQ(Total(d, o), 0.3);
  Invoice inv;
  inv.items.resize(2);
  inv.items[0].amount = 0.1;
  inv.items[1].amount = 0.2;
  EXPECT_EQ(money::itemsNet(inv), 30);
  // A rental without positions totals zero.
  EXPECT_EQ(Total(d, Rental{}), 0);
}

TEST(Money, VatAndRoundingInOrder) {
  // Amounts are in Rappen; the terms are the rate in percent, the VAT number and whether the total
  // is rounded to 5 Rappen.
  struct Case {
    money::Rappen net;
    money::Terms terms;
    money::Rappen vat, total;
  } cases[] = {
      {3030, {8.1, "", false}, 0, 3030},                       // no VAT number, no VAT
      {10000, {8.1, "CHE-123.456.788", false}, 810, 10810},
      {10000, {8.1, "CHE-123.456.788", true}, 810, 10810},
      {12345, {7.7, "CHE-123.456.788", false}, 951, 13296},    // 9.50565 rounds up
      {12345, {7.7, "CHE-123.456.788", true}, 951, 13295},
      {500, {8.1, "CHE-123.456.788", false}, 41, 541},         // exactly 40.5 Rappen, away from zero
      {-500, {8.1, "CHE-123.456.788", false}, -41, -541},
      {1003, {0, "", true}, 0, 1005},
      {1002, {0, "", true}, 0, 1000},
      {-1003, {0, "", true}, 0, -1005},
      {8000, {2.6, "CHE-123.456.788", false}, 208, 8208},
      {99999999999, {8.1, "CHE-123.456.788", true}, 8100000000, 108100000000},
  };
  for (auto& c : cases) {
    // VAT is rounded to a whole Rappen first, then added, and the sum is rounded to 5 last: 12345
    // at 7.7 % gives 951, the sum 13296 becomes 13295. The VAT itself stays 951.
    auto t = money::totalsOf(c.net, c.terms);
    EXPECT_EQ(t.vat, c.vat) << c.net;
    EXPECT_EQ(t.total, c.total) << c.net;
    // The net is not adjusted for the rounding; rounding() holds the difference, -1 in the example
    // of 13296 to 13295, so the printed lines add up.
    EXPECT_EQ(t.net + t.vat + t.rounding(), t.total);
  }
  // 0.125 is exact in binary, so 12.5 Rappen is a true half and tests the rule for halves, not an
  // error of representation.
  EXPECT_EQ(money::rappen(0.125), 13) << "a franc amount is rounded once, halves away from zero";
  EXPECT_EQ(money::rappen(-0.125), -13);
  EXPECT_EQ(money::rappen(1e300), money::rappen(1e20)) << "held at a bound, never undefined";
}

TEST(Money, AnInvoiceKeepsTheTermsItWasIssuedWith) {
  Data d;
  d.settings["vat_rate"] = "8.1";
  d.settings["vat_no"] = "\"CHE-123.456.788\"";
  d.settings["round5"] = "true";
  Invoice old;  // made before invoices kept their terms: counts with the settings
  old.items.resize(1);
  old.items[0].amount = 123.46;
  Invoice kept = old;
  // Takes the terms from the settings as they stand now, so this must come before the settings
  // change below.
  kept.terms = money::termsToKeep(d);
  // 12346 plus 8.1 % (1000.026, rounded to 1000) is 13346, and rounding to 5 gives 13345.
  EXPECT_EQ(money::invoiceTotals(d, kept).total, 13345);
  EXPECT_EQ(money::invoiceTotals(d, old).total, 13345);
  d.settings["vat_rate"] = "2.6";
  d.settings["round5"] = "false";
  EXPECT_EQ(money::invoiceTotals(d, kept).total, 13345) << "a change of the settings changes nothing issued";
  // Without terms of its own the invoice follows the new settings: 12346 + 321 = 12667, and with
  // round5 off it stays at that.
  EXPECT_EQ(money::invoiceTotals(d, old).total, 12667);
  kept.payments.push_back({"2026-01-01", 100, "", "E", {}});
  // The payment is in francs, the open amount in Rappen: 13345 - 10000 = 3345.
  EXPECT_EQ(money::open(d, kept), 3345);
  kept.cancelled = "2026-01-02";
  // Cancelling sets the open amount to zero, though 3345 was still unpaid.
  EXPECT_EQ(money::open(d, kept), 0);
}

TEST(ValueOps, FirstAndLastDate) {
  Rental r;
  // The dates are out of order and the middle position has none. An empty date sorts before any
  // real one as text, so FirstDate has to skip it.
  r.positions = {position("service", 0, 1, 1).on("2024-05-03"), position("service", 0, 1, 1),
                 position("service", 0, 1, 1).on("2024-04-30")};
  EXPECT_EQ(FirstDate(r), "2024-04-30");
  EXPECT_EQ(LastDate(r), "2024-05-03");
  Rental none;
  none.positions = {position("service", 0, 1, 1)};
  // With no dated position at all, both ends are the empty string.
  EXPECT_EQ(FirstDate(none), "");
  EXPECT_EQ(LastDate(none), "");
}

TEST(ValueOps, EachDataSetComputesWithItsOwnMinimumRents) {
  testing_support::TempDir dir;
  auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}).value();
  Data d = withMachines();
  d.next_id = 10;
  Rental r;
  r.id = 7;
  r.positions = {position("machine", 5, 2, 20)};
  d.rentals.push_back(r);
  ASSERT_TRUE(s->Replace(d, "Neu begonnen"));
  // Holds on to this snapshot across the changes below, which work on copies and publish a new
  // one.
  auto before = s->Get();
  EXPECT_DOUBLE_EQ(Total(*before, before->rentals[0]), 50.00);
  ASSERT_TRUE(s->Update([&](Data& x) {
    // The rental stores quantity and rate, not the amount: 2 × 20 = 40 is raised to whichever
    // minimum its data set holds, here 80.
    x.Machine(5)->min_rent = 80;
    EXPECT_DOUBLE_EQ(Total(x, x.rentals[0]), 80.00) << "the change computes with its own";
    EXPECT_DOUBLE_EQ(Total(*before, before->rentals[0]), 50.00) << "a reader of the data set before meanwhile";
    return Status{};
  }));
  EXPECT_DOUBLE_EQ(Total(*s->Get(), s->Get()->rentals[0]), 80.00);
  EXPECT_DOUBLE_EQ(Total(*before, before->rentals[0]), 50.00);
  // a failed change leaves the current data set's minimum
  ASSERT_FALSE(s->Update([](Data& x) -> Status {
    // The change is made before the failure is returned, so the check after it shows that the
    // working copy is thrown away as a whole.
    x.Machine(5)->min_rent = 200;
    return fail("nein");
  }));
  EXPECT_DOUBLE_EQ(Total(*s->Get(), s->Get()->rentals[0]), 80.00);
  // Lets go of the first store before the second opens the same directory, so the 80 below comes
  // from what was saved.
  s.reset();
  auto again = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}).value();
  EXPECT_DOUBLE_EQ(Total(*again->Get(), again->Get()->rentals[0]), 80.00);
}

TEST(ValueOps, CustomerNamesFromThePartExamples) {
  Customer a;
  a.first_name = "Anna";
  a.company = "Hof Ried";
  // With a name and a company both present, a dash joins them; with one of them, no dash is left
  // over.
  EXPECT_EQ(Name(a), "Anna – Hof Ried");
  Customer b;
  b.company = "Hof Ried";
  EXPECT_EQ(Name(b), "Hof Ried");
  Customer c;
  c.id = 17;
  EXPECT_EQ(Name(c), "Kunde 17");
  Customer d;
  // Blanks count as no first name, so the result has no leading space.
  d.first_name = "  ";
  d.last_name = "Muster";
  EXPECT_EQ(Name(d), "Muster");
}
}  // namespace

namespace {
// Terms with this number count VAT; with an empty number they count none, whatever the rate.
const char* const kUid = "CHE-123.456.788";
}

TEST(Money, VatPerRateEachRoundedOnItsOwn) {
  using money::Share;
  // A share is a net amount in Rappen, its rate and whether it is tax-free. The terms supply the
  // VAT number and the rounding, while each taxed share brings its own rate.
  struct Case {
    const char* what;
    std::vector<Share> shares;
    money::Terms terms;
    std::vector<std::tuple<double, money::Rappen, money::Rappen>> parts;  // rate, base, tax
    money::Rappen exempt, vat, total;
  } cases[] = {
      {"two rates", {{100000, 2.6, false}, {50000, 8.1, false}}, {8.1, kUid, false}, {{2.6, 100000, 2600}, {8.1, 50000, 4050}},
       0, 6650, 156650},
      {"rates ascending, shares of one rate summed first",
       {{333, 8.1, false}, {333, 2.6, false}, {333, 8.1, false}},
       {8.1, kUid, false},
       {{2.6, 333, 9}, {8.1, 666, 54}},  // 8.658 -> 9 and 53.946 -> 54
       0, 63, 1062},
      {"each rate rounded on its own, then the total to 5 Rappen",
       {{1010, 2.6, false}, {1010, 8.1, false}},
       {8.1, kUid, true},
       {{2.6, 1010, 26}, {8.1, 1010, 82}},  // 26.26 -> 26, 81.81 -> 82; 2128 -> 2130
       0, 108, 2130},
      {"tax-free lines apart", {{20000, 0, true}, {10000, 8.1, false}}, {8.1, kUid, false}, {{8.1, 10000, 810}}, 20000, 810,
       30810},
      {"no VAT number: no VAT at any rate", {{100000, 2.6, false}, {50000, 8.1, false}}, {8.1, "", false}, {}, 0, 0, 150000},
      {"only tax-free lines", {{20000, 0, true}}, {8.1, kUid, false}, {}, 0, 0, 20000},
      {"a credit at two rates", {{-10000, 2.6, false}, {-5000, 8.1, false}}, {8.1, kUid, false},
       {{2.6, -10000, -260}, {8.1, -5000, -405}}, 0, -665, -15665},
  };
  for (auto& c : cases) {
    // Shares are grouped by rate before the tax is taken, so three shares at two rates give two
    // parts, the lower rate first. The VAT is the sum of the rounded parts: 9 + 54 = 63.
    auto t = money::totalsOf(c.shares, c.terms);
    // Has to stop the test on a mismatch, as the loop below reads t.parts by the expected count.
    ASSERT_EQ(t.parts.size(), c.parts.size()) << c.what;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(t.parts[i].rate, std::get<0>(c.parts[i])) << c.what;
      EXPECT_EQ(t.parts[i].base, std::get<1>(c.parts[i])) << c.what;
      EXPECT_EQ(t.parts[i].vat, std::get<2>(c.parts[i])) << c.what;
    }
    // The tax-free base is reported apart only next to a taxed part: 20000 in the mixed case, but
    // 0 when there are only tax-free lines or no VAT number.
    EXPECT_EQ(t.exempt, c.exempt) << c.what;
    EXPECT_EQ(t.vat, c.vat) << c.what;
    EXPECT_EQ(t.total, c.total) << c.what;
    EXPECT_EQ(t.net + t.vat + t.rounding(), t.total) << c.what;
  }
}

TEST(Money, ClassesOfMachinesPositionsAndItems) {
  Data d;
  Machine plough;
  plough.id = 1;
  plough.vat = "reduziert";
  Machine trailer;
  trailer.id = 2;  // no class stored: normal
  d.machines.push_back(plough);
  d.machines.push_back(trailer);
  struct Case {
    Position p;
    std::string_view cls;
  } cases[] = {
      {position("machine", 1, 1, 1), "reduziert"},
      {position("machine", 2, 1, 1), "normal"},
      {position("labor", 0, 1, 1), "normal"},
      {position("service", 0, 1, 1), "normal"},
      {position("machine", 9, 1, 1), "normal"},  // a machine that is gone
  };
  // The class comes from the machine if the position is of kind "machine" and has none of its own.
  // A missing machine or an empty class leads to normal, not to an error.
  for (auto& c : cases) EXPECT_EQ(money::vatClassOf(d, c.p), c.cls) << c.p.kind << " " << c.p.machine_id;
  Position own = position("machine", 1, 1, 1);
  own.vat = "befreit";
  EXPECT_EQ(money::vatClassOf(d, own), "befreit") << "the position's own class first";
  own.vat = "quatsch";
  // An unknown class on the position counts as normal and does not fall back to the machine's
  // reduziert.
  EXPECT_EQ(money::vatClassOf(d, own), "normal");

  // an offer counts at today's rates, each position at its class
  d.settings["vat_rate"] = "8.1";
  d.settings["vat_no"] = "\"CHE-123.456.788\"";
  Offer o;
  // 10 × 100 francs at the reduced rate and 5 × 100 at the normal one: 2600 and 4050 Rappen of
  // VAT.
  o.positions = {position("machine", 1, 10, 100), position("machine", 2, 5, 100)};
  auto t = money::offerTotals(d, o);
  ASSERT_EQ(t.parts.size(), 2u);
  EXPECT_EQ(t.parts[0].rate, 2.6) << "a file without the reduced rate counts at 2.6 %";
  EXPECT_EQ(t.vat, 2600 + 4050);
  d.settings["vat_rate_reduced"] = "2.5";
  // The setting replaces the default of 2.6 %, so 100000 Rappen now bear 2500. The reduced part is
  // still first, as 2.5 is below 8.1.
  EXPECT_EQ(money::offerTotals(d, o).parts[0].vat, 2500);

  // revenue per rate over invoices: rates ascending, without VAT last
  std::vector<money::RateRevenue> sums;
  // addRevenue adds to the list it is given: a rate already there is summed up, a new one gets its
  // own entry.
  money::addRevenue(sums, money::totalsOf({{50000, 8.1, false}, {20000, 0, true}}, {8.1, kUid, false}));
  money::addRevenue(sums, money::totalsOf({{100000, 2.6, false}, {10000, 8.1, false}}, {8.1, kUid, false}));
  money::addRevenue(sums, money::totalsOf(30000, {8.1, "", false}));  // an invoice without VAT
  // Three entries from three invoices: 2.6 %, 8.1 % with 50000 + 10000, and the one without VAT.
  ASSERT_EQ(sums.size(), 3u);
  EXPECT_EQ(sums[0].rate, 2.6);
  EXPECT_EQ(sums[0].net, 100000);
  EXPECT_EQ(sums[0].vat, 2600);
  EXPECT_EQ(sums[1].rate, 8.1);
  EXPECT_EQ(sums[1].net, 60000);
  EXPECT_EQ(sums[1].vat, 4050 + 810);
  EXPECT_FALSE(sums[2].withVat);
  // Tax-free lines and invoices without a VAT number share one entry: 20000 + 30000.
  EXPECT_EQ(sums[2].net, 50000);
}

namespace {
// The book of a data set with paid, partly paid, cancelled and credit invoices of two years and
// two customers, and rentals billed and not.
Data bookSample() {
  Data d;
  d.settings["vat_rate"] = "8.1";
  d.settings["vat_no"] = "\"CHE-123.456.788\"";
  // Returns a reference into d.invoices so that a caller can set one more field. It holds only
  // until the next push_back, which may move the elements, so the calls below use it within the
  // same statement.
  auto invoice = [&](int64_t id, int64_t customer, std::string date, double amount) -> Invoice& {
    Invoice inv;
    inv.id = id;
    inv.customer_id = customer;
    inv.date = std::move(date);
    inv.items.resize(1);
    inv.items[0].amount = amount;
    d.invoices.push_back(inv);
    return d.invoices.back();
  };
  invoice(1, 10, "2025-03-01", 100.00);
  invoice(2, 10, "2026-01-15", 250.55).payments.push_back({"2026-02-01", 100, "", "E", {}});
  invoice(3, 10, "2026-02-01", 80.00).paid = true;
  invoice(4, 20, "2026-02-02", 70.00).cancelled = "2026-02-03";
  invoice(5, 20, "2026-03-01", -40.00);  // a credit note
  for (int64_t id : {30, 31, 32}) {
    Rental r;
    r.id = id;
    // Customer 10 gets rentals 30 and 31, customer 20 gets 32, and only 31 is billed.
    r.customer_id = id == 32 ? 20 : 10;
    r.billed = id == 31;
    // The id doubles as the price in francs and sets the month: rental 30 costs 30.00 in January
    // 2026, 32 costs 32.00 in March.
    r.positions = {position("service", 0, 1, static_cast<double>(id)).on("2026-0" + std::to_string(id - 29) + "-01")};
    d.rentals.push_back(r);
  }
  return d;
}
}  // namespace

TEST(Money, TheBookGivesWhatTheSumsGive) {
  Data d = bookSample();
  auto book = money::bookOf(d);
  money::Rappen openSum = 0, creditSum = 0;
  // Checks the book against the single functions, invoice by invoice, and adds up the expected
  // sums by hand on the way.
  for (auto& inv : d.invoices) {
    EXPECT_EQ(book->of(inv).total, money::invoiceTotals(d, inv).total) << inv.id;
    EXPECT_EQ(book->of(inv).open, money::open(d, inv)) << inv.id;
    EXPECT_EQ(book->of(inv).credit, money::credit(d, inv)) << inv.id;
    // Cancelled and paid invoices stay out of both sums. A negative total goes to the credit, not
    // into the open sum as a deduction.
    if (inv.cancelled.empty() && !inv.paid) {
      openSum += money::open(d, inv);
      creditSum += money::credit(d, inv);
    }
  }
  EXPECT_EQ(book->openSum, openSum);
  EXPECT_EQ(book->creditSum, creditSum);
  // Invoices 1, 2 and 5: the partly paid one and the credit note count as unpaid too.
  EXPECT_EQ(book->unpaid, 3);
  // 40.00 francs plus 3.24 VAT, given as a positive amount.
  EXPECT_EQ(book->creditSum, 4324);
  struct {
    // For customer 10 the open amount is 10810 plus 27084 less the 10000 paid; the settled invoice
    // adds nothing. The count of customer 20 includes the cancelled invoice. Customer 99 is
    // unknown and reads as zeros.
    int64_t customer;
    int invoices, unbilled;
    money::Rappen open, credit;
  } customers[] = {{10, 3, 1, 10810 + 27084 - 10000, 0}, {20, 2, 1, 0, 4324}, {99, 0, 0, 0, 0}};
  for (auto& c : customers) {
    EXPECT_EQ(book->customer(c.customer).invoices, c.invoices) << c.customer;
    EXPECT_EQ(book->customer(c.customer).unbilledRentals, c.unbilled) << c.customer;
    EXPECT_EQ(book->customer(c.customer).open, c.open) << c.customer;
    EXPECT_EQ(book->customer(c.customer).credit, c.credit) << c.customer;
  }
  // the cancelled invoice counts in no year
  EXPECT_EQ(book->year("2026").total, 27084 + 8648 - 4324);
  // Year totals include VAT: 10000 + 810.
  EXPECT_EQ(book->year("2025").total, 10810);
  EXPECT_EQ(book->year("2024").total, 0);
  // by month: the cancelled invoice in and out in February, the credit note in March
  EXPECT_EQ(book->year("2026").months[0], 25055);
  // Months hold net amounts, 8000 here against 8648 in the year total, and are counted from 0 for
  // January.
  EXPECT_EQ(book->year("2026").months[1], 8000);
  EXPECT_EQ(book->year("2026").months[2], -4000);
  EXPECT_EQ(book->year("2025").months[2], 10000);
  EXPECT_EQ(book->unbilledRentals, 2);
  // Rentals 30 and 32, taken without VAT.
  EXPECT_EQ(book->unbilledSum, 3000 + 3200);
  ASSERT_EQ(book->newestRentals.size(), 3u);
  // Newest first. Rental 32 has both the latest date and the highest id.
  EXPECT_EQ(book->newestRentals[0]->id, 32);
  EXPECT_EQ(book->newestRentals[2]->id, 30);
}

TEST(Money, TheBookIsKeptWithAPublishedDataSetOnly) {
  testing_support::TempDir dir;
  auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(0)}).value();
  Data d = bookSample();
  d.next_id = 100;
  ASSERT_TRUE(s->Replace(d, "Neu begonnen"));
  auto published = s->Get();
  // Both calls must give the same object, not merely equal contents; compare the inequality inside
  // the change below.
  EXPECT_EQ(money::bookOf(*published), money::bookOf(*published)) << "made once for the published data set";
  ASSERT_TRUE(s->Update([](Data& x) {
    // a data set being changed gets its own, with the change in it
    x.invoices[0].paid = true;
    // The working copy may change between two calls, so a book kept for it could be out of date.
    // Each call here builds a new one.
    EXPECT_NE(money::bookOf(x), money::bookOf(x));
    // A book carried over from before the change would still show 10810.
    EXPECT_EQ(money::bookOf(x)->of(x.invoices[0]).open, 0);
    return Status{};
  }));
  EXPECT_EQ(money::bookOf(*published)->of(published->invoices[0]).open, 10810) << "the old data set keeps its book";
  EXPECT_EQ(money::bookOf(*s->Get())->of(s->Get()->invoices[0]).open, 0);
}

TEST(Money, ScaledAndTaxedExactlyHalvesAwayFromZero) {
  // scaled gives value · part / whole: 2000 · 1 / 3 is 666.67 and becomes 667. The sign may come
  // from any of the three numbers, and a whole of 0 gives 0 where a division would be undefined.
  struct {
    money::Rappen value, part, whole, scaled;
  } cases[] = {
      {1000, 1, 3, 333},    {2000, 1, 3, 667},      {-2000, 1, 3, -667}, {1000, 1, 2, 500},
      {5, 1, 2, 3},         {-5, 1, 2, -3},         {5, -1, 2, -3},      {5, 1, -2, -3},
      {123, 0, 7, 0},       {123, 7, 0, 0},         {810, 5000, 10000, 405},
      // beyond what a double holds exactly: a factor in double would lose the last Rappen
      {9007199254740993, 7, 7, 9007199254740993},
  };
  for (auto& c : cases) EXPECT_EQ(money::scaled(c.value, c.part, c.whole), c.scaled) << c.value << "·" << c.part << "/" << c.whole;
  // 8.1 has no exact double, yet 8.1 % of 500 must count as exactly 40.5, or the half would tip
  // the wrong way.
  EXPECT_EQ(money::taxOn(500, 8.1), 41) << "40.5 Rappen round up";
  EXPECT_EQ(money::taxOn(-500, 8.1), -41);
}

TEST(Money, ReminderFeesUpToALevel) {
  Invoice inv;
  // The fees by level are 0, 20.00 and 30.05 francs.
  inv.reminders = {{1, "2026-01-01", "", 0, {}, {}, {}}, {2, "2026-02-01", "", 20, {}, {}, {}}, {3, "2026-03-01", "", 30.05, {}, {}, {}}};
  // Without a level every reminder counts: 0 + 2000 + 3005. With one, that level is included, so
  // level 2 gives 2000 and level 1 gives 0.
  EXPECT_EQ(money::reminderFees(inv), 5005);
  EXPECT_EQ(money::reminderFees(inv, 2), 2000);
  EXPECT_EQ(money::reminderFees(inv, 1), 0);
}
