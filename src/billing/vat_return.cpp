#include "billing/vat_return.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "store/format.h"
#include "store/json_out.h"

namespace billing {
bool inPeriod(std::string_view date, const VatPeriod& p) {
  if (date.size() < 10) return false;
  date = date.substr(0, 10);
  return date >= p.from && date <= p.to;
}

money::Rappen VatShare::revenue() const {
  money::Rappen sum = money::add(exempt, rounding);
  for (auto& r : rates) sum = money::add(sum, r.revenue);
  return sum;
}

money::Rappen VatShare::vat() const {
  money::Rappen sum = 0;
  for (auto& r : rates) sum = money::add(sum, r.vat);
  return sum;
}

VatShare invoiceShare(const Invoice& inv, const money::Totals& t) {
  VatShare out;
  for (auto& p : t.parts) {
    bool reduced = std::any_of(inv.items.begin(), inv.items.end(), [&](auto& it) {
      return !it.vat.empty() && it.vat_rate == p.rate && money::vatClass(it.vat) == money::kVatReduced;
    });
    out.rates.push_back({p.rate, reduced, p.base, p.vat});
  }
  // without VAT the whole net is revenue without VAT
  out.exempt = t.withVat ? t.exempt : t.net;
  out.rounding = t.rounding();
  return out;
}

namespace {
VatShare negated(VatShare s) {
  for (auto& r : s.rates) {
    r.revenue = -r.revenue;
    r.vat = -r.vat;
  }
  s.exempt = -s.exempt;
  s.rounding = -s.rounding;
  return s;
}

// The share scaled to `amount` of the invoice's `total`, each part to the Rappen; what the
// rounding leaves over goes to the largest part, so that the parts add up to the amount.
VatShare scaled(const VatShare& whole, money::Rappen amount, money::Rappen total) {
  if (total == amount) return whole;
  VatShare out = whole;
  auto scale = [&](money::Rappen v) { return money::scaled(v, amount, total); };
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
  money::Rappen sum = 0;
  for (auto* v : all) sum += *v;
  if (sum != amount) {
    auto largest = std::max_element(all.begin(), all.end(), [](auto* a, auto* b) { return std::llabs(*a) < std::llabs(*b); });
    **largest += amount - sum;
  }
  return out;
}

void add(VatShare& f, const VatShare& p) {
  for (auto& r : p.rates) {
    auto it = std::find_if(f.rates.begin(), f.rates.end(), [&](auto& x) { return x.rate == r.rate; });
    if (it == f.rates.end()) {
      f.rates.push_back({r.rate, r.reduced, 0, 0});
      it = f.rates.end() - 1;
    }
    it->revenue = money::add(it->revenue, r.revenue);
    it->vat = money::add(it->vat, r.vat);
  }
  f.exempt = money::add(f.exempt, p.exempt);
  f.rounding = money::add(f.rounding, p.rounding);
}
}  // namespace

money::Rappen paymentTowardsTotal(money::Rappen total, money::Rappen before, money::Rappen amount) {
  if (total < 0 || amount < 0) return amount;
  return std::clamp<money::Rappen>(total - before, 0, amount);
}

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
  for (auto& inv : d.invoices) {
    money::Totals t = money::invoiceTotals(d, inv);
    VatShare whole = invoiceShare(inv, t);
    if (basis == VatBasis::Agreed) {
      // the invoice in its period; its cancellation takes it back in the period of the cancellation
      // a credit note is a reduction where it is issued; a cancellation one where it happens,
      // unless the invoice was issued in the same period (then the two cancel out)
      if (inPeriod(inv.date, p))
        f.lines.push_back({inv.id, VatLine::Kind::Issued, inv.date.substr(0, 10), whole, t.total < 0});
      if (!inv.cancelled.empty() && inPeriod(inv.cancelled, p))
        f.lines.push_back({inv.id, VatLine::Kind::Cancelled, inv.cancelled.substr(0, 10), negated(whole),
                           !inPeriod(inv.date, p) && t.total > 0});
      continue;
    }
    // received: what came in, at most the invoice's total (reminder fees are no revenue)
    money::Rappen before = 0;
    for (auto& pay : inv.payments) {
      money::Rappen amount = money::rappen(pay.amount);
      money::Rappen counts = paymentTowardsTotal(t.total, before, amount);
      before = money::add(before, amount);
      if (!inPeriod(pay.date, p) || counts == 0) continue;
      f.lines.push_back({inv.id, VatLine::Kind::Payment, pay.date.substr(0, 10), scaled(whole, counts, t.total), counts < 0});
    }
  }
  auto number = [&](int64_t id) -> const std::string& { return d.Invoice(id)->number; };
  std::stable_sort(f.lines.begin(), f.lines.end(), [&](auto& a, auto& b) {
    return a.date != b.date ? a.date < b.date : number(a.invoice) < number(b.invoice);
  });
  std::set<int64_t> counted;
  for (auto& l : f.lines) {
    add(f, l.share);
    if (l.reduction) add(f.reductions, negated(l.share));
    counted.insert(l.invoice);
  }
  std::sort(f.rates.begin(), f.rates.end(), [](auto& a, auto& b) { return a.rate < b.rate; });
  f.total = f.revenue();
  f.vatDue = f.vat();
  f.invoices.assign(counted.begin(), counted.end());
  std::sort(f.invoices.begin(), f.invoices.end(), [&](int64_t a, int64_t b) { return number(a) < number(b); });
  return f;
}

