/*
 * Turns positions, invoice items and payments into whole-Rappen amounts, VAT, totals and yearly
 * figures. Stored doubles pass through rappen() once and are then summed as integers with add(),
 * which stops at a bound instead of overflowing. Invoices and offers are both reduced to shares of
 * net and rate, and totalsOf() taxes and rounds those shares. Book runs the same functions once
 * over the whole Data and keeps the results in sorted vectors for lookup. Its entries point into
 * that Data, so they hold only while those records stay in place.
 */
#include "store/money.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "store/format.h"

namespace {
constexpr money::Rappen kBound = 1'000'000'000'000'000;  // 10^13 francs
constexpr money::Rappen kSumBound = kBound * 1000;

// Quantity × rate first, then cent rounding.
double plainAmount(const Position& p) { return fmtx::roundCents(p.quantity * p.rate); }

// Each position is rounded to whole Rappen before it is added, so the sum matches the single
// amounts exactly.
template <class Rec>
money::Rappen positionsNet(const Data& d, const Rec& r) {
  money::Rappen sum = 0;
  for (auto& p : r.positions) sum = money::add(sum, money::rappen(Amount(d, p)));
  return sum;
}

}  // namespace

// The limits themselves are allowed; NaN and the infinities are rejected.
bool inputInRange(double v) { return std::isfinite(v) && std::fabs(v) <= kInputLimit; }

std::string outOfRangeText(std::string_view what) {
  return std::string(what) + " muss zwischen -1'000'000'000 und 1'000'000'000 liegen.";
}

// The minimum rent replaces a smaller amount, it is not added: 0.5 × 80 gives 40, and with a
// minimum of 60 the result is 60. A zero or negative quantity keeps its plain amount, as does a
// position whose machine is not found.
double Amount(const Data& d, const Position& p) {
  double plain = plainAmount(p);
  if (p.kind == "machine" && p.machine_id != 0 && p.quantity > 0) {
    const Machine* m = d.Machine(p.machine_id);
    // the minimum in whole Rappen, as every amount
    double min = m && m->min_rent > 0 ? fmtx::roundCents(m->min_rent) : 0;
    if (min > 0 && plain < min) return min;
  }
  return plain;
}

// Exact comparison of doubles works here because both sides come from the same calculation and
// differ only when the minimum has replaced the plain amount.
bool MinApplied(const Data& d, const Position& p) { return Amount(d, p) != plainAmount(p); }

// Net only, before VAT and 5-Rappen rounding.
double Total(const Data& d, const Rental& r) { return money::chf(positionsNet(d, r)); }
double Total(const Data& d, const Offer& o) { return money::chf(positionsNet(d, o)); }

// ISO dates sort as text in date order. Undated positions must be skipped here, since an empty
// string is smaller than every date; the result is empty when no position has one.
std::string FirstDate(const Rental& r) {
  std::string first;
  for (auto& p : r.positions)
    if (!p.date.empty() && (first.empty() || p.date < first)) first = p.date;
  return first;
}

std::string LastDate(const Rental& r) {
  std::string last;
  for (auto& p : r.positions)
    if (p.date > last) last = p.date;
  return last;
}

