// The VAT return as the XML file the ESTV portal imports (eCH-0217, version 2.0): the sales side
// of the period from the invoices as the form lists it (reductions of consideration, the tax per
// rate as turnover × rate), and the input tax the user stored for the period.
#pragma once
#include <string>

#include "billing/vat_return.h"
#include "platform/error.h"
#include "store/model.h"

namespace billing {
struct EstvFileInput {
  VatPeriod period;
  VatBasis basis = VatBasis::Agreed;
  std::string reference;  // the business reference, e.g. "Tarvolin-2026-Q1" (at most 50 characters)
  std::string generated;  // when, in UTC: "2026-04-10T08:30:00Z"
  InputTax input;         // the period's input tax (effective method)
};
// Refused without a valid VAT number or a name of the business, and on the net tax rate method
// without the granted rate.
Result<std::string> estvFile(const Data& d, const EstvFileInput& in);
}  // namespace billing
