// The parts of the file helpers that are the same on every system.
#include <cstring>

#include "platform/files.h"

namespace fsx {

std::string sysError(std::string_view op, const fs::path& p, int err) {
  return std::string(op) + " " + u8text(p) + ": " + std::strerror(err);
}

fs::path u8path(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string u8text(const fs::path& p) {
  auto s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}
}  // namespace fsx
