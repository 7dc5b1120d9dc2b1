/*
 * Asks /api/ping on the local port and takes no answer, broken JSON or a foreign reply as not
 * running.
 */
#include "app/single_instance.h"

#include <nlohmann/json.hpp>
#include <string>

#include "platform/http_client.h"

namespace app {

bool alreadyRunning(int port) {
  http::ClientRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/ping";
  req.timeout = std::chrono::milliseconds(800);
  req.maxBytes = 64 * 1024;
  auto resp = http::exchange(req);
  if (!resp) return false;
  auto j = nlohmann::json::parse(resp->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  // With each value known to be text, get<std::string> below cannot throw.
  for (auto& [k, v] : j.items())
    if (!v.is_string()) return false;
  auto it = j.find("app");
  return it != j.end() && it->get<std::string>() == "Tarvolin 3";
}
}  // namespace app
