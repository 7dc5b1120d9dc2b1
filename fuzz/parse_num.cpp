// Number input as users type it, the number texts the pages show, and the money arithmetic
// over whatever number comes of it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/format.h"
#include "store/money.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = fmtx::readNum(text);
  double v = fmtx::parseNum(text);
  // an unreadable text is never a number, a readable one is the number parseNum gives
  if (read ? *read != v : v != 0) std::abort();
  (void)fmtx::chf(v);
  (void)fmtx::num(v);
  std::string shown = fmtx::numInput(v);
  // what an input field shows reads back as the same number
  if (std::isfinite(v) && fmtx::parseNum(shown) != v) std::abort();
  (void)fmtx::wholeNumber(v);
  // as an amount and as a VAT rate: the totals always add up
  money::Rappen r = money::rappen(v);
  for (bool round5 : {false, true}) {
    auto t = money::totalsOf(r, money::Terms{v, "CHE-123.456.788", round5});
    if (t.net + t.vat + t.rounding() != t.total) std::abort();
    if (round5 && t.total % 5 != 0 && std::llabs(t.total) < 1'000'000'000'000'000'000) std::abort();
  }
  return 0;
}
