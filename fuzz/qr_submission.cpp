// QR usage reports as a server sends them: parsed like an answer, then normalised.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "reports/qr_reports.h"
#include "store/json_in.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!jsonin::nestedAtMost(in)) return 0;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return 0;
  if (j.is_array())
    for (auto& o : j)
      if (o.is_object()) (void)reports::submissionOf(o);
  if (j.is_object()) (void)reports::submissionOf(j);
  return 0;
}
