#include "service/storage.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "platform/log.h"
#include "platform/secret.h"
#include "service/change_cache.h"
#include "service/crypto.h"
#include "service/db_pool.h"

using nlohmann::json;

namespace service {
namespace {
constexpr long kMaxPinsPerList = 5;
// wrong PINs on one login from one address before it is held there for a quarter of an hour
constexpr int64_t kLockAfter = 5;
}  // namespace
const char* const kTooManyReports =
    "Zu viele Rapporte warten auf dem Server. Bitte im Programm die neuen Rapporte abholen.";
const char* const kStorageFull = "Der Speicher des Betriebs auf dem Server ist voll. Bitte im Programm die "
                                 "Rapporte abholen, dann nochmals senden.";
const char* const kReportFull = "Die Bilder dieses Rapports sind zusammen grösser, als der Server für einen Rapport "
                                "annimmt. Der Rapport bleibt auf dem Handy: bitte einen neuen Rapport mit weniger "
                                "Bildern erfassen.";
const char* const kDatabaseDown = "Die Datenbank ist im Moment nicht erreichbar. Bitte später nochmals versuchen.";

namespace {
// Each step runs once, in order, in its own transaction; the number of steps done is kept in
// schema_version. Never change a step that has shipped: add one.
const char* const kMigrations[] = {
    R"(
CREATE TABLE businesses (
  id bigserial PRIMARY KEY,
  kennung_hash text NOT NULL UNIQUE,
  code text NOT NULL UNIQUE,
  name text NOT NULL DEFAULT '',
  version text NOT NULL DEFAULT '',
  lists jsonb NOT NULL DEFAULT '{"customers": [], "machines": []}',
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE business_secrets (
  hash text PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE users (
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  id text NOT NULL,
  login text NOT NULL,
  name text NOT NULL,
  active boolean NOT NULL,
  pin_hash text NOT NULL DEFAULT '',
  failed integer NOT NULL DEFAULT 0,
  locked_until timestamptz,
  PRIMARY KEY (business_id, id),
  CONSTRAINT users_login UNIQUE (business_id, login) DEFERRABLE INITIALLY DEFERRED
);
CREATE TABLE sessions (
  hash text PRIMARY KEY,
  business_id bigint NOT NULL,
  user_id text NOT NULL,
  expires timestamptz NOT NULL,
  FOREIGN KEY (business_id, user_id) REFERENCES users ON DELETE CASCADE
);
CREATE TABLE reports (
  id text PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  user_id text NOT NULL,
  user_name text NOT NULL,
  client_id text NOT NULL,
  payload jsonb NOT NULL,
  status text NOT NULL,
  received timestamptz NOT NULL DEFAULT now(),
  UNIQUE (business_id, client_id)
);
CREATE INDEX reports_waiting ON reports (business_id, status);
CREATE TABLE files (
  id text PRIMARY KEY,
  report_id text NOT NULL REFERENCES reports ON DELETE CASCADE,
  position integer NOT NULL,
  kind text NOT NULL,
  mime text NOT NULL,
  data bytea,
  UNIQUE (report_id, position)
);
CREATE TABLE qr_machines (
  token text PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  machine_id bigint NOT NULL,
  name text NOT NULL,
  unit text NOT NULL
);
CREATE TABLE submissions (
  id text PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  token text NOT NULL,
  machine_id bigint NOT NULL,
  machine_name text NOT NULL,
  unit text NOT NULL,
  usage_date text NOT NULL,
  quantity double precision NOT NULL,
  operator_name text NOT NULL,
  company text NOT NULL,
  note text NOT NULL,
  submitted_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX submissions_business ON submissions (business_id, submitted_at);
CREATE TABLE rate_events (
  key text NOT NULL,
  at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX rate_events_key ON rate_events (key, at);
)",
    // a computer's identifier no longer names a business: two registrations are two businesses
    R"(
ALTER TABLE businesses DROP CONSTRAINT businesses_kennung_hash_key;
CREATE INDEX businesses_kennung ON businesses (kennung_hash);
)",
    // the secret lookup retires a business's older secrets by this index
    R"(
CREATE INDEX business_secrets_business ON business_secrets (business_id, created_at);
)",
    // every instance hears which business's reports changed and whose secrets ended, and forgets
    // what it kept of them
    R"(
CREATE FUNCTION tarvolin_changed() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  b bigint;
BEGIN
  IF TG_OP = 'DELETE' THEN b := OLD.business_id; ELSE b := NEW.business_id; END IF;
  PERFORM pg_notify('tarvolin_changes', CASE WHEN TG_TABLE_NAME = 'reports' THEN 'r' ELSE 's' END || b);
  RETURN NULL;
END $$;
CREATE TRIGGER reports_changed AFTER INSERT OR UPDATE OR DELETE ON reports
  FOR EACH ROW EXECUTE FUNCTION tarvolin_changed();
CREATE TRIGGER secrets_changed AFTER UPDATE OR DELETE ON business_secrets
  FOR EACH ROW EXECUTE FUNCTION tarvolin_changed();
)",
    // a driver started a planned job on the phone; the program takes it and forgets it here
    R"(
CREATE TABLE job_starts (
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  job_id bigint NOT NULL,
  user_name text NOT NULL,
  at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (business_id, job_id)
);
)",
    // a login's attempt is reserved before its PIN is checked (each row one attempt), and the
    // attempts of an address name the login they were for
    R"(
ALTER TABLE rate_events ADD COLUMN id bigserial, ADD COLUMN subject text NOT NULL DEFAULT '';
CREATE INDEX rate_events_subject ON rate_events (subject) WHERE subject <> '';
)",
    // a QR form sent twice (a reload, a double tap) is one use: its page gave it an id of its own
    R"(
ALTER TABLE submissions ADD COLUMN form_id text;
CREATE UNIQUE INDEX submissions_form ON submissions (token, form_id) WHERE form_id IS NOT NULL;
)",
    // A report belongs to who wrote it: each carries a one-time proof its writer's phone was given at login,
    // so that it reaches the office under the writer's name even when another employee sends it from the
    // shared phone (only once the writer is blocked; until then it waits for its writer). Why a session
    // ended (a new PIN, a blocked employee) is kept for a while, so that the phone can say so.
    R"(
