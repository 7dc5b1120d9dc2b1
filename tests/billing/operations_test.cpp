// The business operations on rentals, invoices and offers, on plain data (no requests).
#include <gtest/gtest.h>

#include "billing/invoices.h"
#include "billing/offers.h"
#include "billing/positions.h"
#include "billing/records.h"
#include "billing/rentals.h"
#include "store/money.h"
#include "support/test_support.h"
#include "support/builders.h"

namespace {
using billing::PositionRow;

// Builds a filled-in form row of kind service. What it leaves alone (unit, note, machine) keeps
// PositionRow's defaults, and the tests lean on that: the empty note, for example, is what
// replaces a stored note at the end of MergePositions. A test that needs more sets the members on
// the returned row.
PositionRow service(int64_t id, std::string date, std::string text, double qty, double rate) {
  PositionRow r;
  r.id = id;
  r.kind = "service";
  r.date = std::move(date);
  r.text = std::move(text);
  r.quantity = qty;
  r.rate = rate;
  return r;
}

// A customer 1 with rental 10 (positions 1 and 2) and customer 2 with rental 20 (position 1).
Data sample() {
  // Position ids count per rental, so id 1 exists in both rentals and a position is named by the
  // pair {rental, position}. Rental 10 stores its April position ahead of its March one, which
  // lets the invoice tests tell date order from stored order.
  Data d;
  for (int64_t id : {1, 2}) {
    d.customers.push_back(testing_support::customer(id, "", id == 1 ? "Kühn" : "Moser"));
  }
  auto rental = [](int64_t id, int64_t customer, std::vector<std::tuple<int64_t, std::string, double>> ps) {
    Rental r;
    r.id = id;
    r.customer_id = customer;
    for (auto& [pid, date, rate] : ps) {
      // Quantity 1 makes a position's amount equal to its rate: 10-1 comes to 100 and 10-2 to 50.
      // The expectations on invoice items build on these amounts.
      r.positions.push_back(
          testing_support::position("service", 0, 1, rate).id(pid).on(date).text("Arbeit " + std::to_string(pid)));
    }
    return r;
  };
  d.rentals.push_back(rental(10, 1, {{1, "2026-04-10", 100}, {2, "2026-03-02", 50}}));
  d.rentals.push_back(rental(20, 2, {{1, "2026-05-01", 70}}));
  return d;
}

// Ids 1 and 2 are stored, so a new row gets the number after the highest id known: 3 when
// highestUsed is 0, but 8 when it is 7. A row keeps its own id if it is stored and no earlier row
// of the same form took it; the second row with id 2 and the unknown id 9 both end up with 3.
TEST(MergePositions, RowsBecomePositionsWithStableIds) {
  std::vector<Position> current(2);
  current[0].id = 1;
  current[0].note = "bleibt";
  current[1].id = 2;
  // A case either succeeds and is compared by ids, or names an error and leaves ids empty. The
  // messages count rows from 1 as the user sees them, so the machine row without a machine is
  // reported as position 2 because a good row stands before it.
  struct Case {
    std::vector<PositionRow> rows;
    int64_t highestUsed;
    std::vector<int64_t> ids;  // of the result; empty when refused
    std::string error;
  } cases[] = {
      {{service(1, "", "a", 1, 1), service(0, "", "neu", 1, 1)}, 0, {1, 3}, ""},
      {{service(0, "", "neu", 1, 1)}, 7, {8}, ""},                       // above ids invoices still use
      {{service(2, "", "a", 1, 1), service(2, "", "b", 1, 1)}, 0, {2, 3}, ""},  // an id is taken once
      {{service(9, "", "fremd", 1, 1)}, 0, {3}, ""},                     // an unknown id is a new row
      {{PositionRow{}, service(1, "", "a", 1, 1)}, 0, {1}, ""},          // empty rows are skipped
      {{PositionRow{}}, 0, {}, "Bitte mindestens eine Position erfassen."},
      {{service(0, "", "a", 1, 1), PositionRow{0, "machine", "", "", "", "", 0, 2, 0}}, 0, {},
       "Position 2: bitte eine Maschine wählen."},
      {{service(0, "", "a", 2e9, 1)}, 0, {}, "Position 1: Menge muss zwischen -1'000'000'000 und 1'000'000'000 liegen."},
      {{service(0, "", "a", 1, -2e9)}, 0, {}, "Position 1: Ansatz muss zwischen -1'000'000'000 und 1'000'000'000 liegen."},
  };
  for (auto& c : cases) {
    auto got = billing::mergePositions(c.rows, current, c.highestUsed);
    // After a refusal there is no value to read, so the loop goes on to the next case before the
    // ids are collected.
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().msg, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().msg;
    std::vector<int64_t> ids;
    for (auto& p : *got) ids.push_back(p.id);
    EXPECT_EQ(ids, c.ids);
  }
  // Called without highestUsed, which has a default. A row that keeps its id still replaces the
  // stored content as a whole: position 1 had the note \"bleibt\", the row brings an empty one,
  // and the empty one wins.
  auto kept = billing::mergePositions({service(1, "2026-01-02", "neu", 3, 4)}, current);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)[0].note, "") << "the row's note replaces the stored one";
  EXPECT_EQ((*kept)[0].text, "neu");
  EXPECT_EQ((*kept)[0].quantity, 3);
}

