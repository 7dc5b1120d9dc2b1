// Inside the platform layer only: helpers the system-specific HTTP clients share.
#pragma once
#include <string>

namespace http::detail {
// 127.0.0.0/8 written as four decimal parts, "localhost" or "[::1]" (the host as a URL parser
// hands it out).
bool loopbackHost(const std::string& host);
}  // namespace http::detail