CREATE TABLE report_proofs (
  hash text PRIMARY KEY,
  business_id bigint NOT NULL,
  user_id text NOT NULL,
  client_id text,
  created_at timestamptz NOT NULL DEFAULT now(),
  FOREIGN KEY (business_id, user_id) REFERENCES users ON DELETE CASCADE
);
CREATE TABLE ended_sessions (
  hash text PRIMARY KEY,
  reason text NOT NULL,
  at timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE reports ADD COLUMN sent_by text NOT NULL DEFAULT '';
)",
    // the encrypted copies of the program's books, in pieces; the service cannot read them
    R"(
ALTER TABLE businesses ADD COLUMN backup_login text;
CREATE TABLE backups (
  id bigserial PRIMARY KEY,
  business_id bigint NOT NULL REFERENCES businesses ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  size bigint NOT NULL DEFAULT 0,
  sha256 text NOT NULL DEFAULT '',
  complete boolean NOT NULL DEFAULT false
);
CREATE INDEX backups_business ON backups (business_id, created_at);
CREATE TABLE backup_pieces (
  backup_id bigint NOT NULL REFERENCES backups ON DELETE CASCADE,
  seq integer NOT NULL,
  data bytea NOT NULL,
  PRIMARY KEY (backup_id, seq)
);
ALTER TABLE backup_pieces ALTER COLUMN data SET STORAGE EXTERNAL;
)",
};

// RFC 3339 in UTC, as the program shows receipt times
const char* const kUtcText = R"(to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'))";

std::string utcText(const std::string& column) {
  std::string out = kUtcText;
  out.replace(out.find("%s"), 2, column);
  return out;
}



// The key under which the wrong PINs of a login are counted, per address (the address follows).
std::string pinFailuresKey(int64_t business, const std::string& userId) {
  return "pin-login:" + std::to_string(business) + ":" + userId + ":";
}

// What an attempt from an address is for (its failures go when that login gets in or gets a new PIN).
std::string loginSubject(int64_t business, const std::string& userId) {
  return std::to_string(business) + ":" + userId;
}

