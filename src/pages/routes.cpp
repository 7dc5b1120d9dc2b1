#include "pages/routes.h"

#include <nlohmann/json.hpp>

#include "billing/camt.h"
#include "store/json_out.h"
#include "store/model.h"
#include "http/app.h"
#include "pages/consent.h"
#include "pages/customers.h"
#include "pages/data_page.h"
#include "pages/documents.h"
#include "pages/employees.h"
#include "pages/first_run.h"
#include "pages/invoices.h"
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

// The route table of the program; it grows as the areas are built.
std::shared_ptr<Router> buildRouter() {
  auto rt = std::make_shared<Router>();
  auto plain = [](void (*f)(const Request&, Response&)) {
    return [f](App&, const Request& r, Response& w) { f(r, w); };
  };
  rt->add("", "/static/", Guard::None, plain(staticFiles));
  rt->add("", "/api/ping", Guard::None, plain(apiPing));
  rt->add("POST", "/beenden", Guard::None, quit);
  rt->add("", "/", Guard::NeedData, overview);
  rt->add("", "/kunden", Guard::NeedData, customerList);
  rt->add("", "/kunden/ansehen", Guard::NeedData, customerView);
  rt->add("GET", "/kunden/bearbeiten", Guard::NeedData, customerForm);
  rt->add("POST", "/kunden/bearbeiten", Guard::Post, customerSave);
  rt->add("POST", "/kunden/loeschen", Guard::Post, customerDelete);
  rt->add("POST", "/kunden/aktiv", Guard::Post, customerActive);
  rt->add("", "/vermietungen", Guard::NeedData, rentalList);
  rt->add("GET", "/vermietungen/bearbeiten", Guard::NeedData, rentalForm);
  rt->add("POST", "/vermietungen/bearbeiten", Guard::Post, rentalSave);
  rt->add("POST", "/vermietungen/loeschen", Guard::Post, rentalDelete);
  rt->add("POST", "/vermietungen/verrechnet", Guard::Post, rentalBilled);
  rt->add("", "/jahr", Guard::NeedData, yearView);
  rt->add("", "/rechnungen", Guard::NeedData, invoices);
  rt->add("", "/rechnungen/ansehen", Guard::NeedData, invoiceView);
  invoiceRoutes(*rt);
  paymentRoutes(*rt);
  rt->add("GET", "/rechnungen/pdf", Guard::NeedData, invoicePDF);
  rt->add("GET", "/rechnungen/word", Guard::NeedData, invoiceWord);
  logoRoutes(*rt);
  rt->add("", "/einstellungen", Guard::NeedData, settingsPage);
  rt->add("POST", "/einstellungen", Guard::Post, settingsSave);
  rt->add("POST", "/einstellungen/hauptprogramm", Guard::Post, hauptprogrammSave);
  rt->add("POST", "/einstellungen/cloud-schluessel", Guard::Post, cloudSecretTurn);
  rt->add("", "/info", Guard::None, infoPage);
  rt->add("", "/offerten", Guard::NeedData, offers);
  offerRoutes(*rt);
  vatReturnRoutes(*rt);
  mailRoutes(*rt);
  dataRoutes(*rt);
  rapportRoutes(*rt);
  qrReportRoutes(*rt);
  employeeRoutes(*rt);
  updateRoutes(*rt);
  rt->add("", "/maschinen", Guard::NeedData, machineList);
  machineQRRoutes(*rt);
  rt->add("GET", "/maschinen/bearbeiten", Guard::NeedData, machineForm);
  rt->add("POST", "/maschinen/bearbeiten", Guard::Post, machineSave);
  rt->add("POST", "/maschinen/loeschen", Guard::Post, machineDelete);
  rt->add("", "/fat", Guard::NeedData, fatPage);
  rt->add("POST", "/fat/hinterlegen", Guard::Post, fatAssign);
  rt->add("GET", "/willkommen", Guard::None, welcomePage);
  rt->add("POST", "/willkommen", Guard::PostAny, welcomeSave);
  rt->add("GET", "/zustimmung", Guard::None, consentPage);
  rt->add("POST", "/zustimmung", Guard::PostAny, consentSave);
  rt->add("GET", "/agb", Guard::None, [](App& a, const Request& r, Response& w) { legalPage(a, r, w, "agb"); });
  rt->add("GET", "/datenschutz", Guard::None,
          [](App& a, const Request& r, Response& w) { legalPage(a, r, w, "datenschutz"); });
  return rt;
}
}  // namespace

size_t requestPrecheck(const Request& r, Response& w) {
  securityHeaders(w);
  if (!loopbackHost(r.header("Host"))) {
    w.text(403, "nicht erlaubt");
    return 0;
  }
  if (r.method != "GET" && r.method != "HEAD") {
    // the identity answers any method and changes nothing; what it is sent is not looked at
    if (r.path == "/api/ping" && r.header("Transfer-Encoding").empty()) return 1u << 10;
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
  if (r.path == "/daten/hochladen") return 200u << 20;
  if (r.path == "/einstellungen/logos/hochladen") return 20u << 20;
  // the bank's file of up to 20 MB with the form around it; the booking form carries every row
  if (r.path == "/zahlungen/einlesen") return billing::kCamtLimit + (64u << 10);
  if (r.path == "/zahlungen/buchen") return 16u << 20;
  return 1u << 20;
}

Handler routes(App& app) {
  auto router = buildRouter();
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
