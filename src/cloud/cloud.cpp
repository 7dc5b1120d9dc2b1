/*
 * Sends HTTP requests either to the cloud service or to the business's own report server and turns
 * the outcome into a Status with a German message. Both kinds of request end in exchange(), which
 * adds headers, applies limits and fills the Target. serverCall() reads the work-report mode on
 * each call and hands over to cloudCall() or rapportCall(), which supply the matching credentials.
 * cloudCall() needs a stored CloudSecret, so cloudRegister() has to succeed first;
 * cloudTurnSecret() later replaces that secret.
 */
#include "cloud/cloud.h"



#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/secret.h"
#include "store/format.h"
#include "store/modes.h"
#include "store/store.h"
#include "store/json_in.h"
#include "platform/files.h"

using nlohmann::json;

namespace cloud {
namespace {
constexpr auto kTimeout = std::chrono::seconds(25);
// 50 MiB (50 × 1,048,576 = 52,428,800 bytes), used when the request brings no limit of its own.
constexpr size_t kMaxAnswer = 50u << 20;
// Held by cloudRegister() and cloudTurnSecret() for their whole run, network call included, so the
// two cannot overwrite each other's secret.
std::mutex registerMu;

// Decides in exchange() whether the version header is sent and which server the error messages
// name.
enum class Server { Cloud, Own };

// Takes the "error" string out of a JSON answer; a body that is nested too deeply, is not JSON or
// has no such string gives "". Parsing runs without exceptions, so an HTML error page is no
// special case.
std::string errorText(const std::string& body) {
  if (!jsonin::nestedAtMost(body)) return {};
  auto j = json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"].get<std::string>();
  return {};
}

// A non-null `body` is sent as JSON and replaces req.body; with null, whatever the caller put into
// `req` goes out unchanged.
Status exchange(Server server, const std::string& method, const std::string& url, const std::string& authorization,
                const json* body, Target target, http::ClientRequest req = {}) {
  req.method = method;
  req.url = url;
  // A value still equal to ClientRequest's default counts as not set and gets this module's limit;
  // anything else from the caller stays.
  if (req.timeout == http::ClientRequest{}.timeout) req.timeout = kTimeout;
  if (req.maxBytes == http::ClientRequest{}.maxBytes) req.maxBytes = kMaxAnswer;
  if (server == Server::Cloud) req.headers.emplace_back("X-Tarvolin-Version", kAppVersion);
  if (!authorization.empty()) req.headers.emplace_back("Authorization", authorization);
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body->dump();
  }
  auto res = http::exchange(req);
  if (!res) {
    if (server == Server::Cloud) return fail("Tarvolin Cloud nicht erreichbar (Internet?)");
    return fail("Rapport-Server nicht erreichbar (Internet?): " + res.error().msg);
  }
  // Redirect answers count as failures too. A 503 without a readable error text becomes "Fehler
  // 503" for the cloud, while the own server's raw body is shown followed by "(503)".
  if (res->status >= 300) {
    std::string text = errorText(res->body);
    if (server == Server::Cloud)
      return fail("Tarvolin Cloud: " + (text.empty() ? "Fehler " + std::to_string(res->status) : text));
    return fail("Rapport-Server: " + (text.empty() ? res->body : text) + " (" + std::to_string(res->status) + ")");
  }
  if (target.bytes) *target.bytes = std::move(res->body);
  if (target.json) {
    // deep nesting would recurse that deep when the value is copied or written
    if (!jsonin::nestedAtMost(res->body)) return fail("Antwort des Servers ist nicht lesbar.");
    // An empty body does not parse either, so a caller that asks for JSON gets an error even when
    // the status was a success.
    auto j = json::parse(res->body, nullptr, false);
    if (j.is_discarded()) return fail("Antwort des Servers ist nicht lesbar.");
    *target.json = std::move(j);
  }
  return {};
}
}  // namespace

Error errNotMainProgram() {
  return Error(
      "Das ist erst möglich, wenn Tarvolin 3 dein Hauptprogramm ist (Einstellungen → Hauptprogramm). Bis dahin "
      "erledigt das Tarvolin 2.");
}

// The first non-empty setting wins, company before owner; the fixed word covers missing data, so
// registration can send a name before anything is filled in.
std::string betriebName(const Data* d) {
  if (!d) return "Betrieb";
  if (auto n = d->Setting("company_name"); !n.empty()) return n;
  if (auto n = d->Setting("owner_name"); !n.empty()) return n;
  return "Betrieb";
}

// In cloud mode changes are allowed whether or not this is the main program; with the own server
// they need MainProgram, the same condition rapportCall() enforces.
bool serverDarfAendern(const Data* d, const LocalConfig& local) {
  return rapportModus(d, local) == "cloud" || local.MainProgram;
}

Status cloudDo(const std::string& method, const std::string& url, const std::string& authorization, const json* body,
               Target target) {
  return exchange(Server::Cloud, method, url, authorization, body, target);
}

