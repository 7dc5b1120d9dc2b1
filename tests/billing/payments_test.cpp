// Payments in and reminders on plain data: the bank's camt files read, credits matched to
// invoices, booked once, and the reminders of late invoices.
#include <gtest/gtest.h>

#include "documents/words.h"
#include "support/builders.h"

#include "billing/camt.h"
#include "billing/payments.h"
#include "documents/doc_model.h"
#include "support/camt_fixture.h"

namespace {
using billing::BankCredit;
using billing::MatchState;


// Invoices 11 to 15 (numbers 2026-0011 …) of customer 1, one item each, sent; no VAT, 5-Rappen
// rounding.
Data invoicesData() {
  // The first amount, 107.68, is chosen so that rounding to 5 Rappen shows: the invoice asks for
  // 107.70. The list index and the id differ by 11, so d.invoices[2] is invoice 13. Marking them
  // as sent matters for the reminders, which are refused for an invoice the customer does not
  // have.
  Data d;
  d.settings["round5"] = "true";
  d.settings["payment_days"] = "30";
  d.customers.push_back(testing_support::customer(1, "", "Kühn"));
  camt_fixture::addInvoices(d, {107.68, 250, 80, 160, 200});
  for (size_t i = 0; i < d.invoices.size(); ++i) d.invoices[i].sent = true;
  return d;
}

// Parameters are in the order the cases read best, not in the order of BankCredit's members. The
// entry is the bank's own reference of the booking, by which a credit is recognised when it comes
// again; ref is the payment reference that leads to the invoice.
BankCredit credit(std::string ref, double amount, std::string entry, std::string text = "", std::string ccy = "CHF") {
  return {"2026-12-01", amount, std::move(ccy), std::move(entry), std::move(ref), std::move(text)};
}

// A credit finds its invoice by either form of reference or by an invoice number in its text, and
// is then compared with the open amount. Matching books nothing, so credits in one list do not
// reduce what is open for the next.
TEST(Payments, CreditsAreMatchedToTheirInvoices) {
  Data d = invoicesData();
  d.invoices[1].paid = true;                                            // 2026-0012 marked paid
  // Serves two cases: it leaves 150 open on invoice 15, and its entry ALT-1 makes a later credit
  // with that entry count as seen, even though that credit refers to invoice 14.
  d.invoices[4].payments.push_back({"2026-11-01", 50, "", "ALT-1", {}});  // 2026-0015: 50 of 200 in
  auto qrr = [&](int i) { return documents::invoiceReferences(d.invoices[i]).qrr; };
  auto scor = [&](int i) { return documents::invoiceReferences(d.invoices[i]).scor; };
  struct Case {
    BankCredit c;
    int64_t invoice;
    MatchState state;
  };
  // E8 and E9 both go to invoice 15. E8 fits the rest of 150; E9 is still measured against 150,
  // not 0, which is why its note says 50.00 too much. A seen credit keeps its invoice id, while
  // one in another currency loses it despite a good reference.
  std::vector<Case> cases = {
      {credit(qrr(0), 107.70, "E1"), 11, MatchState::Fits},  // the total after 5-Rappen rounding
      {credit(scor(0), 100, "E2"), 11, MatchState::Differs},
      {credit(scor(1), 250, "E3"), 12, MatchState::AlreadyPaid},
      {credit("", 80, "E4", "Rechnung 2026-0013, danke"), 13, MatchState::Fits},
      {credit("", 80, "E5", "Rechnungen 2026-0013 und 2026-0014"), 0, MatchState::Unmatched},  // two numbers
      {credit("", 80, "E6", "Nr. 2026-00130"), 0, MatchState::Unmatched},  // not the number itself
      {credit("RF18539007547034", 80, "E7"), 0, MatchState::Unmatched},
      {credit(scor(4), 150, "E8"), 15, MatchState::Fits},  // the open rest
      {credit(scor(4), 200, "E9"), 15, MatchState::Differs},
      {credit(qrr(3), 160, "ALT-1"), 14, MatchState::Seen},  // booked before
      {credit(qrr(3), 160, "E1"), 14, MatchState::Seen},     // earlier in this list
      {credit(qrr(2), 80, "E10", "", "EUR"), 0, MatchState::Unmatched},
  };
  std::vector<BankCredit> credits;
  for (auto& c : cases) credits.push_back(c.c);
  auto m = billing::matchPayments(d, credits);
  ASSERT_EQ(m.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(m[i].invoiceId, cases[i].invoice) << "case " << i;
    EXPECT_EQ(m[i].state, cases[i].state) << "case " << i << ": " << billing::stateText(m[i].state);
  }
  EXPECT_EQ(m.back().note, "Währung EUR");
  // what the page says beside the state: the rest a partial payment leaves, what is too much
  EXPECT_EQ(m[1].note, "Teilzahlung, Rest CHF 7.70");
  EXPECT_EQ(m[8].note, "CHF 50.00 mehr als offen");
  EXPECT_EQ(m[0].note, "");
  // open amount and the reminders' fees together fit, and say so
  d.invoices[2].reminders = {{1, "2026-11-05", "2026-12-05", 0, {}}, {2, "2026-12-06", "2026-12-20", 10, {}}};
  auto withFee = billing::matchPayments(d, {credit("", 90, "F1", "Rechnung 2026-0013")});
  EXPECT_EQ(withFee[0].state, MatchState::Fits);
  EXPECT_EQ(withFee[0].note, "inkl. Mahngebühren CHF 10.00");
}

// The entry reference decides whether a payment was booked before, whatever invoice it names. That
// makes posting the same list twice harmless. An invoice becomes paid once its payments cover the
// total.
TEST(Payments, BookingRecordsOnceAndPaysWhatIsCovered) {
  Data d = invoicesData();
  std::vector<billing::PaymentBooking> in = {
      {11, "2026-12-01", 107.70, "R11", "E1"},  // whole
      {14, "2026-12-01", 60, "", "E2"},          // part
      {15, "2026-12-01", 120, "", "E3"},         // in two parts
      {15, "2026-12-02", 80, "", "E4"},
      {99, "2026-12-02", 10, "", "E5"},          // invoice gone
      {13, "2026-12-02", 80, "", "E1"},          // the same booking again
  };
  // Of six bookings, E1 to E4 are booked. The one for invoice 99 finds no invoice, and the last is
  // skipped since E1 was just used for invoice 11. Invoices 11 and 15 (120 + 80 = 200) are now
  // paid; 14 has 100.00 left of 160.
  auto r = billing::bookPayments(d, in);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->booked, 4);
  EXPECT_EQ(r->skipped, 1);
  EXPECT_EQ(r->noInvoice, 1);
  EXPECT_EQ(r->paid, 2);
  const Invoice& i11 = *std::as_const(d).Invoice(11);
  EXPECT_TRUE(i11.paid);
  ASSERT_EQ(i11.payments.size(), 1u);
  EXPECT_EQ(i11.payments[0], (Payment{"2026-12-01", 107.70, "R11", "E1", {}}));
  const Invoice& i14 = *std::as_const(d).Invoice(14);
  EXPECT_FALSE(i14.paid);
  EXPECT_EQ(money::open(d, i14), 10000);
  EXPECT_TRUE(std::as_const(d).Invoice(15)->paid);
  EXPECT_FALSE(std::as_const(d).Invoice(13)->paid);