bool loginValid(const std::string& login) {
  if (login.size() < 2 || login.size() > 30) return false;
  for (char c : login)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

bool pinValid(const std::string& pin) {
  if (pin.size() < 4 || pin.size() > 12) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

Result<std::string> newId(const char* prefix) {
  auto hex = secret::randomHex(12);
  if (!hex) return std::unexpected(hex.error());
  return prefix + *hex;
}
}  // namespace

Storage::Storage(std::unique_ptr<DbPool> impl) : impl_(std::move(impl)) {}
Storage::~Storage() = default;

Result<std::unique_ptr<Storage>> Storage::open(const std::string& conninfo) {
  auto impl = std::make_unique<DbPool>();
  impl->conninfo = conninfo;
  std::unique_ptr<Storage> s(new Storage(std::move(impl)));
  auto migrated = s->impl_->run([](pqxx::work& w) -> Status {
    // one instance at a time: the others wait here and then find the steps done
    w.exec("SELECT pg_advisory_xact_lock(87330001)");
    w.exec("CREATE TABLE IF NOT EXISTS schema_version (steps integer NOT NULL)");
    auto r = w.exec("SELECT steps FROM schema_version");
    int done = r.empty() ? 0 : r[0][0].as<int>();
    if (r.empty()) w.exec("INSERT INTO schema_version VALUES (0)");
    int all = static_cast<int>(std::size(kMigrations));
    if (done > all) return fail("Die Datenbank ist neuer als dieses Programm.");
    for (int i = done; i < all; ++i) w.exec(kMigrations[i]);
    w.exec_params("UPDATE schema_version SET steps = $1", all);
    return {};
  });
  if (!migrated) return std::unexpected(migrated.error());
  s->impl_->cache = std::make_unique<ChangeCache>(conninfo);
  return s;
}

namespace {
int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

bool Storage::healthy() {
  // asked by every balancer and monitor many times a second: the database is asked once a second
  int64_t now = steadyMs();
  if (now < healthyUntil_.load()) return lastHealthy_.load();
  bool ok = impl_
                ->run([](pqxx::work& w) -> Status {
                  w.exec("SELECT 1");
                  return {};
                })
                .has_value();
  lastHealthy_.store(ok);
  healthyUntil_.store(now + 1000);
  return ok;
}

Result<Registration> Storage::registerBusiness(const std::string& kennung, const std::string& name,
                                               const std::string& version) {
  auto secretToken = newToken();
  if (!secretToken) return std::unexpected(secretToken.error());
  auto code = businessCode();
  if (!code) return std::unexpected(code.error());
  return impl_->run([&](pqxx::work& w) -> Result<Registration> {
    // a code already given to another business is drawn again
    std::string candidate = *code;
    for (int i = 0; !w.exec_params("SELECT 1 FROM businesses WHERE code = $1", candidate).empty(); ++i) {
      if (i == 20) return fail("Es konnte kein freier Betriebs-Code gefunden werden.");
      auto again = businessCode();
      if (!again) return std::unexpected(again.error());
      candidate = *again;
    }
    auto row = w.exec_params1(
        "INSERT INTO businesses (kennung_hash, code, name, version) VALUES ($1, $2, $3, $4) RETURNING id, code",
        tokenHash(kennung), candidate, name, version);
    int64_t id = row[0].as<int64_t>();
    w.exec_params("INSERT INTO business_secrets (hash, business_id) VALUES ($1, $2)", tokenHash(*secretToken), id);
    return Registration{std::to_string(id), *secretToken, row[1].as<std::string>()};
  });
}

Result<std::string> Storage::turnSecret(int64_t business) {
  auto secretToken = newToken();
  if (!secretToken) return std::unexpected(secretToken.error());
  return impl_->run([&](pqxx::work& w) -> Result<std::string> {
    // the older ones end when this one is first used (see businessOfSecret): an answer lost on
    // the way leaves the program with the secret it has
    w.exec_params("INSERT INTO business_secrets (hash, business_id, created_at) VALUES ($1, $2, clock_timestamp())",
                  tokenHash(*secretToken), business);
    return *secretToken;
  });
}

std::optional<bool> Storage::knownHealth() const {
  if (steadyMs() < healthyUntil_.load()) return lastHealthy_.load();
  return std::nullopt;
}

std::optional<int64_t> Storage::knownBusiness(const std::string& secret) {
  return impl_->cache->business(tokenHash(secret));
}

Result<std::optional<int64_t>> Storage::businessOfSecret(const std::string& secret) {
  std::string hash = tokenHash(secret);
  if (auto known = impl_->cache->business(hash)) return std::optional<int64_t>(*known);
  // asked by every request of the program: one statement without a transaction around it
  uint64_t epoch = impl_->cache->epoch();
  bool retired = false;
  auto found = impl_->once([&](pqxx::nontransaction& w) -> Result<std::optional<int64_t>> {
    auto r = w.exec_prepared("secret", hash);
    if (r.empty()) return std::optional<int64_t>();
    int64_t business = r[0][0].as<int64_t>();
    // a secret in use retires every older one of its business
    if (r[0][2].as<bool>()) {
      w.exec_params("DELETE FROM business_secrets WHERE business_id = $1 AND created_at < $2::timestamptz", business,
                    r[0][1].as<std::string>());
      retired = true;
    }
    return std::optional<int64_t>(business);
  });
  if (found && *found) {
    if (retired) impl_->cache->secretsChanged(**found);
    else impl_->cache->keepBusiness(epoch, hash, **found);
  } else if (found) {
    impl_->cache->forgetSecret(hash);
  }
  return found;
}

namespace {
// A whole number above 0 from the program, never a text or a float read as one.
std::optional<int64_t> positiveId(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX) ||
      it->get<int64_t>() <= 0)
    return std::nullopt;
  return it->get<int64_t>();
}

// A planned job as the phones get it: the members they show, each bounded; the employees it is
// for stay on the service (they choose who sees it).
std::optional<json> phoneJob(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto id = positiveId(j, "id");
  if (!id) return std::nullopt;
  json out{{"id", *id}};
  for (auto [key, max] : {std::pair{"date", 10}, {"time", 5}, {"customer", 200}, {"city", 100}, {"address", 300}, {"place", 200},
                          {"work", 500}, {"unit", 40}, {"notes", 2000}, {"state", 20}})
    out[key] = textOf(j, key, static_cast<size_t>(max));
  out["customer_id"] = positiveId(j, "customer_id").value_or(0);
  auto qty = j.find("quantity");
  out["quantity"] = qty != j.end() && qty->is_number() && std::isfinite(qty->get<double>()) ? qty->get<double>() : 0.0;
  json machines = json::array();
  if (auto ms = j.find("machines"); ms != j.end() && ms->is_array())
    for (auto& m : *ms)
      if (auto mid = m.is_object() ? positiveId(m, "id") : std::nullopt; mid && machines.size() < 20)
        machines.push_back({{"id", *mid}, {"name", textOf(m, "name", 200)}, {"unit", textOf(m, "unit", 40)}});
  out["machines"] = std::move(machines);
  json employees = json::array();
  if (auto es = j.find("employees"); es != j.end() && es->is_array())
    for (auto& e : *es)
      if (e.is_string() && !e.get<std::string>().empty() && e.get<std::string>().size() <= 100 && employees.size() < 50)
        employees.push_back(e);
  out["employees"] = std::move(employees);
  return out;
}
}  // namespace

Status Storage::putLists(int64_t business, const json& lists) {
  json stored{{"customers", json::array()}, {"machines", json::array()}, {"jobs", json::array()}};
  for (const char* key : {"customers", "machines"}) {
    auto it = lists.find(key);
    if (it == lists.end() || !it->is_array()) return fail(std::string("Die Liste «") + key + "» fehlt.");
    for (auto& entry : *it)
      if (entry.is_object()) stored[key].push_back(entry);
  }
  // older programs send no jobs
  if (auto it = lists.find("jobs"); it != lists.end() && it->is_array())
    for (auto& entry : *it)
      if (auto job = phoneJob(entry); job && stored["jobs"].size() < kMaxPhoneJobs) stored["jobs"].push_back(std::move(*job));
  return impl_->run([&](pqxx::work& w) -> Status {
    w.exec_params("UPDATE businesses SET lists = $1::jsonb WHERE id = $2", stored.dump(), business);
    return {};
  });
}

Result<std::vector<std::string>> Storage::putQrMachines(int64_t business, const json& machines) {
  if (!machines.is_array()) return fail("Die Liste «machines» fehlt.");
  struct Row {
    std::string token, name, unit;
    int64_t id;
  };
  std::vector<Row> rows;
  for (auto& m : machines) {
    if (!m.is_object()) continue;
    Row r{textOf(m, "token", 200), textOf(m, "name", 200), textOf(m, "unit", 40), 0};
    auto id = positiveId(m, "id");
    if (!id) return fail("Eine Maschine hat keine gültige Nummer (" + (m.contains("id") ? m["id"].dump() : std::string("keine")) + ").");
    r.id = *id;
    if (r.token.empty() || r.token.find(' ') != std::string::npos) return fail("Eine Maschine hat keine gültige QR-Kennung.");
    rows.push_back(std::move(r));
  }
  return impl_->run([&](pqxx::work& w) -> Result<std::vector<std::string>> {
    std::vector<std::string> tokens, refused;
    for (auto& r : rows) {
      // an identifier another business registered first stays with it, and is named back
      auto done = w.exec_params(
          "INSERT INTO qr_machines (token, business_id, machine_id, name, unit) VALUES ($1, $2, $3, $4, $5) "
          "ON CONFLICT (token) DO UPDATE SET machine_id = EXCLUDED.machine_id, name = EXCLUDED.name, "
          "unit = EXCLUDED.unit WHERE qr_machines.business_id = EXCLUDED.business_id",
          r.token, business, r.id, r.name, r.unit);
      if (done.affected_rows() == 0) refused.push_back(r.token);
      tokens.push_back(r.token);
    }
    // the program always sends all of its identifiers
    w.exec_params("DELETE FROM qr_machines WHERE business_id = $1 AND NOT (token = ANY(string_to_array($2, ' ')))",
                  business, [&] {
                    std::string joined;
                    for (auto& t : tokens) joined += (joined.empty() ? "" : " ") + t;
                    return joined;
                  }());
    return refused;
  });
}

