#include "store/invoicing.h"

#include <charconv>
#include <cstdio>

#include "platform/clock.h"

namespace {
// A whole decimal number (optional sign, digits only) or nothing.
bool readInt(std::string_view s, long long& out) {
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}
}  // namespace

std::string nextInvoiceNumber(const Data& d, std::string_view date) {
  std::string year = date.size() >= 4 ? std::string(date.substr(0, 4)) : clk::localDate(clk::now()).substr(0, 4);
  std::string prefix = d.Setting("invoice_prefix") + year + "-";
  long long greatest = 0;
  for (auto& inv : d.invoices) {
    if (!inv.number.starts_with(prefix)) continue;
    long long n = 0;
    if (readInt(std::string_view(inv.number).substr(prefix.size()), n) && n > greatest) greatest = n;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld", greatest + 1);
  return prefix + buf;
}

int paymentDays(const Data& d) {
  long long n = 0;
  if (!readInt(d.Setting("payment_days"), n) || n <= 0 || n > 100000) return 30;
  return static_cast<int>(n);
}

std::string positionLabel(const Data& d, const Position& p, bool withNote) {
  std::string label = p.text;
  if (label.empty() && p.kind == "machine")
    if (auto* m = d.Machine(p.machine_id)) label = m->name;
  if (label.empty() && p.kind == "labor") label = "Mannstunden";
  if (withNote && !p.note.empty()) label += " – " + p.note;
  return label;
}