  // the same post again books nothing
  Data before = d;
  auto again = billing::bookPayments(d, in);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->booked, 0);
  // The four booked entries and the repeated E1 make five. The booking for invoice 99 left no
  // trace the first time, so it counts as without invoice again.
  EXPECT_EQ(again->skipped, 5);
  EXPECT_EQ(again->noInvoice, 1);
  EXPECT_EQ(d, before);

  // A date in the wrong form, a zero or negative amount, or a missing entry reference fails the
  // call and changes nothing. Without an entry reference a repeat could not be recognised.
  for (auto bad : std::vector<billing::PaymentBooking>{{11, "01.12.2026", 5, "", "X"},
                                                       {11, "2026-12-01", 0, "", "X"},
                                                       {11, "2026-12-01", -5, "", "X"},
                                                       {11, "2026-12-01", 5, "", ""}}) {
    EXPECT_FALSE(billing::bookPayments(d, {bad}));
    EXPECT_EQ(d, before);
  }
}

// Empty lists are left out of the stored text, and filled ones must come back equal after
// decoding.
TEST(Payments, MembersAreOmittedWhenEmptyAndReadBack) {
  Invoice inv = invoicesData().invoices[0];
  auto plain = encodeRecord(inv);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->find("payments"), std::string::npos);
  EXPECT_EQ(plain->find("reminders"), std::string::npos);
  inv.payments.push_back({"2026-12-01", 50.5, "RF18539007547034", "E1", {}});
  inv.reminders.push_back({1, "2026-11-05", "2026-12-05", 20, {}});
  auto text = encodeRecord(inv);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"entry_reference\": \"E1\""), std::string::npos) << *text;
  auto back = decodeRecord<Invoice>(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, inv);
}

