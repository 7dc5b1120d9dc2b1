// The QR form behind the machines' stickers: a page anyone may open, a use filed once.
#include <chrono>

#include "platform/clock.h"
#include "service/crypto.h"
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "service/input.h"
#include "service/routes.h"

using nlohmann::json;

namespace service {
namespace {
// the QR form has five fields; a browser sends no more
constexpr size_t kQrFormFields = 20;

// Written into the page itself by qrPage, so the page needs no second request for its style.
const char* const kQrStyle =
    "body{font-family:system-ui,sans-serif;margin:0;background:#f4f6f2;color:#1d2a1d}"
    "main{max-width:30rem;margin:0 auto;padding:1rem}h1{font-size:1.4rem;margin:.2rem 0}"
    ".machine{background:#fff;border-radius:8px;padding:.8rem 1rem;margin:.8rem 0}"
    "label{display:block;margin:.8rem 0 .2rem;font-weight:600}"
    "input,textarea{width:100%;box-sizing:border-box;font-size:1.1rem;padding:.6rem;border:1px solid #9aa99a;"
    "border-radius:6px}button{margin-top:1.2rem;width:100%;font-size:1.2rem;padding:.8rem;background:#2e6b2e;"
    "color:#fff;border:0;border-radius:6px}.error{background:#fde2e1;color:#8a1c16;padding:.6rem;border-radius:6px}"
    ".ok{background:#e1f3e1;padding:.8rem;border-radius:6px}small{color:#556}";

}  // namespace

// The frame shared by the QR pages. The title is escaped here, but body is inserted as it stands:
// callers must pass each foreign value in it through html() first.
std::string qrPage(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         html(title) + "</title><style>" + kQrStyle + "</style></head><body><main>" + body + "</main></body></html>";
}

namespace {
// Builds the form both for the first visit and after a refused one. The values of f are filled in
// again, so nobody has to retype them because of one wrong field; an empty error leaves the
// message out.
std::string qrFormPage(const QrMachine& m, const QrForm& f, const std::string& error) {
  // Already escaped, so it is appended to the label unchanged below. A unit "h" turns "Menge" into
  // "Menge (h)", an empty one adds nothing.
  std::string unit = m.unit.empty() ? "" : " (" + html(m.unit) + ")";
  std::string body = "<h1>Nutzung melden</h1><div class=\"machine\"><strong>" + html(m.name) + "</strong>" +
                     (m.unit.empty() ? "" : "<br><small>abgerechnet in " + html(m.unit) + "</small>") +
                     (m.businessName.empty() ? "" : "<br><small>" + html(m.businessName) + "</small>") + "</div>";
  if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + html(error) + "</p>";
  // The hidden formular field carries the form's id back with the post. A refused form is shown
  // with the same id, so it remains the same form until its use is filed.
  body += "<form method=\"post\" action=\"/m/" + html(m.token) +
          "\">"
          "<input type=\"hidden\" name=\"formular\" value=\"" + html(f.formular) + "\">"
          "<label for=\"datum\">Datum der Nutzung</label>"
          "<input id=\"datum\" name=\"datum\" type=\"date\" required value=\"" +
          html(f.datum) +
          "\">"
          "<label for=\"menge\">Menge" +
          unit +
          "</label>"
          "<input id=\"menge\" name=\"menge\" inputmode=\"decimal\" required value=\"" +
          html(f.menge) +
          "\">"
          "<label for=\"name\">Dein Name</label>"
          "<input id=\"name\" name=\"name\" required autocomplete=\"name\" value=\"" +
          html(f.name) +
          "\">"
          "<label for=\"firma\">Betrieb / Firma</label>"
          "<input id=\"firma\" name=\"firma\" autocomplete=\"organization\" value=\"" +
          html(f.firma) +
          "\">"
          "<label for=\"bemerkung\">Bemerkung</label>"
          "<textarea id=\"bemerkung\" name=\"bemerkung\" rows=\"3\">" +
          html(f.bemerkung) +
          "</textarea>"
          "<button type=\"submit\">Meldung senden</button></form>";
  // The name goes in raw here because qrPage escapes the title; escaping it twice would show the
  // entities as text.
  return qrPage("Nutzung melden – " + m.name, body);
}

// The thanks after a use is filed.
std::string qrThanksPage(const QrMachine& m) {
  // Here the name is part of the body, which qrPage does not escape.
  return qrPage("Meldung gesendet", "<h1>Danke!</h1><p class=\"ok\">Die Nutzung von <strong>" + html(m.name) +
                                        "</strong> ist gemeldet.</p><p><a href=\"/m/" + html(m.token) +
                                        "\">Weitere Nutzung melden</a></p>");
}

}  // namespace

// A visit runs through three routes: GET shows the form, POST checks and files it, and the
// redirect leads to the thanks page. Each of them looks the machine up anew, as nothing is kept
// between the requests.
void Routes::qr(HttpServer& svr) {
  // One answer for a token of the wrong form and for one without a machine. The handlers capture
  // it by value, since they outlive this function.
  auto unknown = [](Response& res) {
    res.status = 404;
    res.setContent(qrPage("Unbekannte Maschine",
                           "<h1>Diese Maschine ist nicht bekannt.</h1><p>Der QR-Code gehört zu keiner gemeldeten "
                           "Maschine. Bitte beim Betrieb nachfragen.</p>"),
                    "text/html; charset=utf-8");
  };
  svr.route("GET", "/m/{}", [this, unknown](const Request& req, Response& res) {
    if (!pathId(req.pathParams[0])) return unknown(res);
    auto m = st_.qrMachine(req.pathParams[0]);
    // The outer layer is a failed query (503), the inner one a machine that was not found (404).
    if (!m) return answerQrDown(res);
    if (!*m) return unknown(res);
    QrForm f;
    f.datum = clk::localDate(clk::now());
    // The form's id, by which a second post of the same page is recognised. It is the first 32
    // characters of a fresh token; if none can be made, the page is still shown, with the field
    // empty.
    if (auto id = newToken(); id) f.formular = id->substr(0, 32);
    res.setContent(qrFormPage(**m, f, ""), "text/html; charset=utf-8");
  });
  // the thanks after a use is filed: a page of its own, so that reloading it files nothing
  svr.route("GET", "/m/{}/danke", [this, unknown](const Request& req, Response& res) {
    // Opening this address directly shows the thanks too: the page only reads the machine and does
    // not look for a filed use.
    if (!pathId(req.pathParams[0])) return unknown(res);
    auto m = st_.qrMachine(req.pathParams[0]);
    if (!m) return answerQrDown(res);
    if (!*m) return unknown(res);
    res.setContent(qrThanksPage(**m), "text/html; charset=utf-8");
  });
  svr.route("POST", "/m/{}", [this, unknown](const Request& req, Response& res) {
    if (!pathId(req.pathParams[0])) return unknown(res);
    // the form's fields: only here, and only a few (the body's size is held by its head)
    std::multimap<std::string, std::string> fields;
    // Only the start of the header is compared, so an added "; charset=UTF-8" does no harm. More
    // fields than allowed count as an invalid form, just like a body that cannot be parsed.
    if (!req.header("Content-Type").starts_with("application/x-www-form-urlencoded") ||
        !parseFormFields(req.body, fields, kQrFormFields)) {
      res.status = 400;
      res.setContent(qrPage("Meldung ungültig", "<h1>Die Meldung ist ungültig.</h1><p>Bitte das Formular neu laden "
                                                "und nochmals senden.</p>"),
                     "text/html; charset=utf-8");
      return;
    }
    // A missing field reads as empty text, the same as one left blank.
    auto field = [&](const char* name) {
      auto it = fields.find(name);
      return it == fields.end() ? std::string() : it->second;
    };
    auto m = st_.qrMachine(req.pathParams[0]);
    if (!m) return answerQrDown(res);
    if (!*m) return unknown(res);
    QrForm f = qrFormOf(field("datum"), field("menge"), field("name"), field("firma"), field("bemerkung"));
    f.formular = field("formular");
    // The id comes back from the browser, so its length and form are checked again. One that does
    // not fit is emptied and the form goes on without it, instead of losing what was typed.
    if (f.formular.size() > 64 || !pathId(f.formular)) f.formular.clear();
    QrUse s;
    // Returns the message for the visitor, or empty text when s holds the use to file. It stands
    // before the limit, so a typing mistake uses up none of the hourly reports.
    if (auto problem = qrFormProblem(f, s); !problem.empty()) {
      res.status = 400;
      res.setContent(qrFormPage(**m, f, problem), "text/html; charset=utf-8");
      return;
    }
    // 303 makes the browser fetch the thanks with GET, so a reload there repeats that GET and not
    // the post. The body is for clients that do not follow the redirect.
    auto thanks = [&] {
      res.status = 303;
      res.setHeader("Location", "/m/" + (*m)->token + "/danke");
      res.setContent(qrThanksPage(**m), "text/html; charset=utf-8");
    };
    // the same form again (a reload, a double tap): the use it made, nothing counted
    auto filed = st_.formFiled((*m)->token, f.formular);
    // This has to come before the limit: whoever has used all 10 reports of the hour and reloads
    // the last one gets the thanks again, not a 429.
    if (!filed) return answerQrDown(res);
    if (*filed) return thanks();
    // The key joins address and machine, so reports for one machine take nothing from the count of
    // another. The window is 3600 seconds.
    auto allowed = st_.allow("qr:" + clientAddress(req, o_) + ":" + (*m)->token, o_.qrPerHour, 3600);
    if (!allowed) return answerQrDown(res);
    if (!*allowed) {
      res.status = 429;
      res.setContent(qrFormPage(**m, f, "Zu viele Meldungen in kurzer Zeit. Bitte später nochmals versuchen."),
                      "text/html; charset=utf-8");
      return;
    }
    // The form's id is stored with the use; that is what formFiled finds when the same form comes
    // again.
    if (auto id = st_.addSubmission(**m, s, f.formular); !id) return answerQrDown(res);
    thanks();
  });
}

// The answer when the storage fails: a page, since a person with a browser is reading, with a
// fixed text and no detail of the error.
void Routes::answerQrDown(Response& res) {
  res.status = 503;
  res.setContent(qrPage("Störung", "<h1>Im Moment gestört</h1><p class=\"error\">" + html(kDatabaseDown) + "</p>"),
                  "text/html; charset=utf-8");
}
}  // namespace service
