// The bank's payment file: read as camt or ZIP, then matched against invoices as the page does.
#include <cstdint>
#include <string_view>

#include "billing/camt.h"
#include "billing/payments.h"

namespace {
// Built on the first call and shared by later inputs, so the invoices stay the same from run to
// run.
const Data& invoices() {
  static const Data d = [] {
    Data d;
    d.settings["round5"] = "true";
    for (int64_t id : {11, 12, 13, 14, 15}) {
      Invoice inv;
      inv.id = id;
      inv.number = "2026-00" + std::to_string(id);
      inv.due_date = "2026-10-31";
      InvoiceItem it;
      // Ids 11 to 15 give amounts of 100 to 500, so no two invoices share one.
      it.amount = 100.0 * static_cast<double>(id - 10);
      inv.items = {it};
      d.invoices.push_back(inv);
    }
    return d;
  }();
  return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto credits = billing::readCamt(in);
  if (!credits) return 0;
  // Written as a negation so that a NaN amount traps too; ten characters is the length of a date
  // like 2026-10-31.
  for (auto& c : *credits)
    if (!(c.amount > 0) || c.date.size() > 10) __builtin_trap();
  (void)billing::matchPayments(invoices(), *credits);
  return 0;
}
