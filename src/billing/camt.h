// Reading the bank's booking messages (ISO 20022 camt.054 notifications and camt.053 statements,
// versions 04 to 08, also several of them in one ZIP file): the credits with their references.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace billing {
// One credit: a booked entry, or one transaction of an entry that books several at once.
struct BankCredit {
  std::string date;        // booking date, YYYY-MM-DD
  double amount = 0;       // of this credit, in cents exactly
  std::string currency;
  std::string entryRef;    // the bank's reference of the booking (of the transaction in a batch)
  std::string reference;   // structured creditor reference (QR or RF reference), without blanks
  std::string text;        // unstructured remittance text
};

// Largest file taken, and largest message inside a ZIP file.
constexpr size_t kCamtLimit = 20u << 20;

// The credits of a camt file or of a ZIP file holding such files, in file order; debit, reversed
// and not yet booked entries are left out. Anything else gets a German message.
Result<std::vector<BankCredit>> readCamt(std::string_view bytes);
}  // namespace billing
