// The parts of the HTTP client that are the same on every system.
#include "platform/http_detail.h"

namespace http::detail {
bool loopbackHost(const std::string& h) {
  if (h == "localhost" || h == "[::1]") return true;
  if (!h.starts_with("127.")) return false;
  // four decimal parts, the first 127
  int parts = 0, value = -1;
  bool digits = true;
  for (char ch : h + ".") {
    if (ch == '.') {
      digits = digits && value >= 0 && value <= 255;
      ++parts;
      value = -1;
    } else if (ch >= '0' && ch <= '9') {
      value = (value < 0 ? 0 : value * 10) + (ch - '0');
      if (value > 255) digits = false;
    } else {
      digits = false;
    }
  }
  return digits && parts == 4;
}
}  // namespace http::detail
