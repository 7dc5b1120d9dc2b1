#include "service/api.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/net.h"
#include "service/crypto.h"
#include "service/http_server.h"
#include "service/input.h"
#include "service/storage.h"
#include "service/web_files.h"

using nlohmann::json;

namespace service {
namespace {
constexpr size_t kMaxFile = 15u << 20;
// one encrypted copy of the books: the room a business has, and a little
constexpr size_t kMaxBackup = (1ull << 30) + (1u << 20);
// the QR form has five fields; a browser sends no more
constexpr size_t kQrFormFields = 20;
const char* const kWrongLogin = "Betriebs-Code, Benutzername oder PIN stimmt nicht – oder der Zugang ist gesperrt.";

void answerJson(Response& res, int status, const json& value) {
  res.status = status;
  res.setContent(value.dump(), "application/json; charset=utf-8");
}

void answerError(Response& res, int status, const std::string& text) {
  answerJson(res, status, json{{"error", text}});
}

// A failed storage call answers by its kind: the database's own failure 503, a refused request 400.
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

// The address whose attempts are counted: an IPv6 address stands for its /64 network, which one
// connection owner usually has whole.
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

const char* const kQrStyle =
    "body{font-family:system-ui,sans-serif;margin:0;background:#f4f6f2;color:#1d2a1d}"
    "main{max-width:30rem;margin:0 auto;padding:1rem}h1{font-size:1.4rem;margin:.2rem 0}"
    ".machine{background:#fff;border-radius:8px;padding:.8rem 1rem;margin:.8rem 0}"
    "label{display:block;margin:.8rem 0 .2rem;font-weight:600}"
    "input,textarea{width:100%;box-sizing:border-box;font-size:1.1rem;padding:.6rem;border:1px solid #9aa99a;"
    "border-radius:6px}button{margin-top:1.2rem;width:100%;font-size:1.2rem;padding:.8rem;background:#2e6b2e;"
    "color:#fff;border:0;border-radius:6px}.error{background:#fde2e1;color:#8a1c16;padding:.6rem;border-radius:6px}"
    ".ok{background:#e1f3e1;padding:.8rem;border-radius:6px}small{color:#556}";

std::string qrPage(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         html(title) + "</title><style>" + kQrStyle + "</style></head><body><main>" + body + "</main></body></html>";
}

std::string qrFormPage(const QrMachine& m, const QrForm& f, const std::string& error) {
  std::string unit = m.unit.empty() ? "" : " (" + html(m.unit) + ")";
  std::string body = "<h1>Nutzung melden</h1><div class=\"machine\"><strong>" + html(m.name) + "</strong>" +
                     (m.unit.empty() ? "" : "<br><small>abgerechnet in " + html(m.unit) + "</small>") +
                     (m.businessName.empty() ? "" : "<br><small>" + html(m.businessName) + "</small>") + "</div>";
  if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + html(error) + "</p>";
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
  return qrPage("Nutzung melden – " + m.name, body);
}

// The thanks after a use is filed.
std::string qrThanksPage(const QrMachine& m) {
  return qrPage("Meldung gesendet", "<h1>Danke!</h1><p class=\"ok\">Die Nutzung von <strong>" + html(m.name) +
                                        "</strong> ist gemeldet.</p><p><a href=\"/m/" + html(m.token) +
                                        "\">Weitere Nutzung melden</a></p>");
}

// Proofs a phone gets at login and when it runs short: one for each report written without reception.
constexpr int kProofsAtOnce = 20;

class Routes {
 public:
  Routes(Storage& st, const ApiOptions& o) : st_(st), o_(o) {}

