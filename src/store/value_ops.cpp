/*
 * Computes amounts and totals, using a process-wide table of minimum rents that Amount looks up by
 * machine id. The table is a copy, so a changed minimum rent takes effect only after
 * refreshMinRent has run on the new data. Rentals and offers are computed afresh from their
 * positions on each call, while an invoice adds up amounts stored in its items and does not depend
 * on the table.
 */
#include "store/value_ops.h"

#include <cmath>

#include "store/format.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {
using MinTable = std::unordered_map<int64_t, double>;

// Guards the pointer only; the map behind it is not changed once it is swapped in.
std::shared_mutex tableMu;
std::shared_ptr<const MinTable> table = std::make_shared<const MinTable>();

double minRentOf(int64_t machineId) {
  std::shared_lock lk(tableMu);
  auto it = table->find(machineId);
  return it == table->end() ? 0 : it->second;
}

// Quantity × rate first, then cent rounding.
double plainAmount(const Position& p) { return fmtx::roundCents(p.quantity * p.rate); }

template <class Rec>
double positionsTotal(const Rec& r) {
  double sum = 0;
  for (auto& p : r.positions) sum += Amount(p);
  return fmtx::roundCents(sum);
}
}  // namespace

void refreshMinRent(const Data& d) {
  auto fresh = std::make_shared<MinTable>();
  for (auto& m : d.machines)
    if (m.min_rent > 0) (*fresh)[m.id] = m.min_rent;
  std::unique_lock lk(tableMu);
  table = std::move(fresh);
}

void clearMinRent() {
  std::unique_lock lk(tableMu);
  table = std::make_shared<const MinTable>();
}

bool inputInRange(double v) { return std::isfinite(v) && std::fabs(v) <= kInputLimit; }

std::string outOfRangeText(std::string_view what) {
  return std::string(what) + " muss zwischen -1'000'000'000 und 1'000'000'000 liegen.";
}

double Amount(const Position& p) {
  double plain = plainAmount(p);
  // With a minimum of 100, 2 × 30 gives 100 instead of 60, while a quantity of -1 at rate 30 stays
  // -30.
  if (p.kind == "machine" && p.machine_id != 0 && p.quantity > 0) {
    double min = minRentOf(p.machine_id);
    if (min > 0 && plain < min) return min;
  }
  return plain;
}

bool MinApplied(const Position& p) { return Amount(p) != plainAmount(p); }

double Total(const Rental& r) { return positionsTotal(r); }
double Total(const Offer& o) { return positionsTotal(o); }

double Total(const Invoice& inv) {
  double sum = 0;
  for (auto& it : inv.items) sum += it.amount;
  return sum;
}

std::string FirstDate(const Rental& r) {
  std::string first;
  for (auto& p : r.positions)
    if (!p.date.empty() && (first.empty() || p.date < first)) first = p.date;
  return first;
}

std::string LastDate(const Rental& r) {
  std::string last;
  // An empty date is never greater than `last`, so it needs no check of its own, unlike in
  // FirstDate.
  for (auto& p : r.positions)
    if (p.date > last) last = p.date;
  return last;
}
