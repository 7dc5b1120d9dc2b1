/*
 * Judges by its headers where a request comes from and which host it was sent to. sameOrigin takes
 * the host out of Origin or Referer with urlHost and compares it with Host, while the other checks
 * read a single value.
 */
#include "http/guards.h"

#include <cctype>

bool urlHost(std::string_view url, std::string& host) {
  host.clear();
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return false;
  std::string_view rest = url;
  auto colon = url.find(':');
  auto delim = url.find_first_of("/?#");
  // A colon behind the first "/", "?" or "#" is no scheme mark: in "/a:b" it stands at 2, the
  // slash at 0.
  if (colon != std::string_view::npos && (delim == std::string_view::npos || colon < delim)) {
    // a scheme starts with a letter and holds only letters, digits, + - .
    std::string_view scheme = url.substr(0, colon);
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    rest = url.substr(colon + 1);
  }
  if (!rest.starts_with("//")) return true;  // no authority: the host is empty
  rest.remove_prefix(2);
  std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
  // User information ends at the last "@": "a@b@host:1" leaves "host:1".
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  std::string_view port;
  if (!auth.empty() && auth[0] == '[') {
    // An IPv6 address has colons of its own, so the port is looked for only behind the bracket:
    // "[::1]:80" gives "80".
    auto close = auth.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < auth.size()) {
      if (auth[close + 1] != ':') return false;
      port = auth.substr(close + 2);
    }
  } else if (auto c = auth.rfind(':'); c != std::string_view::npos) {
    port = auth.substr(c + 1);
  }
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  host = std::string(auth);
  return true;
}

bool sameOrigin(const Request& r) {
  std::string v = r.header("Origin");
  if (v.empty()) v = r.header("Referer");
  if (v.empty()) return false;
  std::string host;
  if (!urlHost(v, host)) return false;
  // The port counts too, as urlHost leaves it in. An Origin of "null" yields an empty host and so
  // differs from any Host that is present.
  return host == r.header("Host");
}

bool fromOtherSite(const Request& r) {
  std::string site = r.header("Sec-Fetch-Site");
  return site == "cross-site" || site == "same-site";
}

bool loopbackHost(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay in the name, as the comparison below expects "[::1]".
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else if (auto c = host.find(':'); c != std::string_view::npos) {
    name = host.substr(0, c);
  }
  return name == "127.0.0.1" || equalsIgnoreCase(name, "localhost") || name == "[::1]";
}
