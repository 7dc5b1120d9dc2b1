// Report files as a server or the predecessor stored them, and the names they are stored under.
#include <cstdint>
#include <string_view>

#include "reports/rapport_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)reports::decodeServerFile(in);
  (void)reports::isImage(in);
  std::string name = reports::storedFileName(in);
  // a stored name never leaves its folder
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) __builtin_trap();
  (void)reports::storedRapportFile("/daten", in, in);
  return 0;
}