// Runs one set of data through three creations and then the refusals, so the steps depend on each
// other: the setting switched on for the second invoice still holds for the third, and the same
// input object is changed from step to step.
TEST(CreateInvoice, TakesTheChosenPositionsOfTheCustomer) {
  Data d = sample();
  // The pair {20, 1} belongs to customer 2. It is dropped without an error because 10-1 and 10-2
  // remain; it becomes an error only when nothing is left, as in the last refused case below. The
  // date is empty while today is 2026-06-30, so the invoice gets today's date and a number of
  // 2026.
  billing::NewInvoice in{1, {{10, 1}, {10, 2}, {20, 1}}, "", "2026-07-30", "Danke", "", "2026-06-30", "2026-06-30T10:00:00"};
  auto id = billing::createInvoice(d, in);
  ASSERT_TRUE(id) << id.error().msg;
  const Invoice* inv = d.Invoice(*id);
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(inv->number, "2026-0001");
  EXPECT_EQ(inv->date, "2026-06-30") << "no date: today";
  EXPECT_EQ(inv->title, "Rechnung");
  ASSERT_EQ(inv->items.size(), 2u) << "another customer's position is not taken";
  EXPECT_EQ(inv->items[0].date, "2026-03-02") << "items in date order";
  EXPECT_EQ(inv->items[1].amount, 100);
  EXPECT_FALSE(d.Rental(10)->billed) << "without auto_bill_on_invoice nothing is marked";

  // Settings hold JSON text, so a string value carries its own quotes inside the C++ literal,
  // while numbers and booleans such as 8.1 or true stand bare.
  d.settings["auto_bill_on_invoice"] = "\"ja\"";
  // The number follows the invoice's date, and counting runs per year: 2026-0001 exists already,
  // yet this one becomes 2025-0001. The year field changes the title from \"Rechnung\" to
  // \"Jahresrechnung 2025\". The positions are the same as on the first invoice, so being on an
  // invoice already does not keep a position off a new one.
  in.date = "2025-12-31";
  in.year = "2025";
  auto second = billing::createInvoice(d, in);
  ASSERT_TRUE(second);
  EXPECT_EQ(d.Invoice(*second)->number, "2025-0001");
  EXPECT_EQ(d.Invoice(*second)->title, "Jahresrechnung 2025");
  EXPECT_TRUE(d.Rental(10)->billed) << "a rental taken whole is billed";

  // The previous step marked rental 10, so the mark is taken back first; otherwise the check could
  // not tell an old mark from a new one. With 10-2 alone, one of two positions, the rental stays
  // unbilled although auto_bill_on_invoice is still on.
  in.positions = {{10, 2}};
  d.Rental(10)->billed = false;
  ASSERT_TRUE(billing::createInvoice(d, in));
  EXPECT_FALSE(d.Rental(10)->billed) << "a rental taken in part is not";

  // The last case mixes a position of another customer with an id that rental 10 does not have.
  // Both fall away and nothing remains, which is refused, unlike the first invoice above where two
  // good positions were left.
  for (auto [customer, positions, error] :
       std::vector<std::tuple<int64_t, std::set<std::pair<int64_t, int64_t>>, std::string>>{
           {1, {}, "Bitte mindestens eine Position auswählen."},
           {3, {{10, 1}}, "Kunde nicht gefunden."},
           {1, {{20, 1}, {10, 9}}, "Die gewählten Positionen wurden nicht gefunden."}}) {
    // A refused creation must leave the list of invoices as it was, so the count is taken before
    // the call and compared after it.
    size_t before = d.invoices.size();
    auto bad = billing::createInvoice(d, {customer, positions, "", "", "", "", "2026-06-30", ""});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().msg, error);
    EXPECT_EQ(d.invoices.size(), before);
  }
}

// An invoice holds copies of its positions. A later change in the rental reaches it by refresh and
// not by itself, and refresh takes over the amounts but leaves texts that were edited on the
// invoice.
TEST(ChangeInvoice, TextsDatesAndRefreshFromThePositions) {
  Data d = sample();
  auto id = billing::createInvoice(d, {1, {{10, 1}, {10, 2}}, "2026-06-01", "", "", "", "2026-06-30", ""});
  ASSERT_TRUE(id);
  // The first position of the rental is 10-1 of April, which date order puts second on the
  // invoice. Its new rate of 120 therefore shows up in items[1], not in items[0].
  d.Rental(10)->positions[0].rate = 120;
  // The empty date keeps 2026-06-01. Of the two texts, entry 1 reaches items[1]; entry 7 matches
  // no item and is passed over, and the change still succeeds.
  ASSERT_TRUE(billing::changeInvoice(d, {*id, "Schlussrechnung", "", "2026-07-01", "Hallo", "Notiz", {}, {{1, "Mähen"}, {7, "x"}}, false}));
  const Invoice* inv = d.Invoice(*id);
  EXPECT_EQ(inv->date, "2026-06-01") << "an empty date keeps the stored one";
  EXPECT_EQ(inv->title, "Schlussrechnung");
  EXPECT_EQ(inv->items[1].text, "Mähen");
  EXPECT_EQ(inv->items[1].amount, 100) << "without refresh the amounts stay";
  // The same invoice with refresh on: items[1] goes from 100 to 120, quantity 1 times the new
  // rate. No texts are sent this time, so \"Mähen\" from the call before has to survive.
  ASSERT_TRUE(billing::changeInvoice(d, {*id, "", "2026-06-02", "", "", "", {}, {}, true}));
  EXPECT_EQ(inv->items[1].amount, 120);
  EXPECT_EQ(inv->items[1].text, "Mähen") << "refresh leaves the texts";
  billing::InvoiceChange unknown;
  unknown.id = 999;
  EXPECT_EQ(billing::changeInvoice(d, unknown).error().msg, "Rechnung nicht gefunden.");
}