VatForm vatForm(const VatFigures& f) {
  VatForm out;
  out.rates = f.rates;
  out.exempt = f.exempt;
  money::Rappen reduced = 0, gross = 0;
  for (auto& r : f.reductions.rates) reduced = money::add(reduced, r.revenue);
  for (auto& r : f.rates) gross = money::add(gross, r.revenue);
  gross = money::add(gross, reduced);
  if (f.rounding >= 0) {
    out.rounding = f.rounding;
  } else if (!out.rates.empty()) {
    // less asked for than taxed: a reduction of the consideration at the rate with most turnover
    auto most = std::max_element(out.rates.begin(), out.rates.end(), [](auto& a, auto& b) { return a.revenue < b.revenue; });
    most->revenue = money::add(most->revenue, f.rounding);
    reduced = money::add(reduced, -f.rounding);
  } else {
    out.exempt = money::add(out.exempt, f.rounding);
  }
  out.reductions = reduced;
  out.consideration = money::add(money::add(gross, out.exempt), out.rounding);
  for (auto& r : out.rates) r.vat = money::taxOn(r.revenue, r.rate);
  return out;
}

money::Rappen VatForm::taxable() const { return consideration - exempt - reductions - rounding; }

money::Rappen VatForm::tax() const {
  money::Rappen sum = 0;
  for (auto& r : rates) sum = money::add(sum, r.vat);
  return sum;
}

money::Rappen InputTax::total() const { return material + investments + subsequent - corrections - reductions; }

namespace {
std::string inputTaxKey(int year, std::string_view period) {
  return "input_tax_" + std::to_string(year) + "_" + std::string(period);
}
constexpr const char* kInputLines[] = {"400", "405", "410", "415", "420"};
money::Rappen InputTax::*const kInputMembers[] = {&InputTax::material, &InputTax::investments, &InputTax::subsequent,
                                                  &InputTax::corrections, &InputTax::reductions};
}  // namespace

InputTax inputTax(const Data& d, int year, std::string_view period) {
  InputTax t;
  auto it = d.settings.find(inputTaxKey(year, period));
  if (it == d.settings.end()) return t;
  // {"400":"123.45",…}: each line's amount as text
  auto j = nlohmann::json::parse(it->second, nullptr, false);
  if (!j.is_object()) return t;
  for (size_t i = 0; i < 5; ++i)
    if (auto v = j.find(kInputLines[i]); v != j.end() && v->is_string())
      if (auto n = fmtx::readNum(v->get<std::string>())) t.*kInputMembers[i] = money::rappen(*n);
  return t;
}

Status setInputTax(Data& d, int year, std::string_view period, const InputTax& t) {
  if (!vatPeriod(year, period)) return fail("Diese Abrechnungsperiode gibt es nicht.");
  nlohmann::json j = nlohmann::json::object();
  for (size_t i = 0; i < 5; ++i) {
    money::Rappen v = t.*kInputMembers[i];
    if (v < 0) return fail(std::string("Ziffer ") + kInputLines[i] + ": bitte keinen negativen Betrag eintragen.");
    if (!inputInRange(money::chf(v))) return fail(outOfRangeText(std::string("Ziffer ") + kInputLines[i]));
    j[kInputLines[i]] = money::plain(v);
  }
  d.settings[inputTaxKey(year, period)] = j.dump();
  return {};
}