Status Storage::setBusinessName(int64_t business, const std::string& name) {
  return impl_->run([&](pqxx::work& w) -> Status {
    w.exec_params("UPDATE businesses SET name = $1 WHERE id = $2", name, business);
    return {};
  });
}

Result<json> Storage::putUsers(int64_t business, const json& users) {
  if (!users.is_array()) return fail("Die Benutzerliste fehlt.");
  struct Row {
    std::string id, login, name, pinHash;
    bool active = false;
  };
  std::vector<Row> rows;
  std::vector<std::string> logins;
  // each new PIN is a slow hash: a list brings a few, as the program sets them one by one
  if (std::count_if(users.begin(), users.end(), [](const json& u) { return u.is_object() && u.contains("pin"); }) >
      kMaxPinsPerList)
    return fail("Höchstens " + std::to_string(kMaxPinsPerList) + " neue PINs auf einmal.");
  for (auto& u : users) {
    if (!u.is_object()) return fail("Die Benutzerliste ist ungültig.");
    Row r{textOf(u, "id", 100), textOf(u, "login", 40), textOf(u, "name", 200), "", false};
    if (auto it = u.find("active"); it != u.end() && it->is_boolean()) r.active = it->get<bool>();
    if (r.id.empty() || r.id.find(' ') != std::string::npos)
      return fail("Ein Benutzer hat keine gültige Kennung.");
    if (!loginValid(r.login)) return fail("Der Benutzername «" + r.login + "» ist ungültig.");
    for (auto& l : logins)
      if (l == r.login) return fail("Der Benutzername «" + r.login + "» kommt zweimal vor.");
    logins.push_back(r.login);
    std::string pin = textOf(u, "pin", 20);
    if (u.contains("pin")) {
      if (!pinValid(pin)) return fail("PIN: 4 bis 12 Ziffern.");
      auto h = pinHash(pin);
      if (!h) return std::unexpected(h.error());
      r.pinHash = *h;
    }
    rows.push_back(std::move(r));
  }
  return impl_->run([&](pqxx::work& w) -> Result<json> {
    std::string ids;
    for (auto& r : rows) ids += (ids.empty() ? "" : " ") + r.id;
    w.exec_params("DELETE FROM users WHERE business_id = $1 AND NOT (id = ANY(string_to_array($2, ' ')))", business,
                  ids);
    for (auto& r : rows)
      w.exec_params(
          "INSERT INTO users (business_id, id, login, name, active, pin_hash) VALUES ($1, $2, $3, $4, $5, $6) "
          "ON CONFLICT (business_id, id) DO UPDATE SET login = EXCLUDED.login, name = EXCLUDED.name, "
          "active = EXCLUDED.active, "
          "pin_hash = CASE WHEN EXCLUDED.pin_hash <> '' THEN EXCLUDED.pin_hash ELSE users.pin_hash END",
          business, r.id, r.login, r.name, r.active, r.pinHash);
    // a new PIN (a lost phone) or a blocked employee ends every session of that employee; a new
    // PIN also ends the locks of its login
    w.exec("DELETE FROM ended_sessions WHERE at < now() - interval '60 days'");
    for (auto& r : rows) {
      if (!r.pinHash.empty() || !r.active) {
        w.exec_params("INSERT INTO ended_sessions (hash, reason) SELECT hash, $3 FROM sessions WHERE business_id = $1 AND "
                      "user_id = $2 ON CONFLICT (hash) DO NOTHING",
                      business, r.id, r.active ? "pin" : "gesperrt");
        w.exec_params("DELETE FROM sessions WHERE business_id = $1 AND user_id = $2", business, r.id);
      }
      if (!r.pinHash.empty())
        w.exec_params("DELETE FROM rate_events WHERE key LIKE $1 OR subject = $2",
                      w.esc_like(pinFailuresKey(business, r.id)) + "%", loginSubject(business, r.id));
    }
    json answer = json::array();
    for (auto row : w.exec_params("SELECT id, pin_hash <> '' FROM users WHERE business_id = $1 ORDER BY id", business))
      answer.push_back({{"id", row[0].as<std::string>()}, {"has_pin", row[1].as<bool>()}});
    return json{{"users", answer}};
  });
}

Result<json> Storage::ping(int64_t business) {
  return impl_->run([&](pqxx::work& w) -> Result<json> {
    json counts = json::array();
    for (const char* status : {"new", "incomplete", "done"}) {
      auto row = w.exec_params1("SELECT count(*) FROM reports WHERE business_id = $1 AND status = $2", business, status);
      counts.push_back({{"status", status}, {"n", row[0].as<int64_t>()}});
    }
    auto users = w.exec_params1("SELECT count(*) FROM users WHERE business_id = $1 AND active AND pin_hash <> ''",
                                business);
    return json{{"rapports", counts}, {"users", users[0].as<int64_t>()}};
  });
}

std::optional<std::string> Storage::knownWaitingReports(int64_t business) {
  return impl_->cache->waitingReports(business);
}

Result<std::string> Storage::waitingReports(int64_t business) {
  if (auto known = impl_->cache->waitingReports(business)) return *known;
  uint64_t epoch = impl_->cache->epoch();
  auto list = fetchWaitingReports(business);
  if (list) impl_->cache->keepWaitingReports(epoch, business, *list);
  return list;
}