// Runs the same steps with release off and on, on fresh data each time. The invoice is neither
// sent, paid nor reminded, which is why it may be deleted at all; the tests on issued invoices
// cover the other side.
TEST(InvoiceFlagsAndDeletion, ReleaseOnlyWhenAsked) {
  for (bool release : {false, true}) {
    Data d = sample();
    auto id = billing::createInvoice(d, {1, {{10, 1}}, "2026-06-01", "", "", "", "", ""});
    ASSERT_TRUE(id);
    // Both marks are set by hand because auto_bill_on_invoice is not set here. Release clears the
    // mark of rental 10 although the invoice carried just one of its two positions; rental 20 is
    // the control that must stay marked.
    d.Rental(10)->billed = true;
    d.Rental(20)->billed = true;
    auto number = billing::deleteInvoice(d, *id, release);
    ASSERT_TRUE(number);
    EXPECT_EQ(*number, "2026-0001");
    EXPECT_EQ(d.Invoice(*id), nullptr);
    EXPECT_EQ(d.Rental(10)->billed, !release);
    EXPECT_TRUE(d.Rental(20)->billed) << "a rental not on the invoice keeps its mark";
    // The id is gone after the deletion, and the operations called with it answer with the same
    // message instead of changing something else.
    EXPECT_EQ(billing::deleteInvoice(d, *id, release).error().msg, "Rechnung nicht gefunden.");
    EXPECT_EQ(billing::setInvoiceSent(d, *id, true).error().msg, "Rechnung nicht gefunden.");
    EXPECT_EQ(billing::markPaid(d, *id, "2026-06-02").error().msg, "Rechnung nicht gefunden.");
  }
}

// A heading is printed where the rental changes from one item to the next, so a description can
// come up more than once. Three items from two rentals, interleaved by date, give Frühling, Heuet,
// Frühling. The invoice also stores the VAT terms that held when it was made.
TEST(CreateInvoice, KeepsItsTermsAndPrintsEachRentalsDescriptionAboveItsItems) {
  Data d = sample();
  d.rentals.push_back(Rental{});
  d.rentals.back().id = 11;
  d.rentals.back().customer_id = 1;
  d.rentals.back().description = "Heuet";
  // Copying the positions gives rental 11 the same ids 1 and 2 as rental 10, so the items can be
  // told apart by the rental alone. Moving 11-1 to 20 March places it between the two positions of
  // rental 10.
  d.rentals.back().positions = d.Rental(10)->positions;
  d.rentals.back().positions[0].date = "2026-03-20";
  d.Rental(10)->description = "Frühling";
  d.settings["vat_rate"] = "8.1";
  d.settings["vat_no"] = "\"CHE-123.456.788\"";
  // items in date order: 10-2 (03-02), 11-1 (03-20), 10-1 (04-10)
  auto id = billing::createInvoice(d, {1, {{10, 1}, {10, 2}, {11, 1}}, "2026-06-01", "", "", "", "", ""});
  ASSERT_TRUE(id);
  // std::as_const picks the const overload of the lookup, so the test reads the stored record
  // without being handed one it could modify.
  const Invoice& inv = *std::as_const(d).Invoice(*id);
  ASSERT_EQ(inv.items.size(), 3u);
  EXPECT_EQ(inv.items[0].heading, "Frühling");
  EXPECT_EQ(inv.items[1].heading, "Heuet");
  EXPECT_EQ(inv.items[2].heading, "Frühling") << "again where another rental came between";
  ASSERT_TRUE(inv.terms);
  EXPECT_EQ(inv.terms->vat_rate, 8.1);
  EXPECT_EQ(inv.terms->vat_no, "CHE-123.456.788");
  // round5 is not among the settings made above, so the stored terms say no rounding to 5 Rappen.
  EXPECT_FALSE(inv.terms->round5);
}