VatMethod vatMethod(const Data& d) {
  VatMethod m;
  m.netRates = d.Setting("vat_method") == "saldo";
  for (int i = 0; i < 2; ++i) {
    std::string n = std::to_string(i + 1);
    m.rates[i].rate = fmtx::readNum(d.Setting("vat_net_rate_" + n)).value_or(0);
    m.rates[i].activity = d.Setting("vat_net_activity_" + n);
  }
  m.normalAt = d.Setting("vat_net_normal") == "2" ? 2 : 1;
  m.reducedAt = d.Setting("vat_net_reduced") == "2" ? 2 : 1;
  return m;
}

Status setVatMethod(Data& d, const VatMethod& m) {
  for (int i = 0; i < 2; ++i) {
    double r = m.rates[i].rate;
    std::string what = i == 0 ? "Der erste Saldosteuersatz" : "Der zweite Saldosteuersatz";
    if (!std::isfinite(r) || r < 0 || r > 25) return fail(what + " muss zwischen 0 und 25 % liegen.");
    if (std::abs(r * 100 - std::round(r * 100)) > 1e-6) return fail(what + " hat höchstens zwei Stellen nach dem Punkt (zum Beispiel 0.6 oder 4.3).");
    const std::string& a = m.rates[i].activity;
    if (a.size() > 5 || !std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return fail("Der Tätigkeitscode zum " + std::string(i == 0 ? "ersten" : "zweiten") +
                  " Saldosteuersatz besteht aus bis zu 5 Ziffern, wie ihn das ePortal der ESTV zeigt.");
  }
  if (m.normalAt < 1 || m.normalAt > 2 || m.reducedAt < 1 || m.reducedAt > 2) return fail("Nur der erste oder der zweite Saldosteuersatz ist möglich.");
  if (m.netRates) {
    if (m.rates[0].rate <= 0) return fail("Für die Saldosteuersatzmethode bitte den bewilligten Saldosteuersatz eintragen.");
    if ((m.normalAt == 2 || m.reducedAt == 2) && m.rates[1].rate <= 0)
      return fail("Eine MWST-Klasse zählt zum zweiten Saldosteuersatz, aber dieser ist nicht eingetragen.");
  }
  d.settings["vat_method"] = jsonout::quoted(m.netRates ? "saldo" : "effektiv");
  for (int i = 0; i < 2; ++i) {
    std::string n = std::to_string(i + 1);
    d.settings["vat_net_rate_" + n] = jsonout::esNumber(m.rates[i].rate);
    d.settings["vat_net_activity_" + n] = jsonout::quoted(m.rates[i].activity);
  }
  d.settings["vat_net_normal"] = jsonout::quoted(std::to_string(m.normalAt));
  d.settings["vat_net_reduced"] = jsonout::quoted(std::to_string(m.reducedAt));
  return {};
}

std::vector<NetRateFigure> netRateFigures(const VatShare& s, const VatMethod& m, bool all) {
  std::vector<NetRateFigure> out;
  for (int slot = 1; slot <= 2; ++slot) {
    NetRateFigure f{slot, m.rates[slot - 1], 0, 0};
    bool used = false;
    for (auto& r : s.rates)
      if ((r.reduced ? m.reducedAt : m.normalAt) == slot) {
        f.turnover = money::add(f.turnover, money::add(r.revenue, r.vat));
        used = true;
      }
    f.tax = money::taxOn(f.turnover, f.rate.rate);
    bool granted = slot == 1 || f.rate.rate > 0;
    if (granted && (used || all)) out.push_back(f);
  }
  return out;
}

money::Rappen taxDue(const VatFigures& f, const VatMethod& m) {
  if (!m.netRates) return f.vatDue;
  money::Rappen sum = 0;
  for (auto& n : netRateFigures(f, m)) sum = money::add(sum, n.tax);
  return sum;
}
}  // namespace billing