namespace money {
// Bounds are checked before the cast, because converting a double outside the integer's range is
// undefined; infinities end at the bound too. NaN counts as 0. Example: -0.125 becomes -12.5 and
// rounds to -13.
Rappen rappen(double v) {
  if (std::isnan(v)) return 0;
  double c = std::round(v * 100);  // halves away from zero
  if (c >= static_cast<double>(kBound)) return kBound;
  if (c <= -static_cast<double>(kBound)) return -kBound;
  return static_cast<Rappen>(c);
}

double chf(Rappen r) { return static_cast<double>(r) / 100; }

Rappen add(Rappen a, Rappen b) {
  Rappen s = 0;
  // Only two numbers of the same sign can overflow, so the sign of a tells which bound applies.
  if (__builtin_add_overflow(a, b, &s)) return a > 0 ? kSumBound : -kSumBound;
  return std::max(-kSumBound, std::min(kSumBound, s));
}

// Empty or unknown text counts as the normal class. The result refers to one of the constants and
// not to the argument, so it outlives the string passed in.
std::string_view vatClass(std::string_view stored) {
  if (stored == kVatReduced) return kVatReduced;
  if (stored == kVatExempt) return kVatExempt;
  return kVatNormal;
}

bool vatClassKnown(std::string_view value) { return value == kVatNormal || value == kVatReduced || value == kVatExempt; }

// The position's own class wins, then that of its machine, then the normal class.
std::string_view vatClassOf(const Data& d, const Position& p) {
  if (!p.vat.empty()) return vatClass(p.vat);
  if (p.kind == "machine" && p.machine_id != 0)
    if (const Machine* m = d.Machine(p.machine_id)) return vatClass(m->vat);
  return kVatNormal;
}

double Terms::rateOf(std::string_view cls) const {
  cls = vatClass(cls);
  if (cls == kVatExempt) return 0;
  return cls == kVatReduced ? reducedRate : vatRate;
}

// An empty reduced rate falls back to the built-in default, while an entered 0 stays 0. Rounding
// is on only for the exact text "ja".
Terms currentTerms(const Data& d) {
  Terms t;
  t.vatRate = fmtx::parseNum(d.Setting("vat_rate"));
  std::string reduced = d.Setting("vat_rate_reduced");
  t.reducedRate = reduced.empty() ? kReducedRateDefault : fmtx::parseNum(reduced);
  t.vatNo = d.Setting("vat_no");
  t.round5 = d.Setting("round5") == "ja";
  return t;
}

Terms termsOf(const Data& d, const Invoice& inv) {
  if (!inv.terms) return currentTerms(d);
  // the reduced rate counts through the items, which keep their rates
  return Terms{inv.terms->vat_rate, inv.terms->vat_no, inv.terms->round5};
}

// Copies the current settings into the three fields that termsOf() reads back, so an invoice
// holding them no longer follows later changes to the settings.
InvoiceTerms termsToKeep(const Data& d) {
  Terms t = currentTerms(d);
  InvoiceTerms k;
  k.vat_rate = t.vatRate;
  k.vat_no = t.vatNo;
  k.round5 = t.round5;
  return k;
}

// VAT is taken on the summed base of each rate, not line by line: ten lines of 0.05 at 8.1 % give
// 4 Rappen on 0.50, whereas each line alone would round to 0. Shares with no usable positive rate
// count as exempt.
Totals totalsOf(const std::vector<Share>& shares, const Terms& t) {
  Totals s;
  std::vector<VatPart> parts;
  Rappen exempt = 0;
  for (auto& sh : shares) {
    s.net = add(s.net, sh.net);
    if (sh.exempt || !std::isfinite(sh.rate) || sh.rate <= 0) {
      exempt = add(exempt, sh.net);
      continue;
    }
    auto same = std::find_if(parts.begin(), parts.end(), [&](const VatPart& p) { return p.rate == sh.rate; });
    if (same == parts.end()) parts.push_back({sh.rate, sh.net, 0});
    else same->base = add(same->base, sh.net);
  }
  // Without a VAT number or a taxable share, parts and exempt stay unset and the total is the net;
  // addRevenue() relies on withVat to tell these cases apart.
  if (!t.vatNo.empty() && !parts.empty()) {
    s.withVat = true;
    std::sort(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.rate < b.rate; });
    for (auto& p : parts) {
      p.vat = taxOn(p.base, p.rate);
      s.vat = add(s.vat, p.vat);
    }
    s.parts = std::move(parts);
    s.exempt = exempt;
  }
  s.total = add(s.net, s.vat);
  // Only the total is rounded, so it can differ from net plus VAT by up to 2 Rappen. 1.02 becomes
  // 1.00 and 1.03 becomes 1.05; negative totals mirror this.
  if (t.round5) {
    Rappen rest = s.total % 5;  // keeps the sign of the total
    s.total -= rest;
    if (rest >= 3) s.total += 5;
    if (rest <= -3) s.total -= 5;
  }
  return s;
}

Totals totalsOf(Rappen net, const Terms& t) {
  return totalsOf(std::vector<Share>{{net, t.vatRate, false}}, t);
}

Rappen itemsNet(const Invoice& inv) {
  Rappen sum = 0;
  for (auto& it : inv.items) sum = add(sum, rappen(it.amount));
  return sum;
}

// The rate as a whole number of ten-thousandths of a percent, so that 8.1 % of 5.00 is exactly
// 40.5 Rappen and rounds up; halves away from zero.
Rappen taxOn(Rappen net, double ratePercent) {
  __int128 rate = static_cast<__int128>(std::llround(std::clamp(ratePercent, -1e6, 1e6) * 10000));
  // 128 bits are needed, since net times the scaled rate can exceed 64. For 5.00 at 8.1 %: 500 ×
  // 81000 = 40500000, plus the half is 41000000, which divides to 41 Rappen.
  __int128 product = static_cast<__int128>(net) * rate;  // Rappen × 10^6
  __int128 half = product >= 0 ? 500'000 : -500'000;
  __int128 vat = (product + half) / 1'000'000;
  return static_cast<Rappen>(std::max<__int128>(-kSumBound, std::min<__int128>(kSumBound, vat)));
}

