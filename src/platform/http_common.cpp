// The parts of the HTTP client that are the same on every system.
#include "platform/http_detail.h"

#include <cctype>

namespace http::detail {
bool loopbackHost(const std::string& h) {
  if (h == "localhost" || h == "[::1]") return true;
  if (!h.starts_with("127.")) return false;
  // four decimal parts, the first 127
  int parts = 0, value = -1;
  bool digits = true;
  // The added "." closes the last part, so the fourth number passes the same check as the others.
  // A value of -1 means no digit was seen, which refuses "127..0.1"; "127.1" fails at the end with
  // two parts.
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

std::optional<UrlParts> splitUrl(const std::string& url) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto sep = url.find("://");
  if (sep == std::string::npos) return std::nullopt;
  UrlParts u;
  u.scheme = lower(url.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  size_t start = sep + 3, end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  u.target = end == std::string::npos ? "/" : url.substr(end);
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.erase(hash);
  if (u.target.empty() || u.target[0] != '/') u.target = "/" + u.target;
  // User data goes before the port is looked for, or the colon in "user:pw@host" would be taken
  // for the port's. Cutting at the last '@' makes the host what really follows it.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    // The brackets stay on the host, the form in which loopbackHost() knows "[::1]".
    u.host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  u.host = lower(u.host);
  if (u.host.empty() || u.host.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
  u.port = u.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    // At most five digits keep std::stoi from throwing: 99999 still fits an int and is then
    // refused by the range. "host:" with nothing after the colon keeps the scheme's port.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    u.port = std::stoi(port);
    if (u.port < 1 || u.port > 65535) return std::nullopt;
  }
  return u;
}
}  // namespace http::detail