  void install(HttpServer& svr) {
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
    admin(svr, "PUT", "/api/admin/lists", [this](int64_t b, const auto& req, auto& res) {
      json body = readJson(req.body);
      if (!body.is_object()) return answerError(res, 400, "Die Listen fehlen.");
      if (auto st = st_.putLists(b, body); !st) return answerFailure(res, st.error());
      answerJson(res, 200, json{{"ok", true}});
    });
    admin(svr, "PUT", "/api/admin/qr", [this](int64_t b, const auto& req, auto& res) {
      json body = readJson(req.body);
      if (!body.is_object() || !body.contains("machines")) return answerError(res, 400, "Die Liste «machines» fehlt.");
      auto refused = st_.putQrMachines(b, body["machines"]);
      if (!refused) return answerFailure(res, refused.error());
      if (!refused->empty()) {
        std::string list;
        for (auto& t : *refused) list += (list.empty() ? "" : ", ") + t;
        return answerJson(res, 409,
                          json{{"error", "Diese QR-Kennungen gehören einem anderen Betrieb: " + list +
                                             ". Bitte für diese Maschinen einen neuen QR-Code erstellen."},
                               {"refused", *refused}});
      }
      answerJson(res, 200, json{{"ok", true}});
    });
    admin(svr, "PUT", "/api/admin/betrieb", [this](int64_t b, const auto& req, auto& res) {
      json body = readJson(req.body);
      // a broken body changes nothing
      if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
        return answerError(res, 400, "Der Name des Betriebs fehlt.");
      std::string name = textOf(body, "name", 200);
      if (auto st = st_.setBusinessName(b, name); !st) return answerFailure(res, st.error());
      answerJson(res, 200, json{{"ok", true}});
    });
    admin(
        svr, "PUT", "/api/admin/users",
        [this](int64_t b, const auto& req, auto& res) {
          auto users = st_.putUsers(b, readJson(req.body));
          if (!users) return answerFailure(res, users.error());
          answerJson(res, 200, *users);
        },
        {}, HttpServer::Lane::Hashes);
    // the program turns its secret over: the one it sent stops working with this answer
    admin(svr, "POST", "/api/admin/secret", [this](int64_t b, const auto&, auto& res) {
      auto fresh = st_.turnSecret(b);
      if (!fresh) return answerFailure(res, fresh.error());
      answerJson(res, 200, json{{"secret", *fresh}});
    });
    admin(svr, "GET", "/api/admin/ping", [this](int64_t b, const auto&, auto& res) {
      auto p = st_.ping(b);
      if (!p) return answerFailure(res, p.error());
      answerJson(res, 200, *p);
    });
    // the program asks for it every few minutes: answered from memory while nothing changed
    admin(
        svr, "GET", "/api/admin/rapports",
        [this](int64_t b, const auto&, auto& res) {
          auto list = st_.waitingReports(b);
          if (!list) return answerFailure(res, list.error());
          res.setContent(*list, "application/json; charset=utf-8");
        },
        [this](int64_t b, const Request&, Response& res) {
          auto list = st_.knownWaitingReports(b);
          if (list) res.setContent(std::move(*list), "application/json; charset=utf-8");
          return list.has_value();
        });
    admin(svr, "GET", "/api/admin/files/{}", [this](int64_t b, const auto& req, auto& res) {
      if (!pathId(req.pathParams[0])) return answerError(res, 404, "Datei nicht gefunden.");
      auto f = st_.file(b, req.pathParams[0]);
      if (!f) return answerFailure(res, f.error());
      if (!*f) return answerError(res, 404, "Datei nicht gefunden.");
      res.setContent((*f)->first, (*f)->second);
    });
    admin(svr, "GET", "/api/admin/auftraege/gestartet", [this](int64_t b, const auto&, auto& res) {
      auto starts = st_.jobStarts(b);
      if (!starts) return answerFailure(res, starts.error());
      answerJson(res, 200, *starts);
    });
    admin(svr, "POST", "/api/admin/auftraege/gestartet/gesehen", [this](int64_t b, const auto& req, auto& res) {
      json body = readJson(req.body);
      std::vector<int64_t> ids;
      if (body.is_object() && body.contains("ids") && body["ids"].is_array())
        for (auto& id : body["ids"])
          if (id.is_number_integer() && id.get<int64_t>() > 0 && ids.size() < kMaxPhoneJobs) ids.push_back(id.get<int64_t>());
      if (auto st = st_.forgetJobStarts(b, ids); !st) return answerFailure(res, st.error());
      answerJson(res, 200, json{{"ok", true}});
    });
    admin(svr, "POST", "/api/admin/rapports/{}/done", [this](int64_t b, const auto& req, auto& res) {
      if (!pathId(req.pathParams[0])) return answerError(res, 404, "Rapport nicht gefunden.");
      auto done = st_.markDone(b, req.pathParams[0]);
      if (!done) return answerFailure(res, done.error());
      if (!*done) return answerError(res, 404, "Rapport nicht gefunden.");
      answerJson(res, 200, json{{"ok", true}});
    });
    admin(svr, "GET", "/api/admin/submissions", [this](int64_t b, const auto&, auto& res) {
      auto list = st_.submissions(b);
      if (!list) return answerFailure(res, list.error());
      answerJson(res, 200, *list);
    });
    mobile(svr);
    qr(svr);
    backups(svr);
  }

