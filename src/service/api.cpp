#include "service/api.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "service/input.h"
#include "service/routes.h"

using nlohmann::json;

namespace service {
void answerJson(Response& res, int status, const json& value) {
  res.status = status;
  res.setContent(value.dump(), "application/json; charset=utf-8");
}

void answerError(Response& res, int status, const std::string& text) {
  answerJson(res, status, json{{"error", text}});
}

void answerFailure(Response& res, const Error& e) { answerError(res, httpStatus(e, 400), e.msg); }

std::string bearer(const Request& req) {
  std::string h = req.header("Authorization");
  if (h.size() > 7 && (h.starts_with("Bearer ") || h.starts_with("bearer "))) return h.substr(7);
  return {};
}

std::string clientAddress(const Request& req, const ApiOptions& o) {
  if (!o.trustedProxy.empty() && req.remoteAddr == o.trustedProxy) {
    // the proxy appends the address it saw; what comes before may be made up by the client
    std::string fwd = req.header("X-Forwarded-For");
    auto comma = fwd.rfind(',');
    std::string last = comma == std::string::npos ? fwd : fwd.substr(comma + 1);
    while (!last.empty() && last.front() == ' ') last.erase(0, 1);
    while (!last.empty() && last.back() == ' ') last.pop_back();
    if (!last.empty()) return last;
  }
  return req.remoteAddr;
}

std::string limitAddress(const std::string& address) {
  in6_addr a{};
  if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &a) != 1) return address;
  char text[INET6_ADDRSTRLEN] = {};
  // an IPv4 client of a socket that serves both stands for itself
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    ::inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
    return text;
  }
  std::memset(a.s6_addr + 8, 0, 8);
  ::inet_ntop(AF_INET6, &a, text, sizeof text);
  return std::string(text) + "/64";
}

void Routes::admin(HttpServer& svr, const std::string& method, const std::string& pattern, AdminHandler h,
                   QuickAdmin quick, HttpServer::Lane lane) {
  auto wrapped = [this, h](const Request& req, Response& res) {
    std::string secret = bearer(req);
    if (secret.empty()) return answerError(res, 401, "Zugang verweigert: der Schlüssel fehlt.");
    auto b = st_.businessOfSecret(secret);
    if (!b) return answerFailure(res, b.error());
    if (!*b) return answerError(res, 401, "Zugang verweigert: der Schlüssel ist ungültig.");
    h(**b, req, res);
  };
  HttpServer::Quick fast;
  if (quick)
    fast = [this, quick](const Request& req, Response& res) {
      std::string secret = bearer(req);
      auto b = secret.empty() ? std::nullopt : st_.knownBusiness(secret);
      return b && quick(*b, req, res);
    };
  svr.route(method, pattern, wrapped, fast, lane);
}

void Routes::install(HttpServer& svr) {
  auto health = [](Response& res, bool ok) {
    if (ok) answerJson(res, 200, json{{"ok", true}});
    else answerError(res, 503, kDatabaseDown);
  };
  svr.route(
      "GET", "/api/health", [this, health](const Request&, Response& res) { health(res, st_.healthy()); },
      [this, health](const Request&, Response& res) {
        auto known = st_.knownHealth();
        if (known) health(res, *known);
        return known.has_value();
      });
  svr.route("POST", "/api/register", [this](const auto& req, auto& res) { registration(req, res); });
  office(svr);
  mobile(svr);
  qr(svr);
  backups(svr);
}

void Routes::registration(const Request& req, Response& res) {
  auto allowed = st_.allow("register:" + clientAddress(req, o_), o_.registrationsPerHour, 3600);
  if (!allowed) return answerFailure(res, allowed.error());
  if (!*allowed) return answerError(res, 429, "Zu viele Anmeldungen von dieser Adresse. Bitte später nochmals versuchen.");
  json body = readJson(req.body);
  std::string kennung = textOf(body, "kennung", 300);
  if (kennung.size() < 16 || kennung.size() > 200) return answerError(res, 400, "Die Kennung des Computers fehlt.");
  auto reg = st_.registerBusiness(kennung, textOf(body, "name", 200), textOf(body, "version", 40));
  if (!reg) return answerFailure(res, reg.error());
  logx::info("Betrieb {} angemeldet (Code {})", reg->businessId, reg->code);
  answerJson(res, 200, json{{"betrieb_id", reg->businessId}, {"secret", reg->secret}, {"code", reg->code}});
}