// Passes a null JSON body to exchange(), which therefore neither replaces req.body nor adds a JSON
// content type; the caller names the type in `headers` if one is needed.
Status cloudBytes(const std::string& method, const std::string& url, const std::string& authorization,
                  const std::vector<std::pair<std::string, std::string>>& headers, std::string body, std::string* answer,
                  std::chrono::seconds timeout, size_t maxAnswer) {
  http::ClientRequest req;
  req.headers = headers;
  req.body = std::move(body);
  req.timeout = timeout;
  req.maxBytes = maxAnswer;
  return exchange(Server::Cloud, method, url, authorization, nullptr, Target{answer, nullptr}, std::move(req));
}

Status cloudCall(const std::filesystem::path& dataDir, const std::string& method, const std::string& path,
                 const json* body, Target target) {
  LocalConfig local = loadLocal(dataDir);
  if (local.CloudSecret.empty()) return fail("Tarvolin ist noch nicht mit der Cloud verbunden (Internet?).");
  return cloudDo(method, cloudURL() + path, "Bearer " + local.CloudSecret, body, target);
}

// Trailing slashes are cut from the stored address so that appending a path that starts with "/"
// does not double them.
Status rapportCall(const Data* d, const LocalConfig& local, const std::string& method, const std::string& path,
                   const json* body, Target target) {
  std::string base = d ? d->Setting("rapport_url") : "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string key = d ? d->Setting("rapport_key") : "";
  if (base.empty() || key.empty()) return fail("Der Rapport-Server ist nicht eingerichtet.");
  // Reading is open to a secondary program; any other method is refused here, before a request
  // leaves.
  if (method != "GET" && !local.MainProgram) return std::unexpected(errNotMainProgram());
  return exchange(Server::Own, method, base + path, "Bearer " + key, body, target);
}

Status serverCall(const std::filesystem::path& dataDir, const Data* d, const std::string& method,
                  const std::string& path, const json* body, Target target) {
  LocalConfig local = loadLocal(dataDir);
  if (rapportModus(d, local) == "cloud") return cloudCall(dataDir, method, path, body, target);
  return rapportCall(d, local, method, path, body, target);
}

// Keeps the first 32 of the hash's 64 hex digits. Without a home directory the machine identity
// alone is hashed.
std::string kennung() {
  // machine-id and user together, hashed: stable for this computer and account, telling nothing.
  std::string seed = paths::machineIdentity();
  if (auto home = paths::userHomeDir()) seed += "|" + fsx::u8text(*home);
  return secret::sha256Hex(seed).substr(0, 32);
}

Status cloudRegister(const std::filesystem::path& dataDir, const Data* d) {
  std::lock_guard lk(registerMu);
  // Checked under the lock: a second caller that waited finds the secret of the first and does not
  // register again.
  if (!loadLocal(dataDir).CloudSecret.empty()) return {};
  json body{{"version", kAppVersion}, {"kennung", kennung()}, {"name", betriebName(d)}};
  json answer;
  if (auto st = cloudDo("POST", cloudURL() + "/api/register", "", &body, Target{nullptr, &answer}); !st) return st;
  // Accepts numbers as well as strings, so a betrieb_id of 42 is stored as "42"; a missing or
  // differently typed field gives "".
  auto text = [&](const char* k) {
    if (!answer.is_object() || !answer.contains(k)) return std::string();
    if (answer[k].is_string()) return answer[k].get<std::string>();
    if (answer[k].is_number()) return answer[k].dump();
    return std::string();
  };
  std::string secret = text("secret");
  // Checked before anything is stored, because a non-empty CloudSecret is what marks this
  // installation as registered.
  if (secret.empty()) return fail("Antwort der Cloud unvollständig");
  auto st = updateLocal(dataDir, [&](LocalConfig& local) -> Status {
    local.CloudID = text("betrieb_id");
    local.CloudSecret = secret;
    local.CloudCode = text("code");
    return {};
  });
  if (!st) return st;
  logx::info("Bei der Tarvolin Cloud angemeldet: Betrieb {}, Code {}", text("betrieb_id"), text("code"));
  return {};
}

Status cloudTurnSecret(const std::filesystem::path& dataDir) {
  std::lock_guard lk(registerMu);
  if (loadLocal(dataDir).CloudSecret.empty()) return fail("Tarvolin ist noch nicht mit der Cloud verbunden.");
  json answer;
  if (auto st = cloudCall(dataDir, "POST", "/api/admin/secret", nullptr, Target{nullptr, &answer}); !st) return st;
  if (!answer.is_object() || !answer.contains("secret") || !answer["secret"].is_string() ||
      answer["secret"].get<std::string>().empty())
    return fail("Antwort der Cloud unvollständig");
  std::string fresh = answer["secret"];
  // The new secret has to be on disk before the ping uses it: if storing fails, the function
  // returns without the ping, and the old secret has not been ended by a first use.
  if (auto st = updateLocal(dataDir, [&](LocalConfig& local) -> Status {
        local.CloudSecret = fresh;
        return {};
      });
      !st)
    return st;
  // the first use of the new secret ends the old one
  json ping;
  // cloudCall() loads the local file again and so already sends the new secret. If the ping fails,
  // the error is returned but the new secret stays stored.
  if (auto st = cloudCall(dataDir, "GET", "/api/admin/ping", nullptr, Target{nullptr, &ping}); !st) return st;
  logx::info("Cloud-Schlüssel erneuert");
  return {};
}

}  // namespace cloud
