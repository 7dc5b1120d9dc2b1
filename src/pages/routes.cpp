#include "pages/routes.h"

#include "billing/archive.h"
#include "platform/clock.h"
#include "store/store.h"

#include <nlohmann/json.hpp>

#include "store/json_out.h"
#include "store/model.h"
#include "http/app.h"
#include "pages/consent.h"
#include "pages/customers.h"
#include "pages/cloud_copy.h"
#include "pages/data_page.h"
#include "pages/documents.h"
#include "pages/employees.h"
#include "pages/first_run.h"
#include "pages/invoices.h"
#include "pages/jobs.h"
#include "pages/journal.h"
#include "pages/logos.h"
#include "pages/machine_qr.h"
#include "pages/machines.h"
#include "pages/offers.h"
#include "pages/vat_return.h"
#include "pages/mailing.h"
#include "pages/payments.h"
#include "pages/qr_reports.h"
#include "pages/rapports.h"
#include "pages/rental_views.h"
#include "pages/rentals.h"
#include "http/guards.h"
#include "http/helpers.h"
#include "http/render.h"
#include "http/router.h"
#include "pages/settings.h"
#include "http/static_files.h"
#include "pages/updates_page.h"

namespace pages {

void apiPing(const Request&, Response& w) {
  std::string body = "{\"app\":\"Tarvolin 3\",\"version\":";
  jsonout::appendQuoted(body, kAppVersion);
  body += "}";
  w.status = 200;
  w.setHeader("Content-Type", "application/json");
  w.body = std::move(body);
}

void quit(App& app, const Request& r, Response& w) {
  if (!sameOrigin(r)) {
    w.text(403, "nicht erlaubt");
    return;
  }
  // a page of its own: the menu of the frame would lead nowhere once the program has ended
  w.html(200, R"(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Tarvolin ist beendet</title>
<link rel="stylesheet" href="/static/app.css"></head>
<body><main class="main"><div class="card narrow center"><h1>Tarvolin ist beendet</h1>
<p>Du kannst dieses Fenster schliessen. Zum Starten wieder auf «Tarvolin 3» doppelklicken.</p></div></main></body></html>
)");
  if (app.shutdown) app.shutdown();
}

namespace {
void securityHeaders(Response& w) {
  w.setHeader("X-Frame-Options", "DENY");
  w.setHeader("Content-Security-Policy", "frame-ancestors 'none'");
  w.setHeader("X-Content-Type-Options", "nosniff");
}

// Every page area hands over its routes, their body limits and its menu entries itself; a new
// area is one line here.
void (*const kAreas[])(Router&) = {
    rentalViewArea, customerArea,  machineArea,  machineQRArea, rentalArea,   invoiceArea,
    documentArea,   logoArea,      paymentArea,  mailArea,      offerArea,    rapportArea,
    qrReportArea,   vatReturnArea, journalArea, employeeArea, settingsArea,  dataArea,     updateArea,
    firstRunArea,   consentArea,   jobArea,       cloudCopyArea,
};

std::shared_ptr<const Router> buildRouter() {
  auto rt = std::make_shared<Router>();
  auto plain = [](void (*f)(const Request&, Response&)) {
    return [f](App&, const Request& r, Response& w) { f(r, w); };
  };
  rt->add("", "/static/", Guard::None, plain(staticFiles));
  // the identity answers any method and changes nothing; what it is sent is not looked at
  rt->add("", "/api/ping", Guard::None, plain(apiPing), 1u << 10);
  rt->add("POST", "/beenden", Guard::None, quit);
  for (auto area : kAreas) area(*rt);
  return rt;
}

const std::shared_ptr<const Router>& programRouter() {
  static const std::shared_ptr<const Router> router = buildRouter();
  return router;
}
}  // namespace

size_t requestPrecheck(const Request& r, Response& w) {
  securityHeaders(w);
  if (!loopbackHost(r.header("Host"))) {
    w.text(403, "nicht erlaubt");
    return 0;
  }
  if (r.method != "GET" && r.method != "HEAD") {
    if (r.path == "/api/ping" && r.header("Transfer-Encoding").empty()) return programRouter()->bodyLimit(r.method, r.path);
    // a page elsewhere may post here: it is refused before its body is read
    if (!sameOrigin(r)) {
      w.text(403, "nicht erlaubt");
      return 0;
    }
    if (!r.header("Transfer-Encoding").empty()) {
      w.text(411, "Bitte mit Längenangabe senden.");
      return 0;
    }
  }
  return programRouter()->bodyLimit(r.method, r.path);
}

Handler routes(App& app) {
  auto router = programRouter();
  app.router = router;
  // whatever page issues an invoice or makes a reminder, its document is kept as it went out
  if (app.store)
    app.store->setBeforeSave([dir = app.dir](const Data& before, Data& after) {
      return billing::keepIssued(before, after, dir, clk::rfc3339(clk::now()));
    });
  return [&app, router](const Request& r, Response& w) {
    securityHeaders(w);
    // A page elsewhere could reach us through DNS rebinding under its own name; only loopback
    // names are served.
    if (!loopbackHost(r.header("Host"))) {
      w.text(403, "nicht erlaubt");
      return;
    }
    // A link or picture on another site may fetch our pages: it gets only the overview, without
    // any message it brought, never a page that calls a server or looks at the disk.
    if (fromOtherSite(r) && r.method == "GET" && r.path != "/" && !r.path.starts_with("/static/") &&
        r.path != "/api/ping" && r.path != "/agb" && r.path != "/datenschutz") {
      redirect(w, "/");
      return;
    }
    if (!legalGate(app, r, w)) return;
    router->dispatch(app, r, w);
  };
}
}  // namespace pages