// Being overdue is not enough for a reminder; the invoice must have gone out. Level 0 means that
// no reminder is due.
TEST(Reminders, OnlyForAnInvoiceTheCustomerHas) {
  Data d = invoicesData();
  d.invoices[2].sent = false;  // 2026-0013, overdue but never sent
  auto refused = billing::addReminder(d, 13, "2026-11-05");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().msg.find("„Als verschickt markieren“"), std::string::npos) << refused.error().msg;
  EXPECT_EQ(billing::nextReminderLevel(d, *std::as_const(d).Invoice(13), "2026-11-05"), 0);
  // mailed counts as sent
  d.invoices[2].mails.push_back({"2026-10-01T10:00:00", "a@b.ch", "Rechnung", 0, {}});
  EXPECT_TRUE(billing::addReminder(d, 13, "2026-11-05"));
}

// Each reminder sets a new due date 30 days after its own date, and the next level opens the day
// after that. The invoice is due on 2026-10-31; the reminder of 5 November moves this to 5
// December, so 1 December is refused and 6 December gives level 2. After level 3 there is no
// further one.
TEST(Reminders, LevelsFollowTheDueDates) {
  Data d = invoicesData();
  d.settings["reminder_fee"] = "20";
  // not yet overdue on its due date
  EXPECT_FALSE(billing::addReminder(d, 13, "2026-10-31"));
  EXPECT_EQ(billing::nextReminderLevel(d, *std::as_const(d).Invoice(13), "2026-10-31"), 0);

  auto first = billing::addReminder(d, 13, "2026-11-05");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, 1);
  const Invoice* inv = std::as_const(d).Invoice(13);
  EXPECT_EQ(inv->reminders.back(), (Reminder{1, "2026-11-05", "2026-12-05", 0, {}})) << "the first without fee";
  EXPECT_EQ(billing::dueDateOf(*inv), "2026-12-05");
  // the reminder's own period runs first
  EXPECT_FALSE(billing::overdue(*inv, "2026-12-05"));
  EXPECT_FALSE(billing::addReminder(d, 13, "2026-12-01"));
  EXPECT_EQ(*billing::addReminder(d, 13, "2026-12-06"), 2);
  EXPECT_EQ(*billing::addReminder(d, 13, "2027-01-10"), 3);
  auto fourth = billing::addReminder(d, 13, "2027-03-01");
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().text(), "Die Rechnung hat schon drei Mahnstufen.");

  inv = std::as_const(d).Invoice(13);
  EXPECT_EQ(billing::reminderTitle(1), "Zahlungserinnerung");
  EXPECT_EQ(billing::reminderTitle(2), "Mahnung");
  EXPECT_EQ(billing::reminderTitle(3), "2. Mahnung");
  // Up to level 1 no fee has been added, so the open 80 stands. Levels 2 and 3 add 20 each, which
  // makes 120.
  EXPECT_DOUBLE_EQ(billing::reminderAmount(d, *inv, 1), 80);
  EXPECT_DOUBLE_EQ(billing::reminderAmount(d, *inv, 3), 120);

  // a payment of what the reminder asked for (fees included) fits as well
  auto m = billing::matchPayments(d, {credit(documents::invoiceReferences(*inv).qrr, 120, "E1")});
  EXPECT_EQ(m[0].state, MatchState::Fits);

  // paid invoices and invoices without a due date get none
  d.invoices[0].paid = true;
  EXPECT_EQ(billing::addReminder(d, 11, "2026-12-01").error().text(), "Die Rechnung ist bezahlt.");
  d.invoices[1].due_date = "";
  EXPECT_FALSE(billing::addReminder(d, 12, "2026-12-01"));
  EXPECT_FALSE(billing::addReminder(d, 77, "2026-12-01"));
}

