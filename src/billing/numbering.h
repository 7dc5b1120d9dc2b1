// Numbers of new invoices and offers, and the ids of new positions.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "store/model.h"

namespace billing {
// The next number of the year of the invoice date: invoice_prefix + year + "-" + at least four
// digits, one above the greatest number of that series.
std::string nextInvoiceNumber(const Data& d, std::string_view date);
// O-<year>-<at least three digits>; the year read from the date's first four characters
// (0 when they are no number), the current year for a shorter date.
std::string nextOfferNumber(const Data& d, std::string_view date);
// The highest position id the rental ever used: its positions and every invoice item that
// points at it (removed positions stay on invoices, so their ids are never given again).
int64_t highestPositionId(const Data& d, int64_t rentalId);
}  // namespace billing
