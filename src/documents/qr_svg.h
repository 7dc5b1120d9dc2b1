// A QR code as a one-line SVG drawing with a white quiet zone of four modules.
#pragma once
#include <string>
#include <vector>

#include "platform/error.h"

namespace documents {

Result<std::string> qrSVG(const std::string& text);
// The drawing of a given module matrix (rows of dark flags).
std::string svgOfModules(const std::vector<std::vector<bool>>& m);
}  // namespace documents
