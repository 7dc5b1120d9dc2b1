// The money rules, in one place: the amount of a position (raised to the machine's minimum
// rent), the totals of rentals and offers, an invoice's totals with VAT and 5-Rappen rounding
// under the terms it was issued with, what it has received and what is still open. Sums are
// made in whole Rappen; pages, documents, payments and reminders all ask here.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/model.h"

// Quantities, rates and minimum rents a user may enter lie within ±1'000'000'000: every amount
// and total made of them stays a finite number that pages and documents can show.
constexpr double kInputLimit = 1e9;
bool inputInRange(double v);
// The message for a value outside that range: "<what> muss zwischen -1'000'000'000 und
// 1'000'000'000 liegen."
std::string outOfRangeText(std::string_view what);

// Quantity × rate rounded to cents (halves away from zero), raised to the minimum rent its
// machine has in `d` (the data set the position is computed for) for machine positions with a
// positive quantity.
double Amount(const Data& d, const Position& p);
// True when the minimum rent raised the amount.
bool MinApplied(const Data& d, const Position& p);
// Sum of the position amounts (net, no VAT).
double Total(const Data& d, const Rental& r);
double Total(const Data& d, const Offer& o);
// Smallest / greatest non-empty position date (text order).
std::string FirstDate(const Rental& r);
std::string LastDate(const Rental& r);