// Each way of being issued starts from new data and goes through the same path: deletion refused,
// cancellation accepted, positions free again, next number higher. The paid case needs one step
// more, as a payment on the invoice blocks the cancellation too.
TEST(InvoiceFlagsAndDeletion, IssuedInvoicesAreCancelledNeverDeleted) {
  // sent, paid by the mark, with a bank payment, with a reminder: each keeps its number
  enum How { Sent, MarkedPaid, Reminded };
  for (How how : {Sent, MarkedPaid, Reminded}) {
    Data d = sample();
    auto id = billing::createInvoice(d, {1, {{10, 1}}, "2026-06-01", "", "", "", "", ""});
    ASSERT_TRUE(id);
    if (how == Sent) {
      ASSERT_TRUE(billing::setInvoiceSent(d, *id, true));
    }
    if (how == MarkedPaid) {
      ASSERT_TRUE(billing::markPaid(d, *id, "2026-06-20"));
    }
    // The reminder is put on the record directly. billing::addReminder would refuse, as this
    // invoice was not sent, and then the case would not test the reminder by itself.
    if (how == Reminded) d.Invoice(*id)->reminders.push_back({1, "2026-07-20", "2026-08-19", 0, {}});
    d.Rental(10)->billed = true;
    EXPECT_TRUE(billing::issued(*d.Invoice(*id)));
    // Asking for release does not help; the refusal depends on the invoice and not on the flag.
    // The message points the user to cancelling instead.
    auto del = billing::deleteInvoice(d, *id, true);
    ASSERT_FALSE(del) << how;
    EXPECT_NE(del.error().msg.find("kann storniert werden"), std::string::npos);
    if (how == MarkedPaid) {
      // a payment on it: first taken back with the mark, then it can be cancelled
      EXPECT_FALSE(billing::cancelInvoice(d, *id, "2026-07-01"));
      // markUnpaid removes the payment that markPaid had recorded, so the list is empty again and
      // the cancellation below can go through.
      ASSERT_TRUE(billing::markUnpaid(d, *id));
      EXPECT_TRUE(d.Invoice(*id)->payments.empty());
    }
    // Unlike deleteInvoice, cancelling has no release flag: the mark of rental 10, set above, is
    // cleared as part of it. The record stays with its number and the day of cancellation, and its
    // open amount becomes 0.
    auto cancelled = billing::cancelInvoice(d, *id, "2026-07-01");
    ASSERT_TRUE(cancelled) << cancelled.error().msg;
    EXPECT_EQ(*cancelled, "2026-0001");
    const Invoice& inv = *std::as_const(d).Invoice(*id);
    EXPECT_EQ(inv.cancelled, "2026-07-01");
    EXPECT_EQ(money::open(d, inv), 0) << "a cancelled invoice asks for nothing";
    EXPECT_FALSE(d.Rental(10)->billed) << "its positions can be billed again";
    EXPECT_FALSE(billing::cancelInvoice(d, *id, "2026-07-02")) << "once";
    EXPECT_FALSE(billing::markPaid(d, *id, "2026-07-02"));
    // Position 10-1 goes on a new invoice, which shows it is free again. The cancelled record
    // still counts for numbering, so the new one is 2026-0002.
    auto next = billing::createInvoice(d, {1, {{10, 1}}, "2026-07-05", "", "", "", "", ""});
    ASSERT_TRUE(next);
    EXPECT_EQ(d.Invoice(*next)->number, "2026-0002") << "the cancelled number is never given again";
  }
}

// Marking as paid books a payment for what is still open. With 10.00 (1000 Rappen) from the bank,
// the added payment is the total less 1000, and both together give the total exactly. Taking the
// mark back removes that added payment and no other.
TEST(InvoiceFlagsAndDeletion, MarkingPaidRecordsTheOpenRest) {
  Data d = sample();
  auto id = billing::createInvoice(d, {1, {{10, 1}}, "2026-06-01", "", "", "", "", ""});
  ASSERT_TRUE(id);
  Invoice& inv = *d.Invoice(*id);
  money::Rappen total = money::invoiceTotals(d, inv).total;
  // The total must be above the bank's 10.00, or there would be no rest for markPaid to book.
  ASSERT_GT(total, 1000);
  inv.payments.push_back({"2026-06-10", 10.0, "Bank", "E1", {}});
  // A missing day and a day written as 20.06.2026 are both refused; the form wanted is 2026-06-20.
  // The count of two payments below also shows that the refused calls left none behind.
  EXPECT_FALSE(billing::markPaid(d, *id, "")) << "a day is needed";
  EXPECT_FALSE(billing::markPaid(d, *id, "20.06.2026"));
  ASSERT_TRUE(billing::markPaid(d, *id, "2026-06-20"));
  const Invoice& paid = *std::as_const(d).Invoice(*id);
  EXPECT_TRUE(paid.paid);
  ASSERT_EQ(paid.payments.size(), 2u);
  EXPECT_EQ(paid.payments[1].date, "2026-06-20");
  // Compared in whole Rappen, because the amount is stored as a double and the total as an
  // integer.
  EXPECT_EQ(money::rappen(paid.payments[1].amount), total - 1000) << "the rest, not the total";
  EXPECT_EQ(money::paid(paid), total);
  ASSERT_TRUE(billing::markUnpaid(d, *id));
  EXPECT_FALSE(std::as_const(d).Invoice(*id)->paid);
  EXPECT_EQ(std::as_const(d).Invoice(*id)->payments.size(), 1u) << "the bank's payment stays";
}