// nextReminder proposes level, dates and fee without recording anything; addReminder checks what
// the user made of the proposal and stores it. The chosen due date then decides when the next
// level is possible.
TEST(Reminders, TheUserSettlesDateDueDateAndFee) {
  Data d = invoicesData();
  d.settings["reminder_fee"] = "20";
  auto first = billing::nextReminder(d, 13, "2026-11-05");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->level, 1);
  EXPECT_EQ(first->date, "2026-11-05");
  EXPECT_EQ(first->dueDate, "2026-12-05");
  EXPECT_DOUBLE_EQ(first->fee, 0) << "the first reminder is proposed without fee";
  struct Case {
    billing::ReminderDraft in;
    // The first draft stands for a form left open while the invoice moved on: it says level 2
    // where level 1 is next. The others each break one rule about the dates or the fee.
    const char* error;
  } refused[] = {
      {{2, "2026-11-05", "2026-12-05", 0}, "Die Rechnung steht jetzt bei einer anderen Mahnstufe; bitte die Vorschau neu öffnen."},
      {{1, "", "2026-12-05", 0}, "Bitte das Datum der Mahnung eintragen."},
      {{1, "2026-11-05", "5.12.2026", 0}, "Bitte das neue Zahlungsziel eintragen."},
      {{1, "2026-11-05", "2026-11-04", 0}, "Das neue Zahlungsziel darf nicht vor dem Datum der Mahnung liegen."},
      {{1, "2026-11-05", "2026-12-05", -5}, "Die Mahngebühr darf nicht negativ sein."},
  };
  for (auto& c : refused) {
    auto made = billing::addReminder(d, 13, c.in, "2026-11-05");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), c.error);
  }
  EXPECT_TRUE(std::as_const(d).Invoice(13)->reminders.empty()) << "nothing made by a refused form";
  // a fee chosen on the first reminder, a later due date: kept as chosen, rounded to the Rappen
  ASSERT_TRUE(billing::addReminder(d, 13, {1, "2026-11-06", "2026-11-30", 7.504}, "2026-11-06"));
  EXPECT_EQ(std::as_const(d).Invoice(13)->reminders.back(), (Reminder{1, "2026-11-06", "2026-11-30", 7.5, {}}));
  auto second = billing::nextReminder(d, 13, "2026-12-01");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->level, 2);
  EXPECT_DOUBLE_EQ(second->fee, 20) << "the settings' fee from the second level";
  EXPECT_EQ(billing::nextReminder(d, 13, "2026-11-20").error().text(), "Die Rechnung ist noch nicht überfällig.");
}

// The letter starts from the invoice total and takes off payments before adding fees: 160 less 60
// leaves 100, and with 10 for the second reminder it asks for 110. The first reminder was free.
TEST(Reminders, LetterAccountsForPaymentsAndFees) {
  Data d = invoicesData();
  d.settings["reminder_fee"] = "10";
  // The account the QR payment part pays into, checked below through letter.doc.QR.
  d.settings["iban"] = "\"CH4431999123000889012\"";
  ASSERT_TRUE(billing::bookPayments(d, {{14, "2026-11-02", 60, "", "E1"}}));
  ASSERT_TRUE(billing::addReminder(d, 14, "2026-11-05"));
  ASSERT_TRUE(billing::addReminder(d, 14, "2026-12-10"));
  const Invoice& inv = *std::as_const(d).Invoice(14);
  auto letter = billing::reminderLetter(d, inv, inv.reminders[1]);
  EXPECT_EQ(letter.title, "Mahnung");
  EXPECT_DOUBLE_EQ(letter.invoiceTotal, 160);
  ASSERT_EQ(letter.payments.size(), 1u);
  EXPECT_DOUBLE_EQ(letter.open, 100);
  EXPECT_DOUBLE_EQ(letter.fees, 10);
  EXPECT_EQ(letter.feeLabel, "Mahngebühr");
  EXPECT_DOUBLE_EQ(letter.amount, 110);
  // 30 days after 10 December. The letter's text shows the same day as 09.01.2027, in this form in
  // the other languages too.
  EXPECT_EQ(letter.due, "2027-01-09");
  ASSERT_TRUE(letter.doc.QR);
  EXPECT_NE(letter.text.find("09.01.2027"), std::string::npos) << letter.text;

  // in the customer's language: title, text, fee, the invoice's document; the amounts the same
  struct Case {
    const char* lang;
    const char* title;
    const char* starts;
    const char* fees;
  } cases[] = {{"fr", "Sommation", "Malgré notre rappel de paiement", "Frais de rappel"},
               {"it", "Sollecito", "Nonostante il nostro promemoria", "Spese di sollecito"},
               {"en", "Second reminder", "Despite our payment reminder", "Reminder fee"}};
  for (auto& c : cases) {
    // The language is read from the customer when the letter is made, so changing it there is
    // enough and the invoice stays as it is.
    d.Customer(inv.customer_id)->language = c.lang;
    auto in = billing::reminderLetter(d, inv, inv.reminders[1]);
    EXPECT_EQ(in.title, c.title);
    EXPECT_TRUE(in.text.starts_with(c.starts)) << in.text;
    EXPECT_NE(in.text.find("09.01.2027"), std::string::npos) << in.text;
    EXPECT_EQ(in.feeLabel, c.fees);
    EXPECT_EQ(in.doc.Lang, c.lang);
    EXPECT_DOUBLE_EQ(in.amount, 110);
    EXPECT_EQ(billing::reminderTitle(3, c.lang), std::string(documents::word(c.lang, documents::Word::Reminder3)));
  }
}
}  // namespace
