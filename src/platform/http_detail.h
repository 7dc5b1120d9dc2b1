// Inside the platform layer only: helpers the system-specific HTTP clients share.
#pragma once
#include <optional>
#include <string>

namespace http::detail {
// 127.0.0.0/8 written as four decimal parts, "localhost" or "[::1]" (the host as a URL parser
// hands it out).
bool loopbackHost(const std::string& host);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets
  int port = 0;        // the scheme's own when none is given
  std::string target;  // path and query, at least "/"
};
// An http or https address split into its parts; none for anything else or a malformed one.
std::optional<UrlParts> splitUrl(const std::string& url);
}  // namespace http::detail
