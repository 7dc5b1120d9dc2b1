#include "billing/year_figures.h"

#include "billing/payments.h"

#include <algorithm>
#include <map>

#include "billing/vat_return.h"
#include "store/format.h"

namespace billing {
namespace {
// The month (0–11) of an ISO date in the year, or -1.
int monthIn(std::string_view date, int year) {
  if (date.size() < 7) return -1;
  int y = 0;
  for (char c : date.substr(0, 4)) {
    if (c < '0' || c > '9') return -1;
    y = y * 10 + (c - '0');
  }
  if (y != year) return -1;
  int m = (date[5] - '0') * 10 + (date[6] - '0');
  return m >= 1 && m <= 12 ? m - 1 : -1;
}
}  // namespace

std::array<money::Rappen, 12> monthlyRevenue(const Data& d, int year) {
  return money::bookOf(d)->year(std::to_string(year)).months;
}

OpenByAge openByAge(const Data& d, std::string_view today, int year) {
  OpenByAge out;
  auto book = money::bookOf(d);
  for (auto& inv : d.invoices) {
    if (year != 0 && monthIn(inv.date, year) < 0) continue;
    money::Rappen rest = book->of(inv).open;
    if (rest <= 0) continue;
    // days past the last deadline it was given (the due date, or the last reminder's), as
    // every list means overdue
    int late = 0;
    if (auto days = fmtx::daysBetween(dueDateOf(inv), today)) late = *days;
    int bucket = late <= 0 ? 0 : late <= 30 ? 1 : late <= 60 ? 2 : 3;
    out.amount[bucket] = money::add(out.amount[bucket], rest);
    ++out.count[bucket];
  }
  return out;
}

std::vector<MachineRevenue> revenueByMachine(const Data& d, int year) {
  std::map<int64_t, money::Rappen> sums;
  for (auto& inv : d.invoices) {
    int sign = 0;
    if (monthIn(inv.date, year) >= 0) ++sign;
    if (!inv.cancelled.empty() && monthIn(inv.cancelled, year) >= 0) --sign;
    if (sign == 0) continue;
    for (auto& it : inv.items) {
      int64_t id = d.Machine(it.machine_id) ? it.machine_id : 0;
      sums[id] = money::add(sums[id], sign * money::rappen(it.amount));
    }
  }
  std::vector<MachineRevenue> out;
  for (auto& [id, sum] : sums) {
    if (sum == 0) continue;
    const Machine* m = d.Machine(id);
    out.push_back({id, m ? m->name : "ohne Maschine (Arbeit, Weiteres)", sum});
  }
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) {
    if ((a.machine_id == 0) != (b.machine_id == 0)) return b.machine_id == 0;
    return a.revenue > b.revenue;
  });
  return out;
}
}  // namespace billing
