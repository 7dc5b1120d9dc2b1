// Swiss number input and the number texts the pages show.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  double v = fmtx::parseNum(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)fmtx::chf(v);
  (void)fmtx::num(v);
  std::string shown = fmtx::numInput(v);
  // what an input field shows reads back as the same number
  if (std::isfinite(v) && fmtx::parseNum(shown) != v) std::abort();
  (void)fmtx::wholeNumber(v);
  return 0;
}
