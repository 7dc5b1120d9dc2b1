// Business operations on invoices: create one from rental positions, change it, mark it sent
// or paid, delete it (and release its rentals for billing again).
#pragma once
#include <cstdint>
#include <map>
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
  std::string title, date, due, intro, notes;  // an empty date keeps the stored one
  std::map<size_t, std::string> itemTexts;     // by item index; items not named keep their text
  bool refresh = false;  // items take date, quantity, unit, rate and amount from their positions again
};
Status changeInvoice(Data& d, const InvoiceChange& in);

// Sent, paid, with payments or reminders, or cancelled: the invoice is a record whose amounts
// and number stay as issued (it can be cancelled, not deleted or taken over again).
bool issued(const Invoice& inv);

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
