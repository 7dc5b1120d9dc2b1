/*
 * Builds the outermost request handler, which sets the security headers, checks the Host header
 * and then picks the answer by path.
 */
#include "web/routes.h"

#include "store/json_out.h"
#include "store/model.h"
#include "web/app.h"
#include "web/guards.h"

void apiPing(const Request&, Response& w) {
  std::string body = "{\"app\":\"Tarvolin 3\",\"version\":";
  jsonout::appendQuoted(body, kAppVersion);
  body += "}";
  w.status = 200;
  w.setHeader("Content-Type", "application/json");
  w.body = std::move(body);
}

void quit(App& app, const Request& r, Response& w) {
  // A request without a matching origin must not stop the program; the program test gets 403 when
  // it sends no Origin header.
  if (!sameOrigin(r)) {
    w.text(403, "nicht erlaubt");
    return;
  }
  w.html(200,
         "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Beendet</title></head>"
         "<body><h1>Tarvolin ist beendet</h1>"
         "<p>Du kannst dieses Fenster schliessen. Zum Starten wieder auf «Tarvolin 3» doppelklicken.</p>"
         "</body></html>");
  // The answer is filled in before the stop is requested. The callback may be unset, and then the
  // page is all that happens.
  if (app.shutdown) app.shutdown();
}

namespace {
void securityHeaders(Response& w) {
  w.setHeader("X-Frame-Options", "DENY");
  w.setHeader("Content-Security-Policy", "frame-ancestors 'none'");
  w.setHeader("X-Content-Type-Options", "nosniff");
}
}  // namespace

Handler routes(App& app) {
  // The handler keeps a reference to app, so app must outlive it.
  return [&app](const Request& r, Response& w) {
    // Set first so that refusals carry the headers too.
    securityHeaders(w);
    // A page elsewhere could reach us through DNS rebinding under its own name; only loopback
    // names are served.
    if (!loopbackHost(r.header("Host"))) {
      w.text(403, "nicht erlaubt");
      return;
    }
    if (r.path == "/api/ping") {
      apiPing(r, w);
    } else if (r.path == "/beenden") {
      if (r.method != "POST") {
        w.setHeader("Allow", "POST");
        w.text(405, "Method Not Allowed");
      } else {
        quit(app, r, w);
      }
    } else {
      w.text(404, "404 page not found");
    }
  };
}