Result<std::string> Storage::fetchWaitingReports(int64_t business) {
  // One row per file (or one for a report without files); the stored payload is JSON already
  // and goes out as it is.
  return impl_->once([&](pqxx::nontransaction& w) -> Result<std::string> {
    auto quoted = [](const pqxx::field& f) { return json(f.as<std::string>()).dump(); };
    std::string out = "[";
    std::string current;
    for (auto row : w.exec_prepared("waiting", business)) {
      std::string id = row[0].as<std::string>();
      if (id != current) {
        if (!current.empty()) out += "]},";
        current = id;
        out += "{\"id\":" + quoted(row[0]) + ",\"user_name\":" + quoted(row[1]) + ",\"received\":\"" +
               utcSeconds(row[2].as<int64_t>()) + "\",\"payload\":" + row[3].as<std::string>() + ",\"files\":[";
      } else {
        out += ",";
      }
      if (!row[4].is_null())
        out += "{\"id\":" + quoted(row[4]) + ",\"kind\":" + quoted(row[5]) + ",\"mime\":" + quoted(row[6]) + "}";
    }
    if (!current.empty()) out += "]}";
    return out + "]";
  });
}

Result<std::optional<std::pair<std::string, std::string>>> Storage::file(int64_t business, const std::string& fileId) {
  using Answer = std::optional<std::pair<std::string, std::string>>;
  return impl_->run([&](pqxx::work& w) -> Result<Answer> {
    auto r = w.exec_params(
        "SELECT f.data, f.mime FROM files f JOIN reports r ON r.id = f.report_id "
        "WHERE f.id = $1 AND r.business_id = $2 AND f.data IS NOT NULL",
        fileId, business);
    if (r.empty()) return Answer();
    pqxx::binarystring bytes(r[0][0]);
    return Answer(std::make_pair(bytes.str(), r[0][1].as<std::string>()));
  }, DbPool::Keep::No);
}

Result<bool> Storage::markDone(int64_t business, const std::string& reportId) {
  auto done = impl_->run([&](pqxx::work& w) -> Result<bool> {
    auto r = w.exec_params("UPDATE reports SET status = 'done' WHERE id = $1 AND business_id = $2 AND status <> 'incomplete'",
                           reportId, business);
    return r.affected_rows() > 0;
  });
  impl_->cache->reportsChanged(business);
  return done;
}

Result<json> Storage::submissions(int64_t business) {
  return impl_->run([&](pqxx::work& w) -> Result<json> {
    json out = json::array();
    for (auto r : w.exec_params("SELECT id, token, machine_id, machine_name, unit, usage_date, quantity, operator_name, "
                                "company, note, " +
                                    utcText("submitted_at") +
                                    " FROM submissions WHERE business_id = $1 ORDER BY submitted_at, id",
                                business))
      out.push_back({{"id", r[0].as<std::string>()},
                     {"token", r[1].as<std::string>()},
                     {"machine_id", r[2].as<int64_t>()},
                     {"machine_name", r[3].as<std::string>()},
                     {"unit", r[4].as<std::string>()},
                     {"usage_date", r[5].as<std::string>()},
                     {"quantity", r[6].as<double>()},
                     {"operator_name", r[7].as<std::string>()},
                     {"company", r[8].as<std::string>()},
                     {"note", r[9].as<std::string>()},
                     {"submitted_at", r[10].as<std::string>()},
                     {"status", "new"}});
    return out;
  });
}

