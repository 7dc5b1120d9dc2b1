// What the phones do: logins with PIN and their counters, sessions and the proofs of a
// report's writer, the lists they show, jobs begun, reports with their pictures.
#include "service/storage.h"

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "service/crypto.h"
#include "service/db_pool.h"

using nlohmann::json;

namespace service {
namespace {
// wrong PINs on one login from one address before it is held there for a quarter of an hour
constexpr int64_t kLockAfter = 5;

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
// The keys a login attempt is counted under: its address, the login from that address, the
// business; `subject` names the login the address's attempt was for.
struct AttemptKeys {
  std::string byAddress, byLogin, byBusiness, subject;
};
struct Attempt {
  std::vector<int64_t> reserved;  // the rows that count this attempt
  struct {
    int64_t address, login, business;
  } counts;  // attempts of the last quarter of an hour, this one included
};

// The attempt is reserved first and counted after, so that attempts at the same moment see each
// other: of many in parallel, no more than the limit get to the PIN.
Result<Attempt> countAttempt(DbPool& pool, const AttemptKeys& k) {
  Attempt out;
  auto reserved = pool.once([&](pqxx::nontransaction& w) -> Status {
    // old attempts go a few at a time
    w.exec("DELETE FROM rate_events WHERE ctid IN (SELECT ctid FROM rate_events WHERE at < now() - interval '1 day' LIMIT 50)");
    for (auto row : w.exec_params(
             "INSERT INTO rate_events (key, subject) SELECT * FROM (VALUES ($1, $2), ($3, '')) AS v(key, subject) "
             "WHERE key <> '' RETURNING id",
             k.byAddress, k.subject, k.byLogin))
      out.reserved.push_back(row[0].as<int64_t>());
    return {};
  });
  if (!reserved) return std::unexpected(reserved.error());
  auto counted = pool.once([&](pqxx::nontransaction& w) -> Status {
    auto r = w.exec_params1(
        "SELECT (SELECT count(*) FROM rate_events WHERE key = $1 AND at >= now() - interval '15 minutes'), "
        "(SELECT count(*) FROM rate_events WHERE key = $2 AND at >= now() - interval '15 minutes'), "
        "(SELECT count(*) FROM rate_events WHERE key = $3 AND at >= now() - interval '15 minutes')",
        k.byAddress, k.byLogin, k.byBusiness);
    out.counts = {r[0].as<int64_t>(), r[1].as<int64_t>(), r[2].as<int64_t>()};
    return {};
  });
  if (!counted) return std::unexpected(counted.error());
  return out;
}

// An attempt held back before its PIN was looked at does not count.
Status releaseAttempt(DbPool& pool, const std::vector<int64_t>& reserved) {
  return pool.once([&](pqxx::nontransaction& w) -> Status {
    std::string ids;
    for (auto id : reserved) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    w.exec_params("DELETE FROM rate_events WHERE id = ANY(string_to_array($1, ',')::bigint[])", ids);
    return {};
  });
}
}  // namespace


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

  auto attempt = countAttempt(*impl_, {byAddress, byLogin, byBusiness, subject});
  if (!attempt) return std::unexpected(attempt.error());
  auto release = [&] { return releaseAttempt(*impl_, attempt->reserved); };
  const auto* counted = &attempt->counts;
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
}  // namespace service
