// Inside the platform layer only: helpers the system-specific secret code shares.
#pragma once
#include <string>
#include <string_view>

namespace secret::detail {
std::string base64Encode(std::string_view in);
}  // namespace secret::detail