Result<LoginResult> Storage::login(const std::string& code, const std::string& loginName, const std::string& pin,
                                   const std::string& address, const LoginLimits& limits) {
  LoginResult out;
  // who it is: one statement, no lock, no transaction held
  auto found = impl_->once([&](pqxx::nontransaction& w) -> Result<std::optional<std::pair<bool, std::string>>> {
    auto r = w.exec_params(
        "SELECT b.id, b.name, u.id, u.login, u.name, u.active, u.pin_hash "
        "FROM businesses b JOIN users u ON u.business_id = b.id WHERE b.code = $1 AND u.login = $2",
        upper(code), lower(loginName));
    if (r.empty()) return std::nullopt;
    auto row = r[0];
    out.user = {row[0].as<int64_t>(), row[2].as<std::string>(), row[3].as<std::string>(), row[4].as<std::string>(),
                row[1].as<std::string>()};
    return std::pair{row[5].as<bool>(), row[6].as<std::string>()};
  });
  if (!found) return std::unexpected(found.error());
  const bool known = found->has_value();
  const std::string byAddress = "pin-address:" + address;
  const std::string byLogin = known ? pinFailuresKey(out.user.business, out.user.userId) + address : std::string();
  const std::string byBusiness = known ? "pin-business:" + std::to_string(out.user.business) : std::string();
  const std::string subject = known ? loginSubject(out.user.business, out.user.userId) : std::string();

  // The attempt is reserved first and counted after, so that attempts at the same moment see
  // each other: of many in parallel, no more than the limit get to the PIN.
  auto reserved = impl_->once([&](pqxx::nontransaction& w) -> Result<std::vector<int64_t>> {
    std::vector<int64_t> ids;
    // old attempts go a few at a time
    w.exec("DELETE FROM rate_events WHERE ctid IN (SELECT ctid FROM rate_events WHERE at < now() - interval '1 day' LIMIT 50)");
    for (auto row : w.exec_params(
             "INSERT INTO rate_events (key, subject) SELECT * FROM (VALUES ($1, $2), ($3, '')) AS v(key, subject) "
             "WHERE key <> '' RETURNING id",
             byAddress, subject, byLogin))
      ids.push_back(row[0].as<int64_t>());
    return ids;
  });
  if (!reserved) return std::unexpected(reserved.error());
  auto release = [&] {
    return impl_->once([&](pqxx::nontransaction& w) -> Status {
      std::string ids;
      for (auto id : *reserved) ids += (ids.empty() ? "" : ",") + std::to_string(id);
      w.exec_params("DELETE FROM rate_events WHERE id = ANY(string_to_array($1, ',')::bigint[])", ids);
      return {};
    });
  };
  struct Counts {
    int64_t address, login, business;
  };
  auto counted = impl_->once([&](pqxx::nontransaction& w) -> Result<Counts> {
    auto r = w.exec_params1(
        "SELECT (SELECT count(*) FROM rate_events WHERE key = $1 AND at >= now() - interval '15 minutes'), "
        "(SELECT count(*) FROM rate_events WHERE key = $2 AND at >= now() - interval '15 minutes'), "
        "(SELECT count(*) FROM rate_events WHERE key = $3 AND at >= now() - interval '15 minutes')",
        byAddress, byLogin, byBusiness);
    return Counts{r[0].as<int64_t>(), r[1].as<int64_t>(), r[2].as<int64_t>()};
  });
  if (!counted) return std::unexpected(counted.error());
  // Held: too many attempts from this address, on this login from this address, or, while
  // the business is under attack, from an address that failed before; a fresh address (the
  // employee's own phone) still gets through, so strangers slow a business down but never
  // lock its employees out.
  bool held = counted->address > limits.perAddress || counted->login > kLockAfter ||
              (counted->business >= limits.perBusiness && counted->address > 1);
  if (held) {
    if (auto st = release(); !st) return std::unexpected(st.error());
    out.kind = LoginResult::Kind::Locked;
    return out;
  }

  // the slow hash, with no connection held (an unknown login takes as long as a wrong PIN)
  bool right = false;
  if (!known) {
    static const std::string dummy = pinHash("0000").value_or("");
    (void)pinMatches(dummy, pin);
  } else {
    right = pinMatches((*found)->second, pin);
  }
  // a blocked login answers as a wrong PIN does: the answer never confirms a PIN
  if (!right || !(*found)->first) {
    if (known) {
      auto noted = impl_->once([&](pqxx::nontransaction& w) -> Status {
        w.exec_params("INSERT INTO rate_events (key) VALUES ($1)", byBusiness);
        return {};
      });
      if (!noted) return std::unexpected(noted.error());
    }
    out.kind = counted->login >= kLockAfter ? LoginResult::Kind::Locked : LoginResult::Kind::Wrong;
    return out;
  }
  auto token = newToken();
  if (!token) return std::unexpected(token.error());
  auto made = impl_->run([&](pqxx::work& w) -> Status {
    // the login's own failures from this address go, also where they count for the address
    w.exec_params("DELETE FROM rate_events WHERE key = $1 OR (key = $2 AND subject = $3)", byLogin, byAddress, subject);
    w.exec_params("DELETE FROM sessions WHERE expires < now()");
    w.exec_params("INSERT INTO sessions (hash, business_id, user_id, expires) VALUES ($1, $2, $3, now() + interval '60 days')",
                  tokenHash(*token), out.user.business, out.user.userId);
    return {};
  });
  if (!made) return std::unexpected(made.error());
  out.kind = LoginResult::Kind::Ok;
  out.token = *token;
  return out;
}

Result<std::optional<MobileUser>> Storage::session(const std::string& token) {
  return impl_->once([&](pqxx::nontransaction& w) -> Result<std::optional<MobileUser>> {
    auto r = w.exec_prepared("session", tokenHash(token));
    if (r.empty()) return std::optional<MobileUser>();
    return std::optional<MobileUser>(MobileUser{r[0][0].as<int64_t>(), r[0][1].as<std::string>(),
                                                r[0][2].as<std::string>(), r[0][3].as<std::string>(),
                                                r[0][4].as<std::string>()});
  });
}

Result<std::string> Storage::endedReason(const std::string& token) {
  return impl_->once([&](pqxx::nontransaction& w) -> Result<std::string> {
    auto r = w.exec_params("SELECT reason FROM ended_sessions WHERE hash = $1", tokenHash(token));
    return r.empty() ? std::string() : r[0][0].as<std::string>();
  });
}

Result<std::vector<std::string>> Storage::newProofs(const MobileUser& user, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    auto t = newToken();
    if (!t) return std::unexpected(t.error());
    out.push_back(*t);
  }
  auto made = impl_->run([&](pqxx::work& w) -> Status {
    // proofs never used go after a season
    w.exec_params("DELETE FROM report_proofs WHERE business_id = $1 AND user_id = $2 AND client_id IS NULL AND "
                  "created_at < now() - interval '180 days'",
                  user.business, user.userId);
    for (auto& t : out)
      w.exec_params("INSERT INTO report_proofs (hash, business_id, user_id) VALUES ($1, $2, $3)", tokenHash(t),
                    user.business, user.userId);
    return {};
  });
  if (!made) return std::unexpected(made.error());
  return out;
}

Result<ProofCheck> Storage::checkProof(const MobileUser& sender, const std::string& proof, const std::string& clientId) {
  return impl_->run([&](pqxx::work& w) -> Result<ProofCheck> {
    ProofCheck out;
    auto r = w.exec_params(
        "SELECT p.user_id, p.client_id, u.login, u.name, u.active FROM report_proofs p JOIN users u ON "
        "u.business_id = p.business_id AND u.id = p.user_id WHERE p.hash = $1 AND p.business_id = $2 FOR UPDATE OF p",
        tokenHash(proof), sender.business);
    if (r.empty()) return out;  // Invalid
    std::string used = r[0][1].is_null() ? "" : r[0][1].as<std::string>();
    if (!used.empty() && used != clientId) return out;  // one report each
    out.writer = {sender.business, r[0][0].as<std::string>(), r[0][2].as<std::string>(), r[0][3].as<std::string>(),
                  sender.businessName};
    bool active = r[0][4].as<bool>();
    if (out.writer.userId == sender.userId) out.kind = ProofCheck::Kind::Own;
    else if (!active) out.kind = ProofCheck::Kind::WriterBlocked;
    else {
      out.kind = ProofCheck::Kind::WaitsForWriter;
      return out;
    }
    if (used.empty()) w.exec_params("UPDATE report_proofs SET client_id = $1 WHERE hash = $2", clientId, tokenHash(proof));
    return out;
  });
}