namespace {
// An answer the routes did not make: JSON for the program and the phones, a page for a browser
// (the QR form).
void answerByPath(const Request& req, Response& res, int status, const std::string& text) {
  if (req.path.starts_with("/api/") || req.path.starts_with("/app/")) return answerError(res, status, text);
  res.status = status;
  res.setContent(qrPage(text, "<h1>" + html(text) + "</h1>"), "text/html; charset=utf-8");
}

// The most a request to the path may bring, judged before its body is read: the photos their
// own size, the lists a few MiB, everything else (login, QR form, small calls) a few KiB.
size_t bodyLimit(const std::string& path) {
  if (path.starts_with("/app/rapporte/") && path.find("/dateien/") != std::string::npos) return kMaxFile + (64u << 10);
  if (path == "/api/admin/lists") return 8u << 20;
  if (path == "/app/rapporte" || path == "/api/admin/qr") return 1u << 20;
  if (path == "/api/admin/users") return 256u << 10;
  if (path == "/api/admin/sicherungen") return kMaxBackup;
  return 16u << 10;
}

// Refuses a request by its head: the body it announces is never read, and the client is told
// to close the connection (the proxy in front holds slow and endless senders).
bool refuseByHead(const Request& req, Response& res) {
  auto refuse = [&](int status, const std::string& text) {
    res.setHeader("Connection", "close");
    answerByPath(req, res, status, text);
    return true;
  };
  // a small compressed body may inflate to any size
  if (std::string enc = req.header("Content-Encoding"); !enc.empty() && enc != "identity")
    return refuse(415, "Komprimierte Anfragen werden nicht angenommen.");
  // a body without its length could not be judged before it is read
  if (req.hasHeader("Transfer-Encoding")) return refuse(411, "Bitte mit Längenangabe senden.");
  std::string length = req.header("Content-Length");
  size_t n = 0;
  if (!length.empty()) {
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    if (ec != std::errc() || end != length.data() + length.size()) return refuse(400, "Die Längenangabe ist ungültig.");
  }
  if (n > bodyLimit(req.path)) return refuse(413, "Die Anfrage ist zu gross.");
  return false;
}
}  // namespace

HttpServer::Options serverOptions() {
  HttpServer::Options o;
  o.maxBody = kMaxFile + (1u << 20);
  return o;
}

std::shared_ptr<void> installRoutes(HttpServer& svr, Storage& storage, const ApiOptions& options) {
  auto routes = std::make_shared<Routes>(storage, options);
  routes->install(svr);
  svr.onHead(refuseByHead);
  // answers the routes gave no text (unknown address, body too large, a failure) get one in German
  svr.onError([](const Request& req, Response& res) {
    std::string text = res.status == 404   ? "Diese Adresse gibt es nicht."
                       : res.status == 413 ? "Die Anfrage ist zu gross."
                       : res.status == 500 ? "Interner Fehler."
                                           : "Die Anfrage konnte nicht bearbeitet werden.";
    answerByPath(req, res, res.status, text);
  });
  svr.onAnswer([](const Request&, Response& res) {
    res.setHeader("X-Content-Type-Options", "nosniff");
    // answers carry secrets, session tokens, reports and photos: no cache keeps them
    if (!res.hasHeader("Cache-Control")) res.setHeader("Cache-Control", "no-store");
    // the QR links carry the machine's identifier: no page passes its address on
    res.setHeader("Referrer-Policy", "no-referrer");
    if (res.header("Content-Type").starts_with("text/html"))
      res.setHeader("Content-Security-Policy",
                    "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
                    "frame-ancestors 'none'; form-action 'self'");
  });
  return routes;
}
}  // namespace service
