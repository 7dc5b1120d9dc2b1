// The figures of the VAT return for a period, from the invoices as issued: by invoice date
// ("vereinbart") or by payment date ("vereinnahmt", each payment split over the invoice's rates
// in proportion). A cancelled invoice counts in its own period and counts back in the period of
// its cancellation. A business on the net tax rate method ("Saldosteuersatz") owes its net tax
// rates on the revenue including VAT instead.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/model.h"
#include "store/money.h"
#include "platform/error.h"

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
  bool reduced = false;  // the rate of the reduced class (else the normal one)
  money::Rappen revenue = 0, vat = 0;
};
// Revenue split the way the return asks for it: per rate with its tax, without VAT, roundings.
struct VatShare {
  std::vector<VatRateFigure> rates;  // rates ascending
  money::Rappen exempt = 0;          // revenue without VAT: tax-free lines, invoices without VAT
  money::Rappen rounding = 0;        // the 5-Rappen roundings
  // revenue without the VAT (taxed, tax-free, roundings)
  money::Rappen revenue() const;
  money::Rappen vat() const;
};

// An invoice's totals as a share: one part per rate (reduced when its items are of the reduced
// class), the tax-free net (all of it without VAT), the rounding.
VatShare invoiceShare(const Invoice& inv, const money::Totals& t);

// What of a payment of `amount` goes toward an invoice's `total` when `before` came in already:
// at most what is still open (the rest, such as reminder fees, is no revenue of the invoice); a
// repayment (negative) and any payment on a negative total count whole.
money::Rappen paymentTowardsTotal(money::Rappen total, money::Rappen before, money::Rappen amount);

// What one invoice adds to a period: issued (by invoice date), cancelled (counted back on the
// cancellation date), or a payment (by payment date).
struct VatLine {
  enum class Kind { Issued, Cancelled, Payment };
  int64_t invoice = 0;
  Kind kind = Kind::Issued;
  std::string date;  // the date it counts on
  VatShare share;
  // a reduction of consideration: the cancellation of an invoice of an earlier period, a credit
  // note, money paid back
  bool reduction = false;
};

struct VatFigures : VatShare {
  money::Rappen total = 0;   // all revenue of the period without the VAT
  money::Rappen vatDue = 0;  // the tax of all rates, as the invoices charge it
  std::vector<VatLine> lines;     // by date, then invoice number
  std::vector<int64_t> invoices;  // the invoices counted, in number order
  VatShare reductions;            // the reduction lines, as positive amounts
};
VatFigures vatFigures(const Data& d, const VatPeriod& p, VatBasis basis);

// The period as the ESTV form (effective method) lists it, never with a negative deduction:
// 200 the consideration before the reductions, 230 without VAT, 235 the reductions of
// consideration (cancellations of earlier periods, credit notes, a negative net rounding), 280
// a positive net rounding, and per rate the taxable turnover (302/303/312/313/…) with the tax
// the ESTV computes on it (turnover × rate); 299 is 200 less the deductions and equals the rates.
struct VatForm {
  money::Rappen consideration = 0, exempt = 0, reductions = 0, rounding = 0;
  std::vector<VatRateFigure> rates;  // revenue = turnover, vat = turnover × rate
  money::Rappen taxable() const;     // 299
  money::Rappen tax() const;         // 399
};
VatForm vatForm(const VatFigures& f);

// The input tax of a period as the user takes it from the books (form lines 400, 405, 410, 415,
// 420), kept in the settings per period.
struct InputTax {
  money::Rappen material = 0, investments = 0, subsequent = 0, corrections = 0, reductions = 0;
  // 479: 400 + 405 + 410 − 415 − 420
  money::Rappen total() const;
  bool operator==(const InputTax&) const = default;
};
InputTax inputTax(const Data& d, int year, std::string_view period);
// Each figure not negative and within range; the period one of vatPeriod's.
Status setInputTax(Data& d, int year, std::string_view period, const InputTax& t);

// The settlement method (settings "vat_method", "vat_net_rate_1/_2", "vat_net_activity_1/_2",
// "vat_net_normal", "vat_net_reduced").
struct NetTaxRate {
  double rate = 0;       // percent, 0 = not granted
  std::string activity;  // the ESTV's code of the activity (digits), may be empty
};
struct VatMethod {
  bool netRates = false;  // "Saldosteuersatz" instead of "effektiv"
  NetTaxRate rates[2];
  int normalAt = 1, reducedAt = 1;  // which net tax rate (1 or 2) the two VAT classes count at
};
VatMethod vatMethod(const Data& d);
// Checks and stores a method: the net tax rates between 0 and 25 % with at most two decimals, the
// first required, a class may count only at a granted rate, activity codes of up to 5 digits.
Status setVatMethod(Data& d, const VatMethod& m);

// The revenue including VAT of each net tax rate and the tax on it (rate × revenue, to the Rappen).
struct NetRateFigure {
  int slot = 1;  // 1 or 2
  NetTaxRate rate;
  money::Rappen turnover = 0, tax = 0;
};
// The share's revenue at the VAT rates, gathered at the net tax rates; rates without revenue
// are left out unless `all`.
std::vector<NetRateFigure> netRateFigures(const VatShare& s, const VatMethod& m, bool all = false);
// The tax the period owes: the invoices' tax, or the net tax of the net tax rates.
money::Rappen taxDue(const VatFigures& f, const VatMethod& m);
}  // namespace billing