Status Storage::logout(const std::string& token) {
  return impl_->run([&](pqxx::work& w) -> Status {
    w.exec_params("DELETE FROM sessions WHERE hash = $1", tokenHash(token));
    return {};
  });
}

Result<json> Storage::mobileLists(const MobileUser& user) {
  return impl_->run([&](pqxx::work& w) -> Result<json> {
    auto r = w.exec_params1("SELECT lists::text, name FROM businesses WHERE id = $1", user.business);
    json lists = json::parse(r[0].as<std::string>());
    lists["betrieb"] = r[1].as<std::string>();
    // each employee sees the jobs planned for them, and not who else is on them
    json mine = json::array();
    if (auto jobs = lists.find("jobs"); jobs != lists.end() && jobs->is_array())
      for (auto& j : *jobs) {
        auto& people = j["employees"];
        if (!people.is_array() || std::find(people.begin(), people.end(), json(user.userId)) == people.end()) continue;
        json shown = j;
        shown.erase("employees");
        mine.push_back(std::move(shown));
      }
    // a job started on a phone shows so until the program's next lists say more
    if (!mine.empty()) {
      std::set<int64_t> started;
      for (auto row : w.exec_params("SELECT job_id FROM job_starts WHERE business_id = $1", user.business))
        started.insert(row[0].as<int64_t>());
      for (auto& j : mine)
        if (started.contains(j["id"].get<int64_t>()) && j["state"] == "geplant") j["state"] = "unterwegs";
    }
    lists["jobs"] = std::move(mine);
    return lists;
  });
}

namespace {
// Whom the lists the phones get plan the job for.
JobFor jobIn(pqxx::work& w, const MobileUser& user, int64_t jobId) {
  auto r = w.exec_params(
      "SELECT bool_or((j->'employees') ? $3) FROM businesses b, "
      "jsonb_array_elements(COALESCE(b.lists->'jobs', '[]'::jsonb)) j WHERE b.id = $1 AND (j->>'id')::bigint = $2",
      user.business, jobId, user.userId);
  if (r.empty() || r[0][0].is_null()) return JobFor::NotListed;
  return r[0][0].as<bool>() ? JobFor::Theirs : JobFor::Others;
}
}  // namespace

Result<JobFor> Storage::jobFor(const MobileUser& user, int64_t jobId) {
  return impl_->run([&](pqxx::work& w) -> Result<JobFor> { return jobIn(w, user, jobId); });
}

Result<bool> Storage::startJob(const MobileUser& user, int64_t jobId) {
  return impl_->run([&](pqxx::work& w) -> Result<bool> {
    // only a job the lists plan for this employee
    if (jobIn(w, user, jobId) != JobFor::Theirs) return false;
    w.exec_params("INSERT INTO job_starts (business_id, job_id, user_name) VALUES ($1, $2, $3) "
                  "ON CONFLICT (business_id, job_id) DO NOTHING",
                  user.business, jobId, user.name);
    return true;
  });
}

Result<json> Storage::jobStarts(int64_t business) {
  return impl_->run([&](pqxx::work& w) -> Result<json> {
    json out = json::array();
    for (auto row : w.exec_params("SELECT job_id, user_name, " + utcText("at") +
                                      " FROM job_starts WHERE business_id = $1 ORDER BY at",
                                  business))
      out.push_back({{"job_id", row[0].as<int64_t>()}, {"user", row[1].as<std::string>()}, {"at", row[2].as<std::string>()}});
    return out;
  });
}

Status Storage::forgetJobStarts(int64_t business, const std::vector<int64_t>& jobIds) {
  return impl_->run([&](pqxx::work& w) -> Status {
    for (int64_t id : jobIds)
      w.exec_params("DELETE FROM job_starts WHERE business_id = $1 AND job_id = $2", business, id);
    return {};
  });
}

void Storage::setQuotas(const Quotas& q) { quotas_ = q; }

Result<CreatedReport> Storage::createReport(const MobileUser& user, const std::string& clientId, const json& payload,
                                            const std::vector<NewFile>& files, const std::string& sentBy) {
  auto reportId = newId("r-");
  if (!reportId) return std::unexpected(reportId.error());
  std::vector<std::string> fileIds;
  for (size_t i = 0; i < files.size(); ++i) {
    auto id = newId("f-");
    if (!id) return std::unexpected(id.error());
    fileIds.push_back(*id);
  }
  auto made = impl_->run([&](pqxx::work& w) -> Result<CreatedReport> {
    CreatedReport out;
    // the same report sent again (its answer was lost on the way) is the report made before
    auto existing = w.exec_params("SELECT id FROM reports WHERE business_id = $1 AND client_id = $2 FOR UPDATE",
                                  user.business, clientId);
    if (!existing.empty()) {
      out.id = existing[0][0].as<std::string>();
      for (auto f : w.exec_params("SELECT id, data IS NOT NULL FROM files WHERE report_id = $1 ORDER BY position", out.id)) {
        out.fileIds.push_back(f[0].as<std::string>());
        out.fileStored.push_back(f[1].as<bool>());
      }
      return out;
    }
    // reports whose photos never all came are dropped after a while, with their photos
    w.exec_params("DELETE FROM reports WHERE business_id = $1 AND status = 'incomplete' AND "
                  "received < now() - make_interval(days => $2)",
                  user.business, quotas_.incompleteDays);
    auto waiting = w.exec_params1(
        "SELECT count(*) FROM reports WHERE business_id = $1 AND status IN ('new', 'incomplete')", user.business);
    if (waiting[0].as<int64_t>() >= quotas_.waitingReports) return fail(ErrorCode::TooMany, kTooManyReports);
    out.id = *reportId;
    w.exec_params(
        "INSERT INTO reports (id, business_id, user_id, user_name, client_id, payload, status, sent_by) "
        "VALUES ($1, $2, $3, $4, $5, $6::jsonb, $7, $8)",
        out.id, user.business, user.userId, user.name, clientId, payload.dump(), files.empty() ? "new" : "incomplete",
        sentBy.empty() ? user.userId : sentBy);
    for (size_t i = 0; i < files.size(); ++i) {
      w.exec_params("INSERT INTO files (id, report_id, position, kind, mime) VALUES ($1, $2, $3, $4, $5)", fileIds[i],
                    out.id, static_cast<int>(i), files[i].kind, files[i].mime);
      out.fileIds.push_back(fileIds[i]);
      out.fileStored.push_back(false);
    }
    return out;
  });
  impl_->cache->reportsChanged(user.business);
  return made;
}