// Computes value × part / whole, and 0 when whole is 0. The sign is moved to the product first so
// that the rounding term points away from zero: 5 × 1 / 2 gives (10 + 2) / 4 = 3.
Rappen scaled(Rappen value, Rappen part, Rappen whole) {
  if (whole == 0) return 0;
  __int128 product = static_cast<__int128>(value) * part;
  __int128 w = whole;
  if (w < 0) {
    w = -w;
    product = -product;
  }
  __int128 q = (2 * product + (product >= 0 ? w : -w)) / (2 * w);  // halves away from zero
  return static_cast<Rappen>(std::max<__int128>(-kSumBound, std::min<__int128>(kSumBound, q)));
}

// The given level is included. These fees are not part of invoiceTotals(), nor of what open()
// reports.
Rappen reminderFees(const Invoice& inv, int64_t upToLevel) {
  Rappen sum = 0;
  for (auto& r : inv.reminders)
    if (r.level <= upToLevel) sum = add(sum, rappen(r.fee));
  return sum;
}

// The sign is written separately because the whole francs of -5 Rappen are 0 and would lose it;
// the result is "-0.05".
std::string plain(Rappen r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", r < 0 ? "-" : "", static_cast<long long>(std::llabs(r) / 100),
                static_cast<long long>(std::llabs(r) % 100));
  return buf;
}

Totals invoiceTotals(const Data& d, const Invoice& inv) {
  Terms t = termsOf(d, inv);
  std::vector<Share> shares;
  shares.reserve(inv.items.size());
  for (auto& it : inv.items) {
    // an item with its class counts at the rate it was made with; one from before at the normal rate
    if (it.vat.empty()) shares.push_back({rappen(it.amount), t.vatRate, false});
    else shares.push_back({rappen(it.amount), it.vat_rate, vatClass(it.vat) == kVatExempt});
  }
  return totalsOf(shares, t);
}

// Offers carry no terms of their own here, so their totals follow the current settings.
Totals offerTotals(const Data& d, const Offer& o) {
  Terms t = currentTerms(d);
  std::vector<Share> shares;
  shares.reserve(o.positions.size());
  for (auto& p : o.positions) {
    auto cls = vatClassOf(d, p);
    shares.push_back({rappen(Amount(d, p)), t.rateOf(cls), cls == kVatExempt});
  }
  return totalsOf(shares, t);
}

// Merges one invoice into the running rows, one row per VAT rate plus a single row without VAT.
// Rows with VAT come first by rising rate, the one without comes last.
void addRevenue(std::vector<RateRevenue>& sums, const Totals& t) {
  auto put = [&](double rate, bool withVat, Rappen net, Rappen vat) {
    auto same = std::find_if(sums.begin(), sums.end(),
                             [&](auto& s) { return s.withVat == withVat && (!withVat || s.rate == rate); });
    if (same == sums.end()) same = sums.insert(sums.end(), RateRevenue{withVat ? rate : 0, withVat, 0, 0});
    same->net = add(same->net, net);
    same->vat = add(same->vat, vat);
  };
  for (auto& p : t.parts) put(p.rate, true, p.base, p.vat);
  // the net without VAT: tax-free lines, or the whole invoice when it charges none
  if (Rappen free = t.withVat ? t.exempt : t.net; free != 0) put(0, false, free, 0);
  std::sort(sums.begin(), sums.end(), [](auto& a, auto& b) { return a.withVat != b.withVat ? a.withVat : a.rate < b.rate; });
}

Rappen paid(const Invoice& inv) {
  Rappen sum = 0;
  for (auto& p : inv.payments) sum = add(sum, rappen(p.amount));
  return sum;
}

namespace {
// What stands between the invoice and the business: positive the customer owes, negative the
// business owes; 0 once settled or cancelled.
// `total` is the invoice's total as invoiceTotals gives it.
Rappen restOf(const Invoice& inv, Rappen total) {
  // The paid flag outranks the recorded payments: a marked invoice has no rest even if they add up
  // to less or more.
  if (inv.paid || !inv.cancelled.empty()) return 0;
  return total - paid(inv);
}
Rappen rest(const Data& d, const Invoice& inv) {
  if (inv.paid || !inv.cancelled.empty()) return 0;
  return restOf(inv, invoiceTotals(d, inv).total);
}
}  // namespace

// At most one of open() and credit() is above 0, as both clip the same signed rest.
Rappen open(const Data& d, const Invoice& inv) { return std::max<Rappen>(rest(d, inv), 0); }

Rappen credit(const Data& d, const Invoice& inv) { return std::max<Rappen>(-rest(d, inv), 0); }

namespace {
// The vector must be sorted by key, which the Book constructor does before it finishes; a missing
// key gives null.
template <class K, class V>
const V* lookup(const std::vector<std::pair<K, V>>& sorted, const K& key) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key, [](auto& e, const K& k) { return e.first < k; });
  return it != sorted.end() && it->first == key ? &it->second : nullptr;
}
Book makeBook(const Data& d) { return Book(d); }
}  // namespace

