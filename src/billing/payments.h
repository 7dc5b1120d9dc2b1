// Payments in and reminders: what an invoice has received and still asks for, the bank's credits
// matched to invoices, their booking (never twice the same booking), and reminders for late payers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "billing/camt.h"
#include "documents/doc_pdf.h"
#include "platform/error.h"
#include "store/model.h"

namespace billing {
// The bank's references of every payment recorded on an invoice.
std::unordered_set<std::string> bookedEntries(const Data& d);
// Marked sent or mailed: the customer has it (a reminder needs that).
bool wentOut(const Invoice& inv);
// The due date that counts now: the last reminder's, else the invoice's.
const std::string& dueDateOf(const Invoice& inv);
// Unpaid and not cancelled, no credit note, its last deadline before today.
bool overdue(const Invoice& inv, std::string_view today);

enum class MatchState { Fits, Differs, AlreadyPaid, Unmatched, Seen };
// "passt", "Betrag weicht ab (Teilzahlung / zu viel)", …
const char* stateText(MatchState s);

struct PaymentMatch {
  BankCredit credit;
  int64_t invoiceId = 0;  // 0: none found
  MatchState state = MatchState::Unmatched;
  std::string note;       // why an entry cannot be booked, when that is not plain from the state
};
// Each credit with the invoice it pays: by the QR or creditor reference, else by an invoice
// number standing in its text. A booking already recorded on an invoice, or met earlier in the
// same list, is "schon eingelesen"; a credit in another currency than CHF is matched to nothing.
std::vector<PaymentMatch> matchPayments(const Data& d, const std::vector<BankCredit>& credits);

struct PaymentBooking {
  int64_t invoiceId = 0;
  std::string date;
  double amount = 0;
  std::string reference, entryRef;
};
struct BookingResult {
  int booked = 0;   // payments recorded
  int skipped = 0;    // already recorded
  int noInvoice = 0;  // no invoice chosen, or it no longer exists
  int paid = 0;     // invoices that became paid
};
// Records the payments on their invoices; an invoice whose payments reach its total is paid.
// A booking whose entry reference is already recorded is skipped, so a repeated post books
// nothing twice.
Result<BookingResult> bookPayments(Data& d, const std::vector<PaymentBooking>& in);

// Settles what a credit note owes the customer: paid out on `date` (`against` 0), or set off
// against an open invoice of the same customer (as far as that one is open). Both show as
// payments: the credit note's negative, the other invoice's positive. Answers the amount settled.
Result<money::Rappen> settleCredit(Data& d, int64_t creditId, const std::string& date, int64_t against);

// "Zahlungserinnerung" (1), "Mahnung" (2), "2. Mahnung" (3).
std::string reminderTitle(int64_t level, std::string_view lang = "de");
// The PDF's download name of a reminder: "Zahlungserinnerung_…", "Mahnung_…", "Mahnung-2_…".
std::string reminderFileName(const Data& d, const Invoice& inv, int64_t level);
// The letter's text of a reminder level in a language, asking for payment by the due date.
std::string reminderText(const Data& d, int64_t level, std::string_view lang, const std::string& dueDate);
// The level the invoice's next reminder would have (1 to 3), or 0 when it may get none now.
int64_t nextReminderLevel(const Data& d, const Invoice& inv, std::string_view today);
// The next reminder as it would be made today: its level, today's date, the new due date after the
// payment period, and the fee (none on the first reminder; the setting reminder_fee from the
// second). Refused with the reason when the invoice may get none now.
struct ReminderDraft {
  int64_t level = 0;
  std::string date, dueDate;
  double fee = 0;
};
Result<ReminderDraft> nextReminder(const Data& d, int64_t invoiceId, const std::string& today);
// Records the reminder as the user settled it (date, due date not before it, fee); its level
// must be the invoice's next one. Answers the level.
Result<int64_t> addReminder(Data& d, int64_t invoiceId, const ReminderDraft& in, const std::string& today);
// The next reminder as nextReminder proposes it.
Result<int64_t> addReminder(Data& d, int64_t invoiceId, const std::string& today);
// What a reminder asks for: the open amount plus the fees of all reminders up to that level.
double reminderAmount(const Data& d, const Invoice& inv, int64_t level);
// The letter of the invoice's reminder of that level (which it must have).
documents::ReminderLetter reminderLetter(const Data& d, const Invoice& inv, const Reminder& reminder, documents::DocLogos logos = {});
}  // namespace billing
