// The data-file reader and writer: any bytes read, and what reads is written again.
#include <cstdint>
#include <string_view>

#include "store/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = decodeData(std::string_view(reinterpret_cast<const char*>(data), size));
  if (d) (void)encodeData(*d);
  return 0;
}
