// What the office program sends and fetches: its lists, QR machines and employees, the waiting
// reports with their files, the QR uses and the jobs begun on the phones.
#include "service/storage.h"

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "service/crypto.h"
#include "service/db_pool.h"

using nlohmann::json;

namespace service {
namespace {
// Entries carrying a "pin" member are counted, not valid PINs: with six of them putUsers refuses
// the whole list before it hashes a single one.
constexpr long kMaxPinsPerList = 5;
}  // namespace

// Replaces the stored lists as a whole. Customers and machines must both be arrays, even if empty,
// or nothing is written; members of the document other than the three below are dropped. The
// phones' jobs come from here too: startJob accepts a job only while this column plans it for the
// employee.
Status Storage::putLists(int64_t business, const json& lists) {
  // All three arrays exist from the start, so a document without jobs stores an empty array and
  // clears the jobs sent earlier.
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

// Checks every machine before the database is touched, so one bad number or identifier refuses the
// list with nothing written. Entries that are no objects are skipped. The answer holds the
// identifiers that belong to another business and were not taken over.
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
    // The contains check has to come first: operator[] on a const json must not be asked for a
    // missing key.
    if (!id) return fail("Eine Maschine hat keine gültige Nummer (" + (m.contains("id") ? m["id"].dump() : std::string("keine")) + ").");
    r.id = *id;
    // A space is refused because the DELETE below gets the identifiers as one text split at
    // spaces: "A 1" would arrive as "A" and "1", and the row just written would be removed again.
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
      // No affected row means the WHERE of the upsert was false: the identifier exists under
      // another business and its row stays as it was.
      if (done.affected_rows() == 0) refused.push_back(r.token);
      // A refused identifier may go into the list of those to keep, since the DELETE looks only at
      // rows of this business.
      tokens.push_back(r.token);
    }
    // the program always sends all of its identifiers
    w.exec_params("DELETE FROM qr_machines WHERE business_id = $1 AND NOT (token = ANY(string_to_array($2, ' ')))",
                  business, [&] {
                    // With no machines this stays empty, string_to_array makes an empty array of
                    // it, and the DELETE removes every machine of the business.
                    std::string joined;
                    for (auto& t : tokens) joined += (joined.empty() ? "" : " ") + t;
                    return joined;
                  }());
    return refused;
  });
}

// The phones get this name from login, and from mobileLists as "betrieb".
Status Storage::setBusinessName(int64_t business, const std::string& name) {
  return impl_->run([&](pqxx::work& w) -> Status {
    w.exec_params("UPDATE businesses SET name = $1 WHERE id = $2", name, business);
    return {};
  });
}

// Takes the complete staff: an employee missing from the list is deleted, and an empty list
// deletes them all. Checks and hashing come first, then one transaction writes everything, so a
// refused entry leaves the stored users untouched.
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
    // Only a JSON true keeps an employee active. A missing member, 1 or "true" leaves false, which
    // blocks the login and ends its sessions below.
    if (auto it = u.find("active"); it != u.end() && it->is_boolean()) r.active = it->get<bool>();
    // As with the QR identifiers, the ids are joined with spaces for the DELETE, so an id may not
    // contain one.
    if (r.id.empty() || r.id.find(' ') != std::string::npos)
      return fail("Ein Benutzer hat keine gültige Kennung.");
    if (!loginValid(r.login)) return fail("Der Benutzername «" + r.login + "» ist ungültig.");
    // login looks a user up by business code and login name and takes the first row, so a name
    // must stand for one employee.
    for (auto& l : logins)
      if (l == r.login) return fail("Der Benutzername «" + r.login + "» kommt zweimal vor.");
    logins.push_back(r.login);
    std::string pin = textOf(u, "pin", 20);
    // The presence of the member decides. Without it pinHash stays empty, and the upsert then
    // keeps the stored hash; a new employee without a PIN is stored with an empty one and reported
    // as has_pin false.
    if (u.contains("pin")) {
      if (!pinValid(pin)) return fail("PIN: 4 bis 12 Ziffern.");
      // Hashed here and not inside run, so that no transaction stays open during the slow work.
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
        // Has to run before the DELETE, as it copies the hashes out of sessions; endedReason later
        // finds the reason by the token's hash. An employee who is blocked and gets a new PIN in
        // the same list is noted as "gesperrt".
        w.exec_params("INSERT INTO ended_sessions (hash, reason) SELECT hash, $3 FROM sessions WHERE business_id = $1 AND "
                      "user_id = $2 ON CONFLICT (hash) DO NOTHING",
                      business, r.id, r.active ? "pin" : "gesperrt");
        w.exec_params("DELETE FROM sessions WHERE business_id = $1 AND user_id = $2", business, r.id);
      }
      // login counts attempts under this key followed by the address, so the prefix match clears
      // the login's counts from every address. esc_like keeps % and _ in an id from acting as
      // wildcards. The subject also removes these attempts from the counts of the addresses.
      if (!r.pinHash.empty())
        w.exec_params("DELETE FROM rate_events WHERE key LIKE $1 OR subject = $2",
                      w.esc_like(pinFailuresKey(business, r.id)) + "%", loginSubject(business, r.id));
    }
    json answer = json::array();
    // Read after the upserts in the same transaction, so has_pin also covers PINs stored by
    // earlier lists.
    for (auto row : w.exec_params("SELECT id, pin_hash <> '' FROM users WHERE business_id = $1 ORDER BY id", business))
      answer.push_back({{"id", row[0].as<std::string>()}, {"has_pin", row[1].as<bool>()}});
    return json{{"users", answer}};
  });
}

