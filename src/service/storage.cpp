/*
 * Opens the service's database and keeps businesses, their secrets and counted events in it.
 * Storage::open comes first: it runs the migrations, then sets up the change cache the secret
 * lookups rely on. Registration and new secrets go through the pool's run in a transaction; the
 * secret lookup and the event counter use once, where each statement takes effect by itself.
 * Secrets reach the tables and the cache as hashes only.
 */
#include "service/storage.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "service/crypto.h"
#include "service/db_pool.h"
#include "service/migrations.h"

using nlohmann::json;

namespace service {
const char* const kTooManyReports =
    "Zu viele Rapporte warten auf dem Server. Bitte im Programm die neuen Rapporte abholen.";
const char* const kStorageFull = "Der Speicher des Betriebs auf dem Server ist voll. Bitte im Programm die "
                                 "Rapporte abholen, dann nochmals senden.";
const char* const kReportFull = "Die Bilder dieses Rapports sind zusammen grösser, als der Server für einen Rapport "
                                "annimmt. Der Rapport bleibt auf dem Handy: bitte einen neuen Rapport mit weniger "
                                "Bildern erfassen.";
const char* const kDatabaseDown = "Die Datenbank ist im Moment nicht erreichbar. Bitte später nochmals versuchen.";


Storage::Storage(std::unique_ptr<DbPool> impl) : impl_(std::move(impl)) {}
// Defined here because DbPool is incomplete in storage.h, and deleting it through unique_ptr needs
// the whole type.
Storage::~Storage() = default;

Result<std::unique_ptr<Storage>> Storage::open(const std::string& conninfo) {
  auto impl = std::make_unique<DbPool>();
  impl->conninfo = conninfo;
  std::unique_ptr<Storage> s(new Storage(std::move(impl)));
  auto migrated = s->impl_->run(migrate);
  if (!migrated) return std::unexpected(migrated.error());
  // Made only after the migration succeeded; the lookups dereference it unchecked, so no Storage
  // may leave here without it.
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
  // A failure is kept for the second as well: asked at 5000 ms, the answer holds up to 5999 and
  // the call at 6000 asks again. The initial 0 makes the first call ask.
  if (now < healthyUntil_.load()) return lastHealthy_.load();
  bool ok = impl_
                ->run([](pqxx::work& w) -> Status {
                  w.exec("SELECT 1");
                  return {};
                })
                .has_value();
  // The answer goes in before its deadline, so that whoever sees the new deadline does not read
  // the previous answer.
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
    // The first code and up to 20 redraws are tried. Two registrations choosing the same free code
    // at once both pass this check; the UNIQUE constraint then refuses the second insert.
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

// The row's time is clock_timestamp(), the moment of the insert and not the transaction's start,
// because businessOfSecret tells older secrets from newer by it.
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

// None means only that the cache does not know the secret; whether it is valid takes
// businessOfSecret.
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
      // Strictly older ones only: with secrets from 10:00, 10:05 and 10:10, using the second
      // deletes the first and leaves the third, which may not have reached the program yet.
      w.exec_params("DELETE FROM business_secrets WHERE business_id = $1 AND created_at < $2::timestamptz", business,
                    r[0][1].as<std::string>());
      retired = true;
    }
    return std::optional<int64_t>(business);
  });
  // The epoch read before the query goes along with the answer, so that the cache can tell one
  // that predates a change. After a retirement nothing is kept and the next request looks again; a
  // failed query leaves the cache as it was.
  if (found && *found) {
    if (retired) impl_->cache->secretsChanged(**found);
    else impl_->cache->keepBusiness(epoch, hash, **found);
  } else if (found) {
    impl_->cache->forgetSecret(hash);
  }
  return found;
}

void Storage::setQuotas(const Quotas& q) { quotas_ = q; }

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
    // The count includes the event just reserved: with a limit of 3 and three earlier events it is
    // 4, so the row is taken back and the answer is false. Requests at the same moment may
    // therefore all be refused at the edge, but cannot slip past the limit together.
    if (n[0].as<int64_t>() <= limit) return true;
    w.exec_params("DELETE FROM rate_events WHERE id = $1", *id);
    return false;
  });
}
}  // namespace service
