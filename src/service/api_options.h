// The service's settings for its routes: the proxy it trusts and the limits against abuse.
#pragma once
#include <string>

namespace service {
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
}  // namespace service