Result<json> Storage::ping(int64_t business) {
  return impl_->run([&](pqxx::work& w) -> Result<json> {
    json counts = json::array();
    // One query per status, so a status without reports is still listed, with n = 0.
    for (const char* status : {"new", "incomplete", "done"}) {
      auto row = w.exec_params1("SELECT count(*) FROM reports WHERE business_id = $1 AND status = $2", business, status);
      counts.push_back({{"status", status}, {"n", row[0].as<int64_t>()}});
    }
    // Counts the employees able to log in: active and with a PIN.
    auto users = w.exec_params1("SELECT count(*) FROM users WHERE business_id = $1 AND active AND pin_hash <> ''",
                                business);
    return json{{"rapports", counts}, {"users", users[0].as<int64_t>()}};
  });
}

// Asks only the cache and never the database; an empty optional means the list has to be fetched
// through waitingReports.
std::optional<std::string> Storage::knownWaitingReports(int64_t business) {
  return impl_->cache->waitingReports(business);
}

Result<std::string> Storage::waitingReports(int64_t business) {
  if (auto known = impl_->cache->waitingReports(business)) return *known;
  // Taken before the query and handed over with the list, so that a change reported while the
  // query ran can be noticed. Read afterwards, it would let an outdated list pass as current. A
  // failed fetch is not kept.
  uint64_t epoch = impl_->cache->epoch();
  auto list = fetchWaitingReports(business);
  if (list) impl_->cache->keepWaitingReports(epoch, business, *list);
  return list;
}

Result<std::string> Storage::fetchWaitingReports(int64_t business) {
  // One row per file (or one for a report without files); the stored payload is JSON already
  // and goes out as it is.
  return impl_->once([&](pqxx::nontransaction& w) -> Result<std::string> {
    // dump adds the quotation marks and escapes the content: A"B becomes "A\"B".
    auto quoted = [](const pqxx::field& f) { return json(f.as<std::string>()).dump(); };
    std::string out = "[";
    std::string current;
    for (auto row : w.exec_prepared("waiting", business)) {
      std::string id = row[0].as<std::string>();
      // A new id opens a new report, so the rows of one report must follow each other. Two rows of
      // r-1 and one of r-2 give: open r-1, a comma, the second file, then "]}," and open r-2.
      if (id != current) {
        if (!current.empty()) out += "]},";
        current = id;
        out += "{\"id\":" + quoted(row[0]) + ",\"user_name\":" + quoted(row[1]) + ",\"received\":\"" +
               utcSeconds(row[2].as<int64_t>()) + "\",\"payload\":" + row[3].as<std::string>() + ",\"files\":[";
      } else {
        out += ",";
      }
      // A report without files has a single row with a null file id and keeps an empty files
      // array.
      if (!row[4].is_null())
        out += "{\"id\":" + quoted(row[4]) + ",\"kind\":" + quoted(row[5]) + ",\"mime\":" + quoted(row[6]) + "}";
    }
    // Closes the last report; without rows nothing was opened and the result is "[]".
    if (!current.empty()) out += "]}";
    return out + "]";
  });
}

// An empty answer covers three cases alike: an unknown file, a file of another business, and one
// whose bytes have not arrived yet.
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

// True also for a report already done, so repeating the call does no harm; false for an unknown or
// incomplete one. An incomplete report has to wait until storeFile has its last file and sets it
// to "new".
Result<bool> Storage::markDone(int64_t business, const std::string& reportId) {
  auto done = impl_->run([&](pqxx::work& w) -> Result<bool> {
    auto r = w.exec_params("UPDATE reports SET status = 'done' WHERE id = $1 AND business_id = $2 AND status <> 'incomplete'",
                           reportId, business);
    return r.affected_rows() > 0;
  });
  // Comes after run has returned: told earlier, the cache could be filled again with the list from
  // before the change.
  impl_->cache->reportsChanged(business);
  return done;
}

Result<json> Storage::submissions(int64_t business) {
  return impl_->run([&](pqxx::work& w) -> Result<json> {
    json out = json::array();
    // Reading removes nothing, so each call returns all QR uses of the business; the id settles
    // the order of uses with the same time. The status in the answer is a constant, not a column.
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


// Each job appears once, with the employee who began it first, because startJob ignores a second
// start. The rows stay until forgetJobStarts.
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

// While a row exists, mobileLists shows a planned job as "unterwegs". Forgetting it before lists
// with the new state are stored would show the job as "geplant" again. Ids without a row are
// passed over.
Status Storage::forgetJobStarts(int64_t business, const std::vector<int64_t>& jobIds) {
  return impl_->run([&](pqxx::work& w) -> Status {
    for (int64_t id : jobIds)
      w.exec_params("DELETE FROM job_starts WHERE business_id = $1 AND job_id = $2", business, id);
    return {};
  });
}

}  // namespace service
