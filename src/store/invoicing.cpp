#include "store/invoicing.h"

#include <charconv>

#include "store/format.h"

bool isHourUnit(std::string unit) {
  if (!unit.empty() && unit.back() == '.') unit.pop_back();
  unit = fmtx::lowerText(fmtx::trimText(unit));
  return unit.empty() || unit == "h" || unit == "std" || unit == "stunde" || unit == "stunden";
}

bool readWholeNumber(std::string_view s, long long& out) {
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

int paymentDays(const Data& d) {
  long long n = 0;
  if (!readWholeNumber(d.Setting("payment_days"), n) || n <= 0 || n > 100000) return 30;
  return static_cast<int>(n);
}

std::string positionLabel(const Data& d, const Position& p, bool withNote, std::string_view labour) {
  std::string label = p.text;
  if (label.empty() && p.kind == "machine")
    if (auto* m = d.Machine(p.machine_id)) label = m->name;
  if (label.empty() && p.kind == "labor") label = labour;
  if (withNote && !p.note.empty()) label += " – " + p.note;
  return label;
}
