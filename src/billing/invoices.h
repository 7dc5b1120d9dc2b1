// Business operations on invoices: create one from rental positions, change it, mark it sent
// or paid, delete it (and release its rentals for billing again).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/error.h"
#include "store/model.h"

namespace billing {
struct NewInvoice {
  int64_t customerId = 0;
  std::set<std::pair<int64_t, int64_t>> positions;  // (rental id, position id)
  std::string date;  // "" means today
  std::string due, intro;
  std::string year;  // an annual invoice of this year, or "" / "0"
  std::string today, now;  // the day and moment of the change, as stored
};
// Takes the chosen positions of the customer's rentals into a new invoice (items in date
// order, numbered in the series of the invoice date); with the setting auto_bill_on_invoice
// "ja", rentals taken whole are marked billed. The new invoice's id.
Result<int64_t> createInvoice(Data& d, const NewInvoice& in);

struct InvoiceChange {
  int64_t id = 0;
  // what the form sent; a member not sent stays as it is (an empty date or due date counts as
  // not sent: the date stays, the due date follows the payment period)
  std::optional<std::string> title, date, due, intro, notes, internal;
  std::map<size_t, std::string> itemTexts;     // by item index; items not named keep their text
  bool refresh = false;  // items take date, quantity, unit, rate and amount from their positions again
};
// A draft changes as asked. An issued invoice is a record: only its internal note changes; any
// other change is refused with the way to correct it.
Status changeInvoice(Data& d, const InvoiceChange& in);

// Sent, mailed, printed, paid, with payments or reminders, or cancelled: the invoice is a record
// whose document stays as issued (it can be cancelled, not deleted or changed).
bool issued(const Invoice& inv);
// The refusal of a change to an issued invoice, naming the way to correct it.
std::string issuedRefusal(const Invoice& inv);
// Marks the invoice issued from this moment (printing it for the post does); nothing when it is.
Status issueInvoice(Data& d, int64_t id, const std::string& now);
// The due date an invoice gets: the one typed, else its date plus the payment period; refused
// when it lies before the invoice's date.
Result<std::string> dueDateFor(const Data& d, const std::string& date, const std::string& typed);

// "Stornieren und neu ausstellen": cancels the issued invoice (dated today) and makes a new draft
// for the same customer with the same items, which replaces it. The new draft's id.
Result<int64_t> cancelAndReissue(Data& d, int64_t id, const std::string& today, const std::string& now);

// The number as lists name the invoice: "2026-0003", a cancelled one "2026-0003 (storniert)".
std::string numberShown(const Invoice& inv);

Status setInvoiceSent(Data& d, int64_t id, bool value);
// Marks the invoice paid: the open rest is recorded as a payment of that day (year-month-day).
Status markPaid(Data& d, int64_t id, const std::string& date);
// Takes the mark back, with the payment it recorded; payments from the bank stay.
Status markUnpaid(Data& d, int64_t id);

// Cancels an issued invoice: it keeps its number and amounts, asks for nothing any more, and
// its rentals count as not billed again. Not with payments on it. The invoice's number.
Result<std::string> cancelInvoice(Data& d, int64_t id, const std::string& today);
// The deleted invoice's number; with release, its rentals count as not billed again. Only an
// invoice that was never issued can be deleted.
Result<std::string> deleteInvoice(Data& d, int64_t id, bool release);
}  // namespace billing
