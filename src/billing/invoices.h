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

enum class InvoiceFlag { Sent, Paid };
Status setInvoiceFlag(Data& d, int64_t id, InvoiceFlag flag, bool value);

// The deleted invoice's number; with release, its rentals count as not billed again.
Result<std::string> deleteInvoice(Data& d, int64_t id, bool release);
}  // namespace billing