// Covers one rental from a report, a change to a stored rental, the refusals, and deletion. The
// order matters: the invoice made in the middle is what later keeps rental 10 from being deleted.
TEST(SaveRental, NewChangedAndTakenOverReports) {
  Data d = sample();
  Rapport rp;
  rp.id = "r-1";
  d.rapports.push_back(rp);
  billing::RentalInput in;
  in.customerId = 2;
  in.description = "Heuet";
  in.rows = {service(0, "2026-06-01", "Mähen", 2, 80)};
  // Two sources are taken over at once. The rapport must exist beforehand and gets the status
  // \"taken\"; for q-7 nothing is stored in the test data, and saving writes an entry of JSON text
  // that records its state.
  in.rapportId = "r-1";
  in.reportId = "q-7";
  in.now = "2026-06-01T08:00:00";
  auto id = billing::saveRental(d, in);
  ASSERT_TRUE(id) << id.error().msg;
  const Rental* r = d.Rental(*id);
  EXPECT_EQ(r->created_at, "2026-06-01T08:00:00");
  EXPECT_EQ(r->positions.at(0).id, 1);
  EXPECT_EQ(r->rapport_ids, std::vector<std::string>{"r-1"});
  EXPECT_EQ(d.rapports[0].status, "taken");
  EXPECT_EQ(r->report_ids, std::vector<std::string>{"q-7"});
  EXPECT_NE(d.reports.at("q-7").find("\"state\":\"taken\""), std::string::npos);

  // ids of positions that an invoice still carries are never given again
  ASSERT_TRUE(billing::createInvoice(d, {1, {{10, 1}, {10, 2}}, "2026-06-01", "", "", "", "", ""}));
  billing::RentalInput change;
  change.id = 10;
  change.customerId = 1;
  // Position 2 is missing from the rows and so is dropped from the rental, but invoice 2026-0001
  // still refers to it. The new row must become 3; giving it 2 would tie the old invoice item to
  // different work.
  change.rows = {service(1, "2026-04-10", "Arbeit 1", 1, 100), service(0, "2026-06-02", "neu", 1, 5)};
  ASSERT_TRUE(billing::saveRental(d, change));
  EXPECT_EQ(d.Rental(10)->positions.at(1).id, 3);

  // Id 0 means a new rental and customer 0 means none chosen, so 0 and 9 give different messages.
  // In the last case everything but the rapport is fine, and still no rental may be added.
  for (auto [rental, customer, rapport, error] : std::vector<std::tuple<int64_t, int64_t, std::string, std::string>>{
           {0, 0, "", "Bitte einen Kunden wählen."},
           {0, 9, "", "Kunde nicht gefunden."},
           {99, 1, "", "Vermietung nicht gefunden."},
           {0, 1, "gibt-es-nicht", "Rapport nicht gefunden."}}) {
    billing::RentalInput bad;
    bad.id = rental;
    bad.customerId = customer;
    bad.rapportId = rapport;
    bad.rows = {service(0, "", "x", 1, 1)};
    size_t before = d.rentals.size();
    auto got = billing::saveRental(d, bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().msg, error);
    EXPECT_EQ(d.rentals.size(), before);
  }

  // Being on an invoice blocks deletion, and the message names that invoice. The billed mark alone
  // does not: rental 20 is marked first and can be deleted nevertheless.
  EXPECT_EQ(billing::deleteRental(d, 10).error().msg,
            "Diese Vermietung steht auf Rechnung 2026-0001 und kann nicht gelöscht werden.");
  ASSERT_TRUE(billing::setRentalBilled(d, 20, true, "2026-06-03T09:00:00"));
  EXPECT_TRUE(d.Rental(20)->billed);
  EXPECT_EQ(d.Rental(20)->updated_at, "2026-06-03T09:00:00");
  ASSERT_TRUE(billing::deleteRental(d, 20));
  EXPECT_EQ(d.Rental(20), nullptr);
  EXPECT_EQ(billing::deleteRental(d, 20).error().msg, "Vermietung nicht gefunden.");
}

// The fixed clock keeps the result the same whatever day the test runs. The number is made on the
// first save and stays, even when the offer's date later moves into 2027; the title defaults to
// \"Offerte\" and can be changed.
TEST(SaveOffer, NumberedTitledAndAddressed) {
  testing_support::FixedClock clock("2026-12-15 10:00:00");
  Data d = sample();
  billing::OfferInput in;
  in.recipient = "Gemeinde Sumiswald";
  in.date = "2026-02-01";
  in.rows = {service(0, "", "Schneeräumung", 10, 90)};
  auto id = billing::saveOffer(d, in);
  ASSERT_TRUE(id) << id.error().msg;
  const Offer* o = billing::findOffer(d, *id);
  EXPECT_EQ(o->number, "O-2026-001");
  EXPECT_EQ(o->title, "Offerte");
  in.id = *id;
  in.title = "Winterdienst";
  in.date = "2027-01-01";
  ASSERT_TRUE(billing::saveOffer(d, in));
  // The pointer from before the second save is read again without a new lookup, so this relies on
  // saveOffer changing the stored offer in place.
  EXPECT_EQ(o->number, "O-2026-001") << "a stored offer keeps its number";
  EXPECT_EQ(o->title, "Winterdienst");
  in.recipient.clear();
  EXPECT_EQ(billing::saveOffer(d, in).error().msg, "Bitte einen Kunden wählen oder eine Empfängeradresse eintragen.");
  // Choosing a customer satisfies the address check, so that the unknown id 77 is what gets
  // reported.
  in.customerId = 1;
  in.id = 77;
  EXPECT_EQ(billing::saveOffer(d, in).error().msg, "Offerte nicht gefunden.");
  ASSERT_TRUE(billing::deleteOffer(d, *id));
  EXPECT_EQ(billing::deleteOffer(d, *id).error().msg, "Offerte nicht gefunden.");
}