// Figures are gathered in hash maps and moved to sorted vectors at the end, so lookups work only
// once the constructor is through.
Book::Book(const Data& d) {
  std::unordered_map<int64_t, CustomerFigures> customers;
  std::unordered_map<std::string, YearFigures> years;
  invoices_.reserve(d.invoices.size());
  // the month (0–11) of an ISO date, or -1
  auto monthOf = [](const std::string& date) {
    int m = date.size() >= 7 ? (date[5] - '0') * 10 + (date[6] - '0') : 0;
    return m >= 1 && m <= 12 ? m - 1 : -1;
  };
  for (auto& inv : d.invoices) {
    InvoiceFigures f;
    Totals t = invoiceTotals(d, inv);
    // "ohne MWST" is the items' net everywhere; the 5-Rappen rounding is no revenue of a month
    Rappen net = itemsNet(inv);
    if (int m = monthOf(inv.date); m >= 0) {
      auto& y = years[inv.date.substr(0, 4)];
      y.months[m] = add(y.months[m], net);
    }
    // A cancelled invoice keeps its net in the month it was issued and is subtracted in the month
    // of cancellation: 1000 from March cancelled in May shows +1000 and -1000. The year's total
    // and rates below leave it out altogether.
    if (int m = inv.cancelled.empty() ? -1 : monthOf(inv.cancelled); m >= 0) {
      auto& y = years[inv.cancelled.substr(0, 4)];
      y.months[m] = add(y.months[m], -net);
    }
    f.total = t.total;
    // what is still open or owed back, as open() and credit() give it
    Rappen rest = restOf(inv, t.total);
    f.open = std::max<Rappen>(rest, 0);
    f.credit = std::max<Rappen>(-rest, 0);
    // The key is the invoice's address, so of() finds this very object but not a copy of it.
    invoices_.emplace_back(&inv, f);
    auto& c = customers[inv.customer_id];
    // Counted ahead of the cancellation check, so a customer's number of invoices includes
    // cancelled ones.
    ++c.invoices;
    c.open = add(c.open, f.open);
    c.credit = add(c.credit, f.credit);
    if (!inv.cancelled.empty()) continue;
    if (inv.date.size() >= 4) {
      auto& y = years[inv.date.substr(0, 4)];
      y.total = add(y.total, t.total);
      addRevenue(y.rates, t);
    }
    if (!inv.paid) {
      ++unpaid;
      openSum = add(openSum, f.open);
      creditSum = add(creditSum, f.credit);
    }
  }
  std::sort(invoices_.begin(), invoices_.end(), [](auto& a, auto& b) { return a.first < b.first; });
  struct Dated {
    std::string first;
    size_t order;
    const Rental* rental;
  };
  std::vector<Dated> dated;
  dated.reserve(d.rentals.size());
  for (auto& rt : d.rentals) {
    if (!rt.billed) {
      ++unbilledRentals;
      unbilledSum = add(unbilledSum, positionsNet(d, rt));
      ++customers[rt.customer_id].unbilledRentals;
    }
    dated.push_back({FirstDate(rt), dated.size(), &rt});
  }
  // Only the ten newest need ordering. Rentals without a date have an empty key and come last;
  // equal dates keep their stored order.
  size_t shown = std::min<size_t>(10, dated.size());
  std::partial_sort(dated.begin(), dated.begin() + static_cast<std::ptrdiff_t>(shown), dated.end(),
                    [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : a.order < b.order; });
  for (size_t i = 0; i < shown; ++i) newestRentals.push_back(dated[i].rental);
  customers_.assign(customers.begin(), customers.end());
  std::sort(customers_.begin(), customers_.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [year, figures] : years) years_.emplace_back(year, std::move(figures));
  std::sort(years_.begin(), years_.end(), [](auto& a, auto& b) { return a.first < b.first; });
}

const Book::InvoiceFigures& Book::of(const Invoice& inv) const {
  // A miss returns this shared default entry, so callers get a valid reference without checking.
  static const InvoiceFigures none;
  auto* f = lookup(invoices_, &inv);
  return f ? *f : none;
}

const Book::CustomerFigures& Book::customer(int64_t id) const {
  static const CustomerFigures none;
  auto* f = lookup(customers_, id);
  return f ? *f : none;
}

const Book::YearFigures& Book::year(std::string_view year) const {
  static const YearFigures none;
  auto* f = lookup(years_, std::string(year));
  return f ? *f : none;
}

// The index takes a function to build from, and a constructor has no address to pass, hence
// makeBook.
std::shared_ptr<const Book> bookOf(const Data& d) { return d.index.derived<Book>(d, makeBook); }
}  // namespace money
