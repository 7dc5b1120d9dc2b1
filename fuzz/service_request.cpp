// What reaches the cloud service's HTTP server: a request read as the server reads it (head,
// the service's rules on it, the body), its path taken apart for the routes, and a form body.
#include <cstdint>
#include <string>

#include "service/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  service::Request req;
  if (service::parseRequest(in, 4096, 100, req) == 0) {
    (void)req.header("Content-Length");
    (void)req.param("datum");
    std::multimap<std::string, std::string> fields;
    (void)service::parseFormFields(req.body, fields, 20);
  }
  return 0;
}
