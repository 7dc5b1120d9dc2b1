// What reaches the cloud service's HTTP server: a request head, a form body, a path matched
// against a route's pattern.
#include <cstdint>
#include <regex>
#include <string>

#include "service/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  auto end = in.find("\r\n\r\n");
  std::string head = in.substr(0, end);
  service::Request req;
  if (service::parseRequestHead(head, 100, req) == 0) {
    static const std::regex route(R"(/app/rapporte/([^/]+)/dateien/([^/]+))");
    (void)std::regex_match(req.path, req.matches, route);
    (void)req.header("Content-Length");
    (void)req.param("datum");
  }
  if (end != std::string::npos) service::parseFormFields(std::string_view(in).substr(end + 4), req.params);
  return 0;
}
