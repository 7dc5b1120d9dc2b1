// One small HTTP(S) client: a total time limit per exchange and a limit on the answer's size.
#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace http {
struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};
  size_t maxBytes = 16u << 20;
  // Redirects followed, each only to https; 0 follows none.
  int maxRedirects = 0;
};

struct ClientResponse {
  long status = 0;
  std::string body;
  std::string contentType;
};

// Transport errors, time-outs and answers above the size limit are errors; any HTTP status is not.
Result<ClientResponse> exchange(const ClientRequest& req);

// True for an https address, or an http address whose host (as parsed, not as text) is this
// computer: 127.0.0.0/8, localhost or [::1].
bool secureOrLoopback(const std::string& url);
}  // namespace http
