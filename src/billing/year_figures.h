// The year at a glance, in figures the charts draw: revenue per month (this year beside last
// year), what is open by how long it is overdue, revenue per machine. Revenue is counted as the
// VAT return counts it by invoice date: without VAT, a cancellation taking it back in its month.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/model.h"
#include "store/money.h"

namespace billing {
// Revenue without VAT per month of the year (January first): the items' net, as every figure
// "ohne MWST" counts it (the 5-Rappen rounding is not in it).
std::array<money::Rappen, 12> monthlyRevenue(const Data& d, int year);

// What invoices still ask for, by days past their due date: not yet due, 1–30, 31–60, over 60.
struct OpenByAge {
  std::array<money::Rappen, 4> amount{};
  std::array<int64_t, 4> count{};
};
// Over the invoices of `year` (0: all), on `today`.
OpenByAge openByAge(const Data& d, std::string_view today, int year = 0);

struct MachineRevenue {
  int64_t machine_id = 0;  // 0: items without a machine (labour, other work)
  std::string name;
  money::Rappen revenue = 0;
};
// The invoice items' net per machine in the year, largest first (items without a machine last).
std::vector<MachineRevenue> revenueByMachine(const Data& d, int year);
}  // namespace billing
