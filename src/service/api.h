// The cloud service's HTTP side: the program's admin interface (authorised by the business
// secret), registration, health, the employees' mobile page with its interface, and the QR form
// behind the machines' stickers.
#pragma once
#include <memory>
#include <string>

#include "service/api_options.h"
#include "service/http_server.h"

namespace service {
class Storage;

// The server's limits for these routes (the largest body is a photo).
HttpServer::Options serverOptions();

// The routes' state: keep it as long as the server serves.
[[nodiscard]] std::shared_ptr<void> installRoutes(HttpServer& svr, Storage& storage, const ApiOptions& options);
}  // namespace service
