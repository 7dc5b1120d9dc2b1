#include "billing/vat_return.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace billing {
bool inPeriod(std::string_view date, const VatPeriod& p) {
  if (date.size() < 10) return false;
  date = date.substr(0, 10);
  return date >= p.from && date <= p.to;
}

namespace {
// The invoice's totals as parts: one per rate, the tax-free net, the rounding.
struct Parts {
  std::vector<VatRateFigure> rates;
  money::Rappen exempt = 0, rounding = 0;
};

Parts partsOf(const money::Totals& t) {
  Parts out;
  for (auto& p : t.parts) out.rates.push_back({p.rate, p.base, p.vat});
  // without VAT the whole net is revenue without VAT
  out.exempt = t.withVat ? t.exempt : t.net;
  out.rounding = t.rounding();
  return out;
}

// The parts scaled to `amount` of the invoice's `total`, each to the Rappen; what the rounding
// leaves over goes to the largest part, so that the parts add up to the amount.
Parts share(const Parts& whole, money::Rappen amount, money::Rappen total) {
  if (total == amount) return whole;
  Parts out = whole;
  double f = total == 0 ? 0 : static_cast<double>(amount) / static_cast<double>(total);
  auto scale = [&](money::Rappen v) { return static_cast<money::Rappen>(std::llround(static_cast<double>(v) * f)); };
  money::Rappen sum = 0;
  std::vector<money::Rappen*> all;
  for (auto& r : out.rates) {
    r.revenue = scale(r.revenue);
    r.vat = scale(r.vat);
    all.push_back(&r.revenue);
    all.push_back(&r.vat);
  }
  out.exempt = scale(out.exempt);
  out.rounding = scale(out.rounding);
  all.push_back(&out.exempt);
  all.push_back(&out.rounding);
  for (auto* v : all) sum += *v;
  if (sum != amount && !all.empty()) {
    auto largest = std::max_element(all.begin(), all.end(), [](auto* a, auto* b) { return std::llabs(*a) < std::llabs(*b); });
    **largest += amount - sum;
  }
  return out;
}

void add(VatFigures& f, const Parts& p, int sign) {
  for (auto& r : p.rates) {
    auto it = std::find_if(f.rates.begin(), f.rates.end(), [&](auto& x) { return x.rate == r.rate; });
    if (it == f.rates.end()) {
      f.rates.push_back({r.rate, 0, 0});
      it = f.rates.end() - 1;
    }
    it->revenue = money::add(it->revenue, sign * r.revenue);
    it->vat = money::add(it->vat, sign * r.vat);
  }
  f.exempt = money::add(f.exempt, sign * p.exempt);
  f.rounding = money::add(f.rounding, sign * p.rounding);
}
}  // namespace

std::optional<VatPeriod> vatPeriod(int year, std::string_view which) {
  if (year < 2000 || year > 2999) return std::nullopt;
  static const struct {
    std::string_view name, from, to;
  } kinds[] = {{"Q1", "01-01", "03-31"}, {"Q2", "04-01", "06-30"}, {"Q3", "07-01", "09-30"}, {"Q4", "10-01", "12-31"},
               {"H1", "01-01", "06-30"}, {"H2", "07-01", "12-31"}, {"J", "01-01", "12-31"}};
  for (auto& k : kinds)
    if (k.name == which) {
      std::string y = std::to_string(year);
      return VatPeriod{y + "-" + std::string(k.from), y + "-" + std::string(k.to)};
    }
  return std::nullopt;
}

VatFigures vatFigures(const Data& d, const VatPeriod& p, VatBasis basis) {
  VatFigures f;
  std::set<const Invoice*> counted;
  for (auto& inv : d.invoices) {
    money::Totals t = money::invoiceTotals(d, inv);
    Parts whole = partsOf(t);
    if (basis == VatBasis::Agreed) {
      // the invoice in its period; its cancellation takes it back in the period of the cancellation
      if (inPeriod(inv.date, p)) {
        add(f, whole, 1);
        counted.insert(&inv);
      }
      if (!inv.cancelled.empty() && inPeriod(inv.cancelled, p)) {
        add(f, whole, -1);
        counted.insert(&inv);
      }
      continue;
    }
    // received: what came in, at most the invoice's total (reminder fees are no revenue)
    money::Rappen before = 0;
    for (auto& pay : inv.payments) {
      money::Rappen amount = money::rappen(pay.amount);
      money::Rappen counts = std::clamp<money::Rappen>(t.total - before, 0, amount);
      if (t.total < 0) counts = amount;
      before = money::add(before, amount);
      if (!inPeriod(pay.date, p) || counts == 0) continue;
      add(f, share(whole, counts, t.total), 1);
      counted.insert(&inv);
    }
  }
  std::sort(f.rates.begin(), f.rates.end(), [](auto& a, auto& b) { return a.rate < b.rate; });
  for (auto& r : f.rates) {
    f.total = money::add(f.total, r.revenue);
    f.vatDue = money::add(f.vatDue, r.vat);
  }
  f.total = money::add(money::add(f.total, f.exempt), f.rounding);
  for (auto* inv : counted) f.invoices.push_back(inv->id);
  std::sort(f.invoices.begin(), f.invoices.end(), [&](int64_t a, int64_t b) {
    return d.Invoice(a)->number < d.Invoice(b)->number;
  });
  return f;
}
}  // namespace billing