// Follows an offer from open through accepted to a rental. Only an accepted offer can be taken
// over; afterwards rental and offer refer to each other by id, and that link makes a second
// take-over harmless and fixes the state.
TEST(OfferToRental, AnAcceptedOfferBecomesWorkOnce) {
  Data d = sample();
  d.machines.push_back(testing_support::machine(30, "Mulcher").vat("reduziert"));
  billing::OfferInput in;
  in.customerId = 2;
  in.date = "2026-03-01";
  in.title = "Frühjahrsarbeiten";
  // The machine row carries no text and no VAT class of its own. The class \"reduziert\" expected
  // on the rental's position comes from machine 30.
  PositionRow machine = service(0, "2026-04-01", "", 3, 120);
  machine.kind = "machine";
  machine.machineId = 30;
  machine.unit = "h";
  PositionRow plain = service(0, "", "Zufahrt", 1, 80);
  plain.note = "pauschal";
  in.rows = {machine, plain};
  int64_t offerId = *billing::saveOffer(d, in);
  const Offer* o = billing::findOffer(std::as_const(d), offerId);
  EXPECT_EQ(billing::offerState(*o), "offen");

  // Customer 0 and no new customer are fine here because the offer already names customer 2.
  billing::OfferTakeOver take{offerId, 0, false, "2026-03-05T09:00:00"};
  EXPECT_EQ(billing::offerToRental(d, take).error().msg, "Nur eine angenommene Offerte wird zur Vermietung.");
  EXPECT_EQ(billing::setOfferState(d, offerId, "vielleicht").error().msg,
            "Den Status «vielleicht» gibt es nicht (offen, angenommen oder abgelehnt).");
  ASSERT_TRUE(billing::setOfferState(d, offerId, "angenommen"));
  auto made = billing::offerToRental(d, take);
  ASSERT_TRUE(made) << made.error().msg;
  const Rental* r = d.Rental(*made);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->customer_id, 2);
  EXPECT_EQ(r->offer_id, offerId);
  EXPECT_EQ(billing::findOffer(std::as_const(d), offerId)->rental_id, *made);
  EXPECT_EQ(r->description, "Frühjahrsarbeiten (Offerte " + o->number + ")");
  ASSERT_EQ(r->positions.size(), 2u);
  EXPECT_EQ(r->positions[0].machine_id, 30);
  EXPECT_EQ(r->positions[0].vat, "reduziert") << "the class as the offer priced it";
  EXPECT_DOUBLE_EQ(r->positions[0].rate, 120);
  EXPECT_EQ(r->positions[0].date, "2026-04-01");
  EXPECT_EQ(r->positions[1].text, "Zufahrt");
  EXPECT_EQ(r->positions[1].note, "pauschal");
  // Both rows went in with id 0, so the two positions must have been given different ids on the
  // way.
  EXPECT_NE(r->positions[0].id, r->positions[1].id);
  // a second click answers the first rental; the offer stays accepted while it exists
  size_t rentals = d.rentals.size();
  EXPECT_EQ(*billing::offerToRental(d, take), *made);
  EXPECT_EQ(d.rentals.size(), rentals);
  EXPECT_EQ(billing::setOfferState(d, offerId, "abgelehnt").error().msg,
            "Die Offerte ist schon in eine Vermietung übernommen und bleibt angenommen.");
}

