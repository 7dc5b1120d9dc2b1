// The cloud service's HTTP side: the program's admin interface (authorised by the business
// secret), registration, health, the employees' mobile page with its interface, and the QR form
// behind the machines' stickers.
#pragma once
#include <memory>
#include <string>

#include "service/http_server.h"

namespace service {
class Storage;

struct ApiOptions {
  // The address of a reverse proxy whose X-Forwarded-For names the client (empty: none trusted).
  std::string trustedProxy;
  // Usage reports one address may send for one machine within an hour.
  int qrPerHour = 10;
  // Registrations from one address within an hour.
  int registrationsPerHour = 20;
  // Failed logins within a quarter of an hour from one address (over all logins, also unknown
  // ones), beyond which the address is held; wrong PINs on one business's logins, beyond which
  // only addresses that did not fail yet get through (see Storage::login).
  int pinFailuresPerAddress = 20;
  int pinFailuresPerBusiness = 50;
};

// The server's limits for these routes (the largest body is a photo).
HttpServer::Options serverOptions();

// The routes' state: keep it as long as the server serves.
[[nodiscard]] std::shared_ptr<void> installRoutes(HttpServer& svr, Storage& storage, const ApiOptions& options);
}  // namespace service
