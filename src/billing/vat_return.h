// The figures of the VAT return for a period, from the invoices as issued: by invoice date
// ("vereinbart") or by payment date ("vereinnahmt", each payment split over the invoice's rates
// in proportion). A cancelled invoice counts in its own period and counts back in the period of
// its cancellation.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/model.h"
#include "store/money.h"

namespace billing {
enum class VatBasis { Agreed, Received };

struct VatPeriod {
  std::string from, to;  // ISO dates, both included
};
// "Q1" … "Q4", "H1", "H2" or "J" (the year) of a year; none for anything else.
std::optional<VatPeriod> vatPeriod(int year, std::string_view which);
// Whether a date (ISO, a time after it ignored) lies in the period.
bool inPeriod(std::string_view date, const VatPeriod& p);

struct VatRateFigure {
  double rate = 0;  // percent
  money::Rappen revenue = 0, vat = 0;
};
struct VatFigures {
  money::Rappen total = 0;     // all revenue of the period without the VAT (taxed, tax-free, roundings)
  money::Rappen exempt = 0;    // revenue without VAT: tax-free lines, invoices without VAT
  money::Rappen rounding = 0;  // the 5-Rappen roundings
  std::vector<VatRateFigure> rates;  // rates ascending
  money::Rappen vatDue = 0;          // the tax of all rates
  std::vector<int64_t> invoices;     // the invoices counted, in number order
};
VatFigures vatFigures(const Data& d, const VatPeriod& p, VatBasis basis);
}  // namespace billing