// An offer to a typed address has no customer, and a rental needs one. Either an existing customer
// is chosen or a new one is made from the address; without a choice, or with an unknown id, the
// take-over is refused.
TEST(OfferToRental, AFreeAddressAsksForItsCustomer) {
  Data d = sample();
  billing::OfferInput in;
  in.recipient = "Azienda Bernasconi\nVia ai Monti 4\n6600 Locarno";
  in.language = "it";
  in.date = "2026-03-01";
  in.rows = {service(0, "", "Trinciatura", 3, 80)};
  int64_t offerId = *billing::saveOffer(d, in);
  ASSERT_TRUE(billing::setOfferState(d, offerId, "angenommen"));
  billing::OfferTakeOver take{offerId, 0, false, "2026-03-05T09:00:00"};
  EXPECT_EQ(billing::offerToRental(d, take).error().msg,
            "Bitte den Kunden wählen, für den die Arbeit ist, oder ihn aus der Adresse anlegen.");
  take.customerId = 99;
  EXPECT_EQ(billing::offerToRental(d, take).error().msg, "Kunde nicht gefunden.");
  // a new customer from the address, in the offer's language
  take.customerId = 0;
  take.newCustomer = true;
  size_t customers = d.customers.size();
  auto made = billing::offerToRental(d, take);
  ASSERT_TRUE(made) << made.error().msg;
  ASSERT_EQ(d.customers.size(), customers + 1);
  const Customer& c = d.customers.back();
  EXPECT_EQ(d.Rental(*made)->customer_id, c.id);
  EXPECT_EQ(c.company, "Azienda Bernasconi");
  EXPECT_EQ(c.street, "Via ai Monti 4");
  EXPECT_EQ(c.zip, "6600");
  EXPECT_EQ(c.city, "Locarno");
  EXPECT_EQ(c.country, "CH");
  EXPECT_EQ(c.language, "it");
  // No title was entered for this offer, so the description is \"Offerte\" and the number, without
  // the form \"title (Offerte number)\" of the test before.
  EXPECT_EQ(d.Rental(*made)->description, "Offerte " + billing::findOffer(std::as_const(d), offerId)->number);

  // the address read line by line
  struct Case {
    const char* address;
    const char* company;
    const char* street;
    const char* zip;
    const char* city;
  } cases[] = {{"Gasthof Krone\r\nFamilie Muster\r\nHauptstrasse 12\r\nD-78234 Singen", "Gasthof Krone",
                "Familie Muster, Hauptstrasse 12", "78234", "Singen"},
               {"Gemeinde Ried", "Gemeinde Ried", "", "", ""},
               {"Gemeinde Ried\nDorfplatz", "Gemeinde Ried", "Dorfplatz", "", ""}};
  for (auto& k : cases) {
    Customer got = billing::customerFromAddress(k.address);
    EXPECT_EQ(got.company, k.company);
    EXPECT_EQ(got.street, k.street) << k.address;
    EXPECT_EQ(got.zip, k.zip);
    EXPECT_EQ(got.city, k.city);
  }
  // the offer to a customer takes the rental to that customer, whatever is chosen
  in.recipient.clear();
  // The offer is for customer 1 while the take-over asks for customer 2; the offer wins.
  in.customerId = 1;
  int64_t second = *billing::saveOffer(d, in);
  ASSERT_TRUE(billing::setOfferState(d, second, "angenommen"));
  EXPECT_EQ(d.Rental(*billing::offerToRental(d, {second, 2, false, ""}))->customer_id, 1);
}
}  // namespace

namespace {
// Customers need a name or a company and can be deleted while they have no rentals. Machines need
// a name, and one that is in use or has a QR token is switched off instead of deleted.
TEST(CustomersAndMachines, SavedCheckedAndDeletedOnlyWhenFree) {
  Data d = sample();
  // The country may be empty or in small letters, but XX is refused although it has two letters,
  // so the code must be a known one. Entries that stop before the language leave it at its
  // default, which passes.
  struct Check {
    billing::CustomerInput in;
    std::string error;
  } checks[] = {
      {{0, "", "", "", "", "", "", "", "", "", "", "", ""}, "Bitte Name oder Betrieb eintragen."},
      {{0, "", "", "Hof AG", "", "", "", "de", "", "", "", "", ""}, ""},
      {{0, "Anna", "", "", "", "", "", "XX", "", "", "", "", ""},
       "Das Land bitte als Ländercode mit zwei Buchstaben eintragen (z.B. CH, DE, AT, FR, IT, LI)."},
      {{0, "Anna", "", "", "", "", "", "", "", "", "", "", "", "fr"}, ""},
      {{0, "Anna", "", "", "", "", "", "", "", "", "", "", "", "rm"},
       "Die Sprache «rm» gibt es für Dokumente nicht (de, fr, it oder en)."},
  };
  for (auto& c : checks) {
    auto st = billing::checkCustomer(c.in);
    EXPECT_EQ(st ? "" : st.error().msg, c.error);
  }
  billing::CustomerInput anna{0, "Anna", "Kühn", "", "", "3000", "Bern", "", "", "", "", "", "2026-06-01T08:00:00"};
  auto id = billing::saveCustomer(d, anna);
  ASSERT_TRUE(id);
  EXPECT_EQ(d.Customer(*id)->country, "CH") << "no country: Switzerland";
  EXPECT_EQ(d.Customer(*id)->created_at, "2026-06-01T08:00:00");
  // An id other than 0 means changing a stored customer, so an unknown one is an error and does
  // not create a new record.
  anna.id = 555;
  EXPECT_EQ(billing::saveCustomer(d, anna).error().msg, "Kunde nicht gefunden.");
  EXPECT_EQ(billing::deleteCustomer(d, 1).error().msg, "Dieser Kunde hat Vermietungen und kann nicht gelöscht werden.");
  ASSERT_TRUE(billing::deleteCustomer(d, *id));
  EXPECT_EQ(billing::deleteCustomer(d, *id).error().msg, "Kunde nicht gefunden.");

  billing::MachineInput m;
  EXPECT_EQ(billing::saveMachine(d, m).error().msg, "Bitte eine Bezeichnung eintragen.");
  m.name = "Mulcher";
  // 2e9 lies above the limit of one thousand million that also holds for quantity and rate of a
  // position.
  m.min_rent = 2e9;
  EXPECT_EQ(billing::checkMachine(m).error().msg, "Die Mindestmiete muss zwischen -1'000'000'000 und 1'000'000'000 liegen.");
  m.min_rent = 50;
  ASSERT_TRUE(billing::saveMachine(d, m));
  int64_t mid = d.machines.back().id;
  auto name = billing::assignFatRate(d, mid, 42.5, "1.2 Mulcher", true);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "Mulcher");
  EXPECT_EQ(d.Machine(mid)->rate, 42.5);
  EXPECT_EQ(billing::assignFatRate(d, 0, 1, "", false).error().msg, "Bitte eine Maschine wählen.");
  ASSERT_TRUE(billing::createMachineToken(d, mid));
  EXPECT_TRUE(d.Machine(mid)->qr_token.starts_with("m_"));
  // The prefix m_ and 32 more characters.
  EXPECT_EQ(d.Machine(mid)->qr_token.size(), 34u);
  EXPECT_EQ(billing::createMachineToken(d, mid).error().msg, "Diese Maschine hat schon eine QR-Kennung – sie bleibt unverändert.");
  // No rental uses this machine, so the QR token alone keeps it. That is a success and not an
  // error: the returned text tells the user which of the two happened.
  auto done = billing::deleteMachine(d, mid);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "Die Maschine wird verwendet oder hat einen QR-Code – sie wurde deshalb nur deaktiviert.");
  EXPECT_FALSE(d.Machine(mid)->active);
  // The same input saved again adds a second machine, this one without a token, and it is really
  // deleted.
  m.name = "Egge";
  ASSERT_TRUE(billing::saveMachine(d, m));
  EXPECT_EQ(billing::deleteMachine(d, d.machines.back().id).value_or(""), "Maschine gelöscht.");
}
}  // namespace

