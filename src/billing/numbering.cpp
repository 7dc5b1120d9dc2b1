#include "billing/numbering.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "store/invoicing.h"

namespace billing {
namespace {
// The greatest number of a series: the rest after the prefix read as a whole number.
long long greatestInSeries(const std::vector<std::string_view>& numbers, const std::string& prefix) {
  long long greatest = 0;
  for (auto number : numbers) {
    if (!number.starts_with(prefix)) continue;
    long long n = 0;
    if (readWholeNumber(number.substr(prefix.size()), n) && n > greatest) greatest = n;
  }
  return greatest;
}

std::string padded(const std::string& prefix, long long n, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", digits, n);
  return prefix + buf;
}
}  // namespace

std::string nextInvoiceNumber(const Data& d, std::string_view date) {
  std::string year = date.size() >= 4 ? std::string(date.substr(0, 4)) : clk::localDate(clk::now()).substr(0, 4);
  std::string prefix = d.Setting("invoice_prefix") + year + "-";
  std::vector<std::string_view> numbers;
  for (auto& inv : d.invoices) numbers.push_back(inv.number);
  return padded(prefix, greatestInSeries(numbers, prefix) + 1, 4);
}

std::string nextOfferNumber(const Data& d, std::string_view date) {
  long long year = 0;
  if (date.size() > 3) {
    if (!readWholeNumber(date.substr(0, 4), year)) year = 0;
  } else {
    readWholeNumber(clk::localDate(clk::now()).substr(0, 4), year);
  }
  std::string prefix = "O-" + std::to_string(year) + "-";
  std::vector<std::string_view> numbers;
  for (auto& o : d.offers) numbers.push_back(o.number);
  return padded(prefix, greatestInSeries(numbers, prefix) + 1, 3);
}

int64_t highestPositionId(const Data& d, int64_t rentalId) {
  int64_t highest = 0;
  if (auto* r = d.Rental(rentalId))
    for (auto& p : r->positions) highest = std::max(highest, p.id);
  for (auto& inv : d.invoices)
    for (auto& it : inv.items)
      if (it.rental_id == rentalId) highest = std::max(highest, it.position_id);
  return highest;
}
}  // namespace billing