 private:
  Storage& st_;
  const ApiOptions o_;

  using AdminHandler = std::function<void(int64_t, const Request&, Response&)>;
  using QuickAdmin = std::function<bool(int64_t, const Request&, Response&)>;

  // Every admin request names its business by the secret; a request without a known one gets 401.
  // A quick handler answers at once when the secret's business is known in memory.
  void admin(HttpServer& svr, const std::string& method, const std::string& pattern, AdminHandler h,
             QuickAdmin quick = {}, HttpServer::Lane lane = HttpServer::Lane::Requests) {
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

  // ---- the encrypted copies of the books ----

  // Takes one copy in pieces into the database: at most one piece in memory.
  class CopyIntake : public Intake {
   public:
    CopyIntake(Storage& st, int64_t business, int64_t id, int64_t size, std::string login)
        : st_(st), business_(business), id_(id), size_(size), login_(std::move(login)) {}
    bool piece(std::string_view bytes, Response& res) override {
      if (auto stored = st_.putBackupPiece(id_, seq_++, bytes); !stored) {
        answerFailure(res, stored.error());
        return false;
      }
      sha_.add(bytes);
      got_ += static_cast<int64_t>(bytes.size());
      return true;
    }
    void finish(Response& res) override {
      auto done = st_.finishBackup(business_, id_, got_, sha_.hex(), login_, nowSeconds());
      if (!done) {
        answerFailure(res, done.error());
        abandon();
        return;
      }
      finished_ = true;
      answerJson(res, 201, backupsJson({*done})["sicherungen"][0]);
    }
    void abandon() override {
      if (!finished_) (void)st_.dropBackup(id_);
    }

   private:
    Storage& st_;
    int64_t business_, id_, size_, got_ = 0;
    std::string login_;
    int seq_ = 0;
    Sha256 sha_;
    bool finished_ = false;
  };

  // One copy, piece by piece out of the database.
  class CopyOutflow : public Outflow {
   public:
    CopyOutflow(Storage& st, int64_t id) : st_(st), id_(id) {}
    bool next(std::string& piece) override {
      auto p = st_.backupPiece(id_, seq_++);
      if (!p) return false;
      piece = p->value_or(std::string());
      return true;
    }

   private:
    Storage& st_;
    int64_t id_;
    int seq_ = 0;
  };

  static int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(clk::now().time_since_epoch()).count();
  }

  void sendCopy(int64_t business, const std::string& id, Response& res) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (ec != std::errc() || end != id.data() + id.size() || n <= 0) return answerError(res, 404, "Diese Sicherung gibt es nicht.");
    auto copy = st_.backup(business, n);
    if (!copy) return answerFailure(res, copy.error());
    if (!*copy) return answerError(res, 404, "Diese Sicherung gibt es nicht.");
    res.status = 200;
    res.setHeader("Content-Type", "application/octet-stream");
    res.setHeader("X-Tarvolin-SHA256", (*copy)->sha256);
    res.stream = std::make_shared<CopyOutflow>(st_, n);
    res.streamLength = static_cast<uint64_t>((*copy)->size);
  }