// Class and rate are stored with each item when the invoice is made, and the totals are worked out
// from there. Later changes to the settings or to a machine must not alter an invoice that exists.
TEST(CreateInvoice, EachItemKeepsItsClassAndRate) {
  Data d = sample();
  d.settings["vat_rate"] = "8.1";
  d.settings["vat_no"] = "\"CHE-123.456.788\"";
  d.settings["round5"] = "true";
  d.machines.push_back(testing_support::machine(5, "Pflug").vat("reduziert"));
  // The three positions cover the three sources of a class: the machine's (reduced), the
  // position's own (exempt), and the normal one when neither says anything.
  Rental& r = d.rentals.mut(d.rentals.begin());
  r.positions[0].kind = "machine";  // 100.00 with the plough: reduced
  r.positions[0].machine_id = 5;
  r.positions[1].vat = "befreit";   // 50.00 without VAT
  r.positions.push_back(testing_support::position("service", 0, 2, 250).id(3).on("2026-04-11"));  // 500.00 normal
  auto id = billing::createInvoice(d, {1, {{10, 1}, {10, 2}, {10, 3}}, "2026-06-30", "", "", "", "2026-06-30", ""});
  ASSERT_TRUE(id) << id.error().msg;
  const Invoice& inv = *std::as_const(d).Invoice(*id);
  // Items are in date order, 10-2 before 10-1 before 10-3, so they are looked up by position id.
  // This works as all three come from one rental.
  std::map<int64_t, std::pair<std::string, double>> kept;
  for (auto& it : inv.items) kept[it.position_id] = {it.vat, it.vat_rate};
  EXPECT_EQ(kept[1], std::make_pair(std::string("reduziert"), 2.6));
  EXPECT_EQ(kept[2], std::make_pair(std::string("befreit"), 0.0));
  EXPECT_EQ(kept[3], std::make_pair(std::string("normal"), 8.1));
  auto before = money::invoiceTotals(d, inv);
  // In Rappen: 2.6 % of 100.00 is 260 and 8.1 % of 500.00 is 4050. The 50.00 without VAT appears
  // in exempt and adds to the total but not to the tax.
  EXPECT_EQ(before.vat, 260 + 4050);
  EXPECT_EQ(before.exempt, 5000);
  EXPECT_EQ(before.total, 65000 + 4310);  // 693.10

  // later rates, classes and the VAT number change nothing of it
  d.settings["vat_rate"] = "9";
  d.settings["vat_rate_reduced"] = "3";
  d.settings["round5"] = "false";
  d.Machine(5)->vat = "normal";
  auto after = money::invoiceTotals(d, inv);
  EXPECT_EQ(after.total, before.total);
  EXPECT_EQ(after.vat, before.vat);
  // One part per rate that bears tax, here the lower rate first; the exempt amount makes no part.
  ASSERT_EQ(after.parts.size(), 2u);
  EXPECT_EQ(after.parts[0].rate, 2.6);
  EXPECT_EQ(after.parts[1].rate, 8.1);
}