namespace money {
using Rappen = int64_t;

// The VAT classes of machines and positions: the normal rate, the reduced rate (farm work on the
// soil and its products, seed, fertiliser, plant protection) and no VAT.
inline constexpr std::string_view kVatNormal = "normal";
inline constexpr std::string_view kVatReduced = "reduziert";
inline constexpr std::string_view kVatExempt = "befreit";
// The class a stored value names; empty and unknown values are "normal".
std::string_view vatClass(std::string_view stored);
// True for one of the three names.
bool vatClassKnown(std::string_view value);
// The class of a position: its own, else its machine's (machine positions), else "normal".
std::string_view vatClassOf(const Data& d, const Position& p);
// The reduced rate a data set without the setting has.
inline constexpr double kReducedRateDefault = 2.6;
// Francs to Rappen, halves away from zero; beyond ±10^15 Rappen held at that bound.
Rappen rappen(double chf);
double chf(Rappen r);
// An amount as files for other programs write it: "1234.50", "-5.00" (no grouping, a point).
std::string plain(Rappen r);

// What VAT and rounding a document's total follows.
struct Terms {
  double vatRate = 0;   // percent, the normal rate
  std::string vatNo;    // VAT is charged only with a number
  bool round5 = false;  // the total is rounded to 5 Rappen
  double reducedRate = kReducedRateDefault;  // percent
  // the rate of a class under these terms (0 for "befreit")
  double rateOf(std::string_view vatClass) const;
};
// The settings in force now (offers, and invoices from before the terms were kept).
Terms currentTerms(const Data& d);
// The terms an invoice was issued with.
Terms termsOf(const Data& d, const Invoice& inv);
// The settings in force now, as a new invoice keeps them.
InvoiceTerms termsToKeep(const Data& d);

// The VAT of one rate: the net amount it is charged on and the tax, rounded to the Rappen on its own.
struct VatPart {
  double rate = 0;  // percent
  Rappen base = 0;
  Rappen vat = 0;
};
struct Totals {
  Rappen net = 0;    // the sum of the lines
  Rappen vat = 0;    // 0 without VAT; the sum of the parts' tax
  Rappen total = 0;  // net + VAT, rounded to 5 Rappen when the terms say so
  bool withVat = false;
  std::vector<VatPart> parts;  // with VAT: one per rate above 0 that lines use, rates ascending
  Rappen exempt = 0;           // with VAT: the net of the lines without VAT
  Rappen rounding() const { return total - net - vat; }
};
// A share of a document's net taxed at one rate (0 or `exempt`: no VAT).
struct Share {
  Rappen net = 0;
  double rate = 0;
  bool exempt = false;
};
// VAT per rate over the shares' sums (each rate's tax in Rappen, halves away from zero), then the
// 5-Rappen rounding of the total. Without a VAT number there is no VAT.
Totals totalsOf(const std::vector<Share>& shares, const Terms& t);
// The same for a net sum at the normal rate.
Totals totalsOf(Rappen net, const Terms& t);
// The sum of the invoice's stored item amounts.
Rappen itemsNet(const Invoice& inv);
// The invoice's totals as its document shows them; `total` is what it asks for.
Totals invoiceTotals(const Data& d, const Invoice& inv);
// The sum of the offer's position amounts with the current terms.
Totals offerTotals(const Data& d, const Offer& o);
// What the invoice has received.
Rappen paid(const Invoice& inv);
// What it still asks for: its total less what it received; 0 once paid or cancelled.
Rappen open(const Data& d, const Invoice& inv);
// What a credit note (a negative total) still owes the customer, as a positive amount: what was
// neither paid out nor set off; 0 for any other invoice, once settled or cancelled.
Rappen credit(const Data& d, const Invoice& inv);
// Revenue of one VAT rate over several invoices: their net at that rate and the tax on it.
struct RateRevenue {
  double rate = 0;      // percent; 0 for the lines without VAT
  bool withVat = true;  // false: the net without VAT (tax-free lines and invoices without VAT)
  Rappen net = 0;
  Rappen vat = 0;
};
// Adds an invoice's totals to the revenue per rate (rates ascending, the line without VAT last).
void addRevenue(std::vector<RateRevenue>& sums, const Totals& t);
// Adds without leaving the range of Rappen (held at ±10^15 · 1000).
Rappen add(Rappen a, Rappen b);
// The VAT on a net amount at a rate in percent, to the Rappen (halves away from zero), computed
// exactly (8.1 % of 5.00 is 40.5 Rappen and rounds up).
Rappen taxOn(Rappen net, double ratePercent);
// `value` scaled by part / whole, to the Rappen (halves away from zero), computed exactly; 0 when
// the whole is 0 (a payment's share of each part of an invoice).
Rappen scaled(Rappen value, Rappen part, Rappen whole);
// The fees of the invoice's reminders up to that level.
Rappen reminderFees(const Invoice& inv, int64_t upToLevel = INT64_MAX);

// The books' figures of a data set, each as the functions above give it, worked out once per
// published data set (see bookOf): what each invoice asks for, still owes or is owed, each
// customer's sums, each year's revenue, and the rentals in the order the overview lists them.
struct Book {
  struct InvoiceFigures {
    Rappen total = 0, open = 0, credit = 0;
  };
  struct CustomerFigures {
    int invoices = 0;          // every invoice, cancelled ones too
    int unbilledRentals = 0;
    Rappen open = 0, credit = 0;
  };
  struct YearFigures {
    Rappen total = 0;  // the invoices of the year (by their date) not cancelled
    std::vector<RateRevenue> rates;
    // the items' net by month of issue, less that of invoices cancelled by month of cancellation
    std::array<Rappen, 12> months{};
  };
  // invoices neither paid nor cancelled: how many, what they ask for, what is owed back
  int64_t unpaid = 0;
  Rappen openSum = 0, creditSum = 0;
  int64_t unbilledRentals = 0;
  Rappen unbilledSum = 0;  // their net
  // the ten newest rentals by first date (equal dates in the data's order)
  std::vector<const Rental*> newestRentals;

  // zeros for an invoice or customer the data set does not hold
  const InvoiceFigures& of(const Invoice& inv) const;
  const CustomerFigures& customer(int64_t id) const;
  const YearFigures& year(std::string_view year) const;

  explicit Book(const Data& d);

 private:
  std::vector<std::pair<const Invoice*, InvoiceFigures>> invoices_;  // by address
  std::vector<std::pair<int64_t, CustomerFigures>> customers_;       // by id
  std::vector<std::pair<std::string, YearFigures>> years_;           // by year
};
// The data set's book: kept with a published data set, made for the call otherwise.
std::shared_ptr<const Book> bookOf(const Data& d);
}  // namespace money
