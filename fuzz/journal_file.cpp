// The journal of the books as the start and the journal page read it: the chain checked, the
// entries listed.
#include <cstdint>
#include <string_view>

#include "store/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto check = journal::verify(in, "");
  auto all = journal::entries(in);
  // an intact chain is every line an entry, numbered from 1 on
  if (check.intact) {
    if (check.count != all.size()) __builtin_trap();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].seq != static_cast<int64_t>(i + 1)) __builtin_trap();
  }
  // a line that reads is written back as the same entry
  for (auto& e : all) {
    journal::Entry copy = e;
    auto again = journal::readLine(journal::lineOf(copy));
    if (!again || again->hash != e.hash) __builtin_trap();
  }
  return 0;
}
