// The data-file reader and writer: any bytes read, and what reads is written again, the same
// whether written whole or in pieces. The quick checker never accepts what the reader refuses.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/json_in.h"
#include "store/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    auto s = jsonin::Structure::check(text);
    if (s && (*s)->indexed() && !nlohmann::json::accept(text)) std::abort();
  }
  auto d = decodeData(text);
  if (!d) return 0;
  auto whole = encodeData(*d);
  std::string pieces;
  auto spans = encodeDataReusing(*d, {}, 0, 1, [&](std::string_view p) {
    pieces += p;
    return Status{};
  });
  if (whole.has_value() != spans.has_value()) std::abort();
  if (whole && *whole != pieces) std::abort();
  return 0;
}
