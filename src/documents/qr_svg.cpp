#include "documents/qr_svg.h"

#include <vector>

#include "documents/qrbill_draw.h"

namespace documents {

std::string svgOfModules(const std::vector<std::vector<bool>>& m) {
  size_t n = m.size();
  std::string N = std::to_string(n + 8);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-4 -4 " + N + " " + N +
                    "\" shape-rendering=\"crispEdges\"><rect x=\"-4\" y=\"-4\" width=\"" + N + "\" height=\"" + N +
                    "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (size_t y = 0; y < n; ++y)
    for (size_t x = 0; x < n;) {
      if (!m[y][x]) {
        ++x;
        continue;
      }
      size_t k = 0;
      while (x + k < n && m[y][x + k]) ++k;
      out += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(k) + "v1h-" + std::to_string(k) +
             "z";
      x += k;
    }
  return out + "\"/></svg>";
}

Result<std::string> qrSVG(const std::string& text) {
  auto m = qrModules(text);
  if (!m) return std::unexpected(m.error());
  return svgOfModules(*m);
}
}  // namespace documents