Result<FileUpload> Storage::storeFile(const MobileUser& user, const std::string& reportId, const std::string& fileId,
                                      const std::string& bytes, const std::string& mime) {
  auto stored = impl_->run([&](pqxx::work& w) -> Result<FileUpload> {
    FileUpload out;
    auto r = w.exec_params(
        "SELECT f.data IS NOT NULL FROM files f JOIN reports r ON r.id = f.report_id "
        "WHERE f.id = $1 AND r.id = $2 AND r.business_id = $3 AND (r.user_id = $4 OR r.sent_by = $4) FOR UPDATE OF r",
        fileId, reportId, user.business, user.userId);
    if (r.empty()) return out;
    out.kind = FileUpload::Kind::Stored;
    // a file sent twice (its answer was lost) is kept as it arrived first
    if (!r[0][0].as<bool>()) {
      auto size = static_cast<int64_t>(bytes.size());
      auto ofReport = w.exec_params1("SELECT coalesce(sum(length(data)), 0) FROM files WHERE report_id = $1", reportId);
      if (ofReport[0].as<int64_t>() + size > quotas_.reportBytes) return fail(ErrorCode::TooLarge, kReportFull);
      auto ofBusiness = w.exec_params1(
          "SELECT coalesce(sum(length(f.data)), 0) FROM files f JOIN reports r ON r.id = f.report_id "
          "WHERE r.business_id = $1 AND r.status <> 'done'",
          user.business);
      if (ofBusiness[0].as<int64_t>() + size > quotas_.businessBytes) return fail(ErrorCode::Quota, kStorageFull);
      w.exec_params("UPDATE files SET data = $1, mime = $2 WHERE id = $3", pqxx::binarystring(bytes), mime, fileId);
    }
    auto pending = w.exec_params1("SELECT count(*) FROM files WHERE report_id = $1 AND data IS NULL", reportId);
    out.complete = pending[0].as<int64_t>() == 0;
    if (out.complete)
      w.exec_params("UPDATE reports SET status = 'new', received = now() WHERE id = $1 AND status = 'incomplete'",
                    reportId);
    return out;
  }, DbPool::Keep::No);
  impl_->cache->reportsChanged(user.business);
  return stored;
}

Result<std::optional<QrMachine>> Storage::qrMachine(const std::string& token) {
  return impl_->run([&](pqxx::work& w) -> Result<std::optional<QrMachine>> {
    auto r = w.exec_params(
        "SELECT q.business_id, q.machine_id, q.token, q.name, q.unit, b.name FROM qr_machines q "
        "JOIN businesses b ON b.id = q.business_id WHERE q.token = $1",
        token);
    if (r.empty()) return std::optional<QrMachine>();
    return std::optional<QrMachine>(QrMachine{r[0][0].as<int64_t>(), r[0][1].as<int64_t>(), r[0][2].as<std::string>(),
                                              r[0][3].as<std::string>(), r[0][4].as<std::string>(),
                                              r[0][5].as<std::string>()});
  });
}

Result<bool> Storage::formFiled(const std::string& token, const std::string& formId) {
  if (formId.empty()) return false;
  return impl_->run([&](pqxx::work& w) -> Result<bool> {
    return !w.exec_params("SELECT 1 FROM submissions WHERE token = $1 AND form_id = $2", token, formId).empty();
  });
}

Result<std::string> Storage::addSubmission(const QrMachine& m, const QrUse& s, const std::string& formId) {
  auto id = newId("s-");
  if (!id) return std::unexpected(id.error());
  return impl_->run([&](pqxx::work& w) -> Result<std::string> {
    std::optional<std::string> form;
    if (!formId.empty()) form = formId;
    auto made = w.exec_params(
        "INSERT INTO submissions (id, business_id, token, machine_id, machine_name, unit, usage_date, quantity, "
        "operator_name, company, note, form_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
        "ON CONFLICT (token, form_id) WHERE form_id IS NOT NULL DO NOTHING RETURNING id",
        *id, m.business, m.token, m.machineId, m.name, m.unit, s.usageDate, s.quantity, s.operatorName, s.company, s.note,
        form);
    if (!made.empty()) return *id;
    // the same form again: the use it made
    return w.exec_params1("SELECT id FROM submissions WHERE token = $1 AND form_id = $2", m.token, formId)[0].as<std::string>();
  });
}

Result<bool> Storage::allow(const std::string& key, int limit, int seconds) {
  // reserved first, counted after: requests at the same moment see each other
  auto id = impl_->once([&](pqxx::nontransaction& w) -> Result<int64_t> {
    // old events of other keys go a few at a time
    w.exec("DELETE FROM rate_events WHERE ctid IN (SELECT ctid FROM rate_events WHERE at < now() - interval '1 day' LIMIT 50)");
    return w.exec_params1("INSERT INTO rate_events (key) VALUES ($1) RETURNING id", key)[0].as<int64_t>();
  });
  if (!id) return std::unexpected(id.error());
  return impl_->once([&](pqxx::nontransaction& w) -> Result<bool> {
    auto n = w.exec_params1("SELECT count(*) FROM rate_events WHERE key = $1 AND at >= now() - make_interval(secs => $2)",
                            key, seconds);
    if (n[0].as<int64_t>() <= limit) return true;
    w.exec_params("DELETE FROM rate_events WHERE id = $1", *id);
    return false;
  });
}
}  // namespace service
