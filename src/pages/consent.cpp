/*
 * Holds back the application until the current terms are accepted, and shows and records that
 * acceptance. legalGate runs before a route and lets a request pass when its path is exempt or the
 * local config carries kTermsVersion. Otherwise a GET is sent to the consent page with its target
 * in "weiter", and consentSave leads back there after storing version and time. The legal texts
 * are embedded templates filled by legalHTML for both the consent page and their own pages.
 */
#include "pages/consent.h"
#include "http/router.h"

#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "store/format.h"
#include "store/local_config.h"
#include "http/app.h"
#include "http/embedded.h"
#include "http/form.h"
#include "http/helpers.h"
#include "http/render.h"

namespace pages {

// The consent page, the texts it refers to and the static files must stay reachable before
// consent; without "/zustimmung" here the gate would redirect to itself without end. Apart from
// "/static/", paths must match exactly.
bool legalAllowed(std::string_view path) {
  return path == "/zustimmung" || path == "/agb" || path == "/datenschutz" || path == "/beenden" ||
         path == "/api/ping" || path.starts_with("/static/");
}

// The comparison is for equality, so changing kTermsVersion asks for consent again on every
// installation.
bool legalAccepted(const App& app) { return loadLocal(app.dir).TermsVersion == kTermsVersion; }

std::string legalHTML(const std::string& name) {
  auto text = embeddedFile("legal/" + name + ".html");
  if (!text) return "<p>Text nicht verfügbar.</p>";
  kainjow::mustache::mustache t{std::string(*text)};
  // A missing text and a broken template both give the same short paragraph, so the page around it
  // still renders.
  if (!t.is_valid()) return "<p>Text nicht verfügbar.</p>";
  kainjow::mustache::data d;
  d.set("Version", std::string(kTermsVersion));
  d.set("Name", std::string(TARVOLIN_PUBLISHER_NAME));
  d.set("Adresse", std::string(TARVOLIN_PUBLISHER_ADDRESS));
  d.set("Email", std::string(TARVOLIN_PUBLISHER_EMAIL));
  return t.render(d);
}

bool legalGate(App& app, const Request& r, Response& w) {
  if (legalAllowed(r.path) || legalAccepted(app)) return true;
  if (r.method == "GET") {
    // The query is kept so that the user lands on the same record afterwards, for example
    // "/kunden/ansehen?id=5".
    std::string target = r.path;
    if (!r.query.empty()) target += "?" + r.query;
    redirect(w, "/zustimmung?weiter=" + fmtx::pathEscape(target));
  } else {
    // A redirect would lose the posted form, so other methods get a plain refusal.
    w.text(403, "Bitte zuerst AGB und Datenschutz akzeptieren.");
  }
  return false;
}

void consentPage(App& app, const Request& r, Response& w) {
  nlohmann::json v;
  v["AGB"] = legalHTML("agb");
  v["DS"] = legalHTML("datenschutz");
  v["Weiter"] = safeBack(queryValue(r, "weiter"), "/");
  // True when some version was accepted earlier, false on the very first consent.
  v["Neu"] = !loadLocal(app.dir).TermsVersion.empty();
  v["Version"] = kTermsVersion;
  render(app, w, r, "zustimmung", "AGB und Datenschutz", v, "");
}

void consentSave(App& app, const Request& r, Response& w) {
  Form f(r);
  std::string weiter = safeBack(f.get("weiter"), "/");
  // Browsers leave out an unticked box, so a missing field counts as not accepted. "weiter" is
  // carried along so the retry still ends at the first target.
  if (f.get("agb") != "1" || f.get("ds") != "1") {
    fail(w, r, "/zustimmung?weiter=" + fmtx::urlq(weiter),
         "Bitte beide Häkchen setzen: AGB akzeptieren und Datenschutzerklärung gelesen.");
    return;
  }
  // Version and time are set in one update, so neither is stored without the other.
  auto st = updateLocal(app.dir, [](LocalConfig& c) -> Status {
    c.TermsVersion = kTermsVersion;
    c.TermsAcceptedAt = clk::rfc3339(clk::now());
    return {};
  });
  if (!st) {
    fail(w, r, "/zustimmung", st.error());
    return;
  }
  redirect(w, weiter);
}

void legalPage(App& app, const Request& r, Response& w, const std::string& name) {
  nlohmann::json v;
  v["Text"] = legalHTML(name);
  render(app, w, r, "rechtstext", name == "agb" ? "AGB" : "Datenschutz", v, "");
}

void consentArea(Router& rt) {
  rt.add("GET", "/zustimmung", Guard::None, consentPage);
  rt.add("POST", "/zustimmung", Guard::PostAny, consentSave);
  rt.add("GET", "/agb", Guard::None, [](App& a, const Request& r, Response& w) { legalPage(a, r, w, "agb"); });
  rt.add("GET", "/datenschutz", Guard::None,
         [](App& a, const Request& r, Response& w) { legalPage(a, r, w, "datenschutz"); });
}
}  // namespace pages