  // The business of the login a recovery code yields ("Sicherung <code>:<login>"); none answers 401.
  std::optional<int64_t> copyLogin(const Request& req, Response& res) {
    std::string h = req.header("Authorization");
    auto colon = h.find(':');
    if (!h.starts_with("Sicherung ") || colon == std::string::npos) {
      answerError(res, 401, "Zugang verweigert: der Wiederherstellungscode fehlt.");
      return std::nullopt;
    }
    auto b = st_.businessOfBackupLogin(h.substr(10, colon - 10), h.substr(colon + 1));
    if (!b) {
      answerFailure(res, b.error());
      return std::nullopt;
    }
    if (!*b) answerError(res, 401, "Betriebs-Code oder Wiederherstellungscode stimmt nicht – oder für diesen Betrieb ist keine Cloud-Sicherung eingeschaltet.");
    return *b;
  }

  void backups(HttpServer& svr) {
    svr.upload(
        "PUT", "/api/admin/sicherungen",
        [this](const Request& req, Response& res) -> std::unique_ptr<Intake> {
          std::string secret = bearer(req);
          if (secret.empty()) return answerError(res, 401, "Zugang verweigert: der Schlüssel fehlt."), nullptr;
          auto b = st_.businessOfSecret(secret);
          if (!b) return answerFailure(res, b.error()), nullptr;
          if (!*b) return answerError(res, 401, "Zugang verweigert: der Schlüssel ist ungültig."), nullptr;
          std::string length = req.header("Content-Length");
          int64_t size = 0;
          auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), size);
          if (length.empty() || ec != std::errc() || end != length.data() + length.size() || size <= 0)
            return answerError(res, 411, "Bitte mit Längenangabe senden."), nullptr;
          // the hash of the login a new computer fetches the copies with (64 hex digits)
          std::string login = req.header("X-Tarvolin-Zugang");
          if (!login.empty() && (login.size() != 64 || login.find_first_not_of("0123456789abcdef") != std::string::npos))
            return answerError(res, 400, "Der Zugang zur Sicherung ist ungültig."), nullptr;
          auto id = st_.beginBackup(**b, size, nowSeconds());
          if (!id) return answerFailure(res, id.error()), nullptr;
          return std::make_unique<CopyIntake>(st_, **b, *id, size, login);
        },
        kMaxBackup);
    admin(svr, "GET", "/api/admin/sicherungen", [this](int64_t b, const auto&, auto& res) {
      auto list = st_.backups(b);
      if (!list) return answerFailure(res, list.error());
      answerJson(res, 200, backupsJson(*list));
    });
    admin(svr, "GET", "/api/admin/sicherungen/{}", [this](int64_t b, const auto& req, auto& res) {
      sendCopy(b, req.pathParams[0], res);
    });
    // a new computer, with the business code and the recovery code only
    svr.route("GET", "/api/sicherung/versionen", [this](const Request& req, Response& res) {
      auto b = copyLogin(req, res);
      if (!b) return;
      auto list = st_.backups(*b);
      if (!list) return answerFailure(res, list.error());
      answerJson(res, 200, backupsJson(*list));
    });
    svr.route("GET", "/api/sicherung/versionen/{}", [this](const Request& req, Response& res) {
      if (auto b = copyLogin(req, res)) sendCopy(*b, req.pathParams[0], res);
    });
    // the new computer takes the business over: the lost one's secret ends
    svr.route("POST", "/api/sicherung/uebernehmen", [this](const Request& req, Response& res) {
      auto b = copyLogin(req, res);
      if (!b) return;
      auto reg = st_.handOver(*b);
      if (!reg) return answerFailure(res, reg.error());
      logx::info("Betrieb {} auf einem neuen Computer aus der Sicherung übernommen", reg->businessId);
      answerJson(res, 200, json{{"betrieb_id", reg->businessId}, {"secret", reg->secret}, {"code", reg->code}});
    });
  }

  void registration(const Request& req, Response& res) {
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

  // The mobile page's user by its session; answers 401 itself when there is none.
  std::optional<MobileUser> user(const Request& req, Response& res) {
    std::string token = bearer(req);
    if (token.empty()) {
      answerError(res, 401, "Bitte anmelden.");
      return std::nullopt;
    }
    auto u = st_.session(token);
    if (!u) {
      answerFailure(res, u.error());
      return std::nullopt;
    }
    if (!*u) {
      auto reason = st_.endedReason(token);
      answerError(res, 401, reason && *reason == "pin"        ? "Der PIN wurde geändert – bitte neu anmelden."
                            : reason && *reason == "gesperrt" ? "Der Zugang ist gesperrt. Bitte im Büro melden."
                                                              : "Die Anmeldung ist abgelaufen oder der Zugang gesperrt. Bitte neu anmelden.");
    }
    return *u;
  }

  void mobile(HttpServer& svr) {
    for (const auto& [path, name] : {std::pair{"/", "index.html"}, {"/app.js", "app.js"}, {"/app.css", "app.css"},
                                     {"/sw.js", "sw.js"}, {"/manifest.webmanifest", "manifest.webmanifest"},
                                     {"/icon.svg", "icon.svg"}}) {
      std::string file = name;
      svr.route("GET", path, [file](const auto&, auto& res) {
        auto& files = serviceWebFiles();
        auto it = files.find(file);
        std::string type = file.ends_with(".js")             ? "text/javascript; charset=utf-8"
                           : file.ends_with(".css")          ? "text/css; charset=utf-8"
                           : file.ends_with(".webmanifest")  ? "application/manifest+json"
                           : file.ends_with(".svg")          ? "image/svg+xml"
                                                             : "text/html; charset=utf-8";
        res.setHeader("Cache-Control", "no-cache");
        res.setContent(std::string(it->second), type);
      });
    }
    // PIN hashes run on their own few threads: a flood of logins waits there, not in front of
    // the other requests
    svr.route(
        "POST", "/app/anmelden",
        [this](const auto& req, auto& res) {
          json body = readJson(req.body);
          if (!body.is_object()) return answerError(res, 400, "Bitte Betriebs-Code, Benutzername und PIN angeben.");
          // the code is compared in capitals by the storage
          auto r = st_.login(textOf(body, "code", 20), textOf(body, "login", 40), textOf(body, "pin", 20), limitAddress(clientAddress(req, o_)),
                             {o_.pinFailuresPerAddress, o_.pinFailuresPerBusiness});
          if (!r) return answerFailure(res, r.error());
          switch (r->kind) {
            case LoginResult::Kind::Ok: {
              // the proofs the phone puts on the reports this employee writes, also without reception
              auto proofs = st_.newProofs(r->user, kProofsAtOnce);
              if (!proofs) return answerFailure(res, proofs.error());
              return answerJson(res, 200,
                                json{{"token", r->token}, {"name", r->user.name}, {"login", r->user.login},
                                     {"betrieb", r->user.businessName}, {"nachweise", *proofs}});
            }
            case LoginResult::Kind::Locked:
              return answerError(res, 429, "Zu viele falsche Versuche. Die Anmeldung ist für 15 Minuten gesperrt.");
            case LoginResult::Kind::Wrong:
              break;
          }
          answerError(res, 401, kWrongLogin);
        },
        {}, HttpServer::Lane::Hashes);
    svr.route("POST", "/app/nachweise", [this](const auto& req, auto& res) {
      auto u = user(req, res);
      if (!u) return;
      auto proofs = st_.newProofs(*u, kProofsAtOnce);
      if (!proofs) return answerFailure(res, proofs.error());
      answerJson(res, 200, json{{"nachweise", *proofs}});
    });
    svr.route("POST", "/app/abmelden", [this](const auto& req, auto& res) {
      if (auto t = bearer(req); !t.empty()) (void)st_.logout(t);
      answerJson(res, 200, json{{"ok", true}});
    });
    svr.route("GET", "/app/listen", [this](const auto& req, auto& res) {
      auto u = user(req, res);
      if (!u) return;
      auto lists = st_.mobileLists(*u);
      if (!lists) return answerFailure(res, lists.error());
      (*lists)["name"] = u->name;
      answerJson(res, 200, *lists);
    });
    svr.route("POST", "/app/auftraege/{}/start", [this](const auto& req, auto& res) {
      int64_t job = 0;
      const std::string& text = req.pathParams[0];
      if (text.size() > 18 || std::from_chars(text.data(), text.data() + text.size(), job).ptr != text.data() + text.size() ||
          job <= 0)
        return answerError(res, 404, "Diesen Auftrag gibt es für dich nicht (mehr).");
      auto u = user(req, res);
      if (!u) return;
      auto started = st_.startJob(*u, job);
      if (!started) return answerFailure(res, started.error());
      if (!*started) return answerError(res, 404, "Diesen Auftrag gibt es für dich nicht (mehr).");
      answerJson(res, 200, json{{"state", "unterwegs"}});
    });
    svr.route("POST", "/app/rapporte", [this](const auto& req, auto& res) { createReport(req, res); });
    svr.route("PUT", "/app/rapporte/{}/dateien/{}", [this](const auto& req, auto& res) {
      auto u = user(req, res);
      if (!u) return;
      if (req.body.size() > kMaxFile) return answerError(res, 413, "Das Bild ist zu gross (höchstens 15 MB).");
      std::string type = imageType(req.body);
      if (type.empty()) return answerError(res, 415, "Nur Bilder (JPEG, PNG oder WebP) können gesendet werden.");
      if (!pathId(req.pathParams[0]) || !pathId(req.pathParams[1]))
        return answerError(res, 404, "Dieser Rapport ist nicht bekannt.");
      auto r = st_.storeFile(*u, req.pathParams[0], req.pathParams[1], req.body, type);
      if (!r) return answerFailure(res, r.error());
      if (r->kind == FileUpload::Kind::Unknown) return answerError(res, 404, "Dieser Rapport ist nicht bekannt.");
      answerJson(res, 200, json{{"fertig", r->complete}});
    });
  }

  void createReport(const Request& req, Response& res) {
    auto u = user(req, res);
    if (!u) return;
    json body = readJson(req.body);
    if (!body.is_object() || !body.contains("payload") || !body["payload"].is_object())
      return answerError(res, 400, "Der Rapport ist unvollständig.");
    std::string clientId = textOf(body, "client_id", 100);
    if (clientId.empty() || clientId.size() > 100) return answerError(res, 400, "Der Rapport hat keine Kennung.");
    std::vector<NewFile> files;
    if (auto it = body.find("files"); it != body.end() && it->is_array()) {
      if (it->size() > 40) return answerError(res, 400, "Höchstens 40 Bilder pro Rapport.");
      for (auto& f : *it) {
        std::string kind = textOf(f, "kind", 20);
        if (kind != "signature") kind = "photo";
        std::string mime = textOf(f, "mime", 40);
        if (mime != "image/png" && mime != "image/webp") mime = "image/jpeg";
        files.push_back({kind, mime});
      }
    }
    json payload = body["payload"];
    // the report is its writer's: by its proof, else the sender's
    MobileUser writer = *u;
    if (std::string proof = textOf(body, "nachweis", 100); !proof.empty()) {
      auto check = st_.checkProof(*u, proof, clientId);
      if (!check) return answerFailure(res, check.error());
      switch (check->kind) {
        case ProofCheck::Kind::Invalid:
          return answerError(res, 403, "Dieser Rapport trägt keinen gültigen Nachweis seines Schreibers.");
        case ProofCheck::Kind::WaitsForWriter:
          return answerError(res, 409, "Dieser Rapport wartet, bis " + check->writer.name + " sich anmeldet.");
        case ProofCheck::Kind::WriterBlocked:
          writer = check->writer;
          payload["vor_sperre"] = true;  // written before the writer's access was blocked
          break;
        case ProofCheck::Kind::Own:
          break;
      }
    }
    payload["user"] = writer.name;
    // a job moved to another employee meanwhile: the report goes without it (one reported already keeps it,
    // so that the office is told on taking the second report over)
    bool withoutJob = false;
    if (auto job = payload.find("job_id"); job != payload.end() && job->is_number_integer() && job->get<int64_t>() > 0) {
      auto planned = st_.jobFor(writer, job->get<int64_t>());
      if (!planned) return answerFailure(res, planned.error());
      if (*planned == JobFor::Others) {
        payload["job_id"] = 0;
        withoutJob = true;
      }
    }
    auto made = st_.createReport(writer, clientId, payload, files, u->userId);
    if (!made) return answerFailure(res, made.error());
    json ids = json::array();
    for (size_t i = 0; i < made->fileIds.size(); ++i)
      ids.push_back({{"id", made->fileIds[i]}, {"angekommen", made->fileStored[i]}});
    answerJson(res, 200, json{{"id", made->id}, {"dateien", ids}, {"ohne_auftrag", withoutJob}});
  }

  void qr(HttpServer& svr) {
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
      if (!m) return answerQrDown(res);
      if (!*m) return unknown(res);
      QrForm f;
      f.datum = clk::localDate(clk::now());
      if (auto id = newToken(); id) f.formular = id->substr(0, 32);
      res.setContent(qrFormPage(**m, f, ""), "text/html; charset=utf-8");
    });
    // the thanks after a use is filed: a page of its own, so that reloading it files nothing
    svr.route("GET", "/m/{}/danke", [this, unknown](const Request& req, Response& res) {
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
      if (!req.header("Content-Type").starts_with("application/x-www-form-urlencoded") ||
          !parseFormFields(req.body, fields, kQrFormFields)) {
        res.status = 400;
        res.setContent(qrPage("Meldung ungültig", "<h1>Die Meldung ist ungültig.</h1><p>Bitte das Formular neu laden "
                                                  "und nochmals senden.</p>"),
                       "text/html; charset=utf-8");
        return;
      }
      auto field = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
      };
      auto m = st_.qrMachine(req.pathParams[0]);
      if (!m) return answerQrDown(res);
      if (!*m) return unknown(res);
      QrForm f = qrFormOf(field("datum"), field("menge"), field("name"), field("firma"), field("bemerkung"));
      f.formular = field("formular");
      if (f.formular.size() > 64 || !pathId(f.formular)) f.formular.clear();
      QrUse s;
      if (auto problem = qrFormProblem(f, s); !problem.empty()) {
        res.status = 400;
        res.setContent(qrFormPage(**m, f, problem), "text/html; charset=utf-8");
        return;
      }
      auto thanks = [&] {
        res.status = 303;
        res.setHeader("Location", "/m/" + (*m)->token + "/danke");
        res.setContent(qrThanksPage(**m), "text/html; charset=utf-8");
      };
      // the same form again (a reload, a double tap): the use it made, nothing counted
      auto filed = st_.formFiled((*m)->token, f.formular);
      if (!filed) return answerQrDown(res);
      if (*filed) return thanks();
      auto allowed = st_.allow("qr:" + clientAddress(req, o_) + ":" + (*m)->token, o_.qrPerHour, 3600);
      if (!allowed) return answerQrDown(res);
      if (!*allowed) {
        res.status = 429;
        res.setContent(qrFormPage(**m, f, "Zu viele Meldungen in kurzer Zeit. Bitte später nochmals versuchen."),
                        "text/html; charset=utf-8");
        return;
      }
      if (auto id = st_.addSubmission(**m, s, f.formular); !id) return answerQrDown(res);
      thanks();
    });
  }

  static void answerQrDown(Response& res) {
    res.status = 503;
    res.setContent(qrPage("Störung", "<h1>Im Moment gestört</h1><p class=\"error\">" + html(kDatabaseDown) + "</p>"),
                    "text/html; charset=utf-8");
  }
};
}  // namespace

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
