// The encrypted copies of the program's books: taken in pieces, kept as the promise says (the
// last 14 days, one a month for a year), within the business's room. The service only ever sees
// the sealed bytes, their size and hash.
#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/secret.h"
#include "service/storage.h"
#include "service/db_pool.h"

namespace service {
// The size in this text is fixed, while the check in beginBackup uses quotas_.backupBytes: whoever
// changes one must change the other.
const char* const kBackupsFull =
    "Der Platz für die Cloud-Sicherungen dieses Betriebs ist voll (1 GB). Bitte bei Tarvolin melden.";

namespace {
constexpr int64_t kDay = 86400;

// Numbers the months without a break over the years, in UTC, so that two can be subtracted.
// January 2025 is 2025 * 12 + 0 = 24300 and December 2024 is 2024 * 12 + 11 = 24299, one month
// apart.
int monthOf(int64_t t) {
  using namespace std::chrono;
  year_month_day d(floor<days>(sys_seconds(seconds(t))));
  return static_cast<int>(d.year()) * 12 + static_cast<int>(static_cast<unsigned>(d.month())) - 1;
}

// Changes only a to z, whatever the locale; digits and the bytes of other letters stay as they
// are.
std::string upperCode(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Newest first, with the higher id first within the same time. Uploads still running are left out,
// so they are neither listed nor pruned.
Result<std::vector<BackupInfo>> completeCopies(pqxx::work& w, int64_t business) {
  auto r = w.exec_params(
      "SELECT id, extract(epoch FROM created_at)::bigint, size, sha256 FROM backups "
      "WHERE business_id = $1 AND complete ORDER BY created_at DESC, id DESC",
      business);
  std::vector<BackupInfo> out;
  for (auto row : r) out.push_back({row[0].as<int64_t>(), row[1].as<int64_t>(), row[2].as<int64_t>(), row[3].as<std::string>()});
  return out;
}
}  // namespace

// Decides only, deletes nothing: beginBackup uses it to calculate ahead, finishBackup to delete.
// With copies of 3 and 28 March and now on 20 May, both are past the 14 days; the one of 28 March
// stays as its month's newest, the other goes.
std::vector<int64_t> backupsToPrune(const std::vector<BackupInfo>& copies, int64_t now) {
  // the newest copy of each month (the later id where two arrived in the same second)
  std::map<int, const BackupInfo*> newest;
  for (auto& c : copies) {
    // A month seen for the first time gets a null pointer here, which the next line replaces. The
    // pointers lead into copies, so the list must not change while they are used.
    auto& n = newest[monthOf(c.at)];
    if (!n || c.at > n->at || (c.at == n->at && c.id > n->id)) n = &c;
  }
  int thisMonth = monthOf(now);
  std::vector<int64_t> out;
  for (auto& c : copies) {
    // A copy exactly 14 days old no longer falls under this rule and needs the monthly one to
    // stay.
    if (now - c.at < 14 * kDay) continue;
    int month = monthOf(c.at);
    // The current month and the 11 before it count: in June 2025 the newest copy of July 2024
    // stays (distance 11), that of June 2024 goes (distance 12). The newest is sought among all
    // the month's copies, so a recent one takes the place of an older one of the same month.
    if (thisMonth - month < 12 && newest[month] == &c) continue;
    out.push_back(c.id);
  }
  return out;
}

nlohmann::json backupsJson(const std::vector<BackupInfo>& copies) {
  auto list = nlohmann::json::array();
  for (auto& c : copies)
    list.push_back({{"id", c.id}, {"zeit", utcSeconds(c.at)}, {"groesse", c.size}, {"sha256", c.sha256}});
  return nlohmann::json{{"sicherungen", std::move(list)}};
}

// Reserves the place for an upload and returns the id its pieces are stored under. Nothing older
// is pruned yet, so an upload that breaks off costs the business none of its finished copies.
Result<int64_t> Storage::beginBackup(int64_t business, int64_t size, int64_t now) {
  return impl_->run([&](pqxx::work& w) -> Result<int64_t> {
    // one business's copies begin and end one at a time
    w.exec_params("SELECT 1 FROM businesses WHERE id = $1 FOR UPDATE", business);
    // what an interrupted upload left
    w.exec_params(
        "DELETE FROM backups WHERE business_id = $1 AND NOT complete AND created_at < to_timestamp($2) - interval '1 day'",
        business, now);
    auto copies = completeCopies(w, business);
    if (!copies) return std::unexpected(copies.error());
    // The coming copy takes part in the calculation under id 0, as it has no row yet. Its age is
    // zero, so it is not pruned itself but can displace an older copy of its month.
    copies->insert(copies->begin(), BackupInfo{0, now, size, ""});
    auto pruned = backupsToPrune(*copies, now);
    int64_t kept = 0;
    for (auto& c : *copies)
      if (std::find(pruned.begin(), pruned.end(), c.id) == pruned.end() || c.id == 0) kept += c.size;
    // Counts what will be left after pruning, not what is stored now. With room for 1000, 600 kept
    // and 300 new fit, while 600 and 500 are refused; exactly 1000 still fits.
    if (kept > quotas_.backupBytes) return fail(ErrorCode::Quota, kBackupsFull);
    auto r = w.exec_params("INSERT INTO backups (business_id, created_at) VALUES ($1, to_timestamp($2)) RETURNING id",
                           business, now);
    return r[0][0].as<int64_t>();
  });
}

// Each piece is stored by a statement of its own, with no transaction around the whole upload.
// Whether they all arrived shows only in finishBackup, by the sum of their lengths.
Status Storage::putBackupPiece(int64_t backup, int seq, std::string_view bytes) {
  return impl_->once([&](pqxx::nontransaction& w) -> Status {
    w.exec_params("INSERT INTO backup_pieces (backup_id, seq, data) VALUES ($1, $2, $3)", backup, seq,
                  pqxx::binarystring(bytes.data(), bytes.size()));
    return {};
  });
}

// Turns an upload into a copy that counts, and prunes in the same transaction: the old copies go
// only if the new one is there. It takes the same row lock as beginBackup.
Result<BackupInfo> Storage::finishBackup(int64_t business, int64_t backup, int64_t size, const std::string& sha256,
                                         const std::string& loginHash, int64_t now) {
  return impl_->run([&](pqxx::work& w) -> Result<BackupInfo> {
    w.exec_params("SELECT 1 FROM businesses WHERE id = $1 FOR UPDATE", business);
    // The LEFT JOIN yields a row with sum 0 for an upload without pieces. No row at all means that
    // the id is unknown, belongs to another business or is already complete, so finishing twice
    // fails.
    auto got = w.exec_params(
        "SELECT coalesce(sum(length(p.data)), 0) FROM backups b LEFT JOIN backup_pieces p ON p.backup_id = b.id "
        "WHERE b.id = $1 AND b.business_id = $2 AND NOT b.complete GROUP BY b.id",
        backup, business);
    if (got.empty() || got[0][0].as<int64_t>() != size) return fail("Die Sicherung ist nicht vollständig angekommen.");
    // The time is set anew, so a copy's age counts from its completion and not from the start of
    // its upload.
    w.exec_params("UPDATE backups SET complete = true, size = $2, sha256 = $3, created_at = to_timestamp($4) WHERE id = $1",
                  backup, size, sha256, now);
    // An empty hash leaves the stored login as it was. Otherwise it must be the hash that
    // businessOfBackupLogin forms, or that lookup finds nothing.
    if (!loginHash.empty())
      w.exec_params("UPDATE businesses SET backup_login = $2 WHERE id = $1", business, loginHash);
    // Read after the update, so the new copy is in the list and counts as the newest of its month.
    auto copies = completeCopies(w, business);
    if (!copies) return std::unexpected(copies.error());
    for (int64_t id : backupsToPrune(*copies, now)) w.exec_params("DELETE FROM backups WHERE id = $1", id);
    return BackupInfo{backup, now, size, sha256};
  });
}

// The condition on complete keeps a finished copy from being removed this way, even if its id is
// passed.
Status Storage::dropBackup(int64_t backup) {
  return impl_->once([&](pqxx::nontransaction& w) -> Status {
    w.exec_params("DELETE FROM backups WHERE id = $1 AND NOT complete", backup);
    return {};
  });
}

Result<std::vector<BackupInfo>> Storage::backups(int64_t business) {
  return impl_->run([&](pqxx::work& w) { return completeCopies(w, business); });
}

// Empty when the id is unknown, still uploading or of another business; a failure means only that
// the query did not succeed.
Result<std::optional<BackupInfo>> Storage::backup(int64_t business, int64_t id) {
  return impl_->once([&](pqxx::nontransaction& w) -> Result<std::optional<BackupInfo>> {
    auto r = w.exec_params(
        "SELECT id, extract(epoch FROM created_at)::bigint, size, sha256 FROM backups "
        "WHERE id = $1 AND business_id = $2 AND complete",
        id, business);
    if (r.empty()) return std::optional<BackupInfo>();
    return BackupInfo{r[0][0].as<int64_t>(), r[0][1].as<int64_t>(), r[0][2].as<int64_t>(), r[0][3].as<std::string>()};
  });
}

// Asks by the copy's id alone; the match with the business is made in backup(). A number without a
// piece gives an empty result and not a failure.
Result<std::optional<std::string>> Storage::backupPiece(int64_t backup, int seq) {
  return impl_->once([&](pqxx::nontransaction& w) -> Result<std::optional<std::string>> {
    auto r = w.exec_params("SELECT data FROM backup_pieces WHERE backup_id = $1 AND seq = $2", backup, seq);
    if (r.empty()) return std::optional<std::string>();
    return std::optional<std::string>(pqxx::binarystring(r[0][0]).str());
  });
}

Result<std::optional<int64_t>> Storage::businessOfBackupLogin(const std::string& code, const std::string& login) {
  // An empty code or a login of another length cannot match and is answered without the database.
  if (code.empty() || login.size() != 64) return std::optional<int64_t>();
  std::string hash = secret::sha256Hex(login);
  return impl_->once([&](pqxx::nontransaction& w) -> Result<std::optional<int64_t>> {
    // Only the login's hash is stored, so hashes are compared. The code is put in capitals first,
    // which lets it be typed in small letters.
    auto r = w.exec_params("SELECT id FROM businesses WHERE code = $1 AND backup_login = $2", upperCode(code), hash);
    if (r.empty()) return std::optional<int64_t>();
    return std::optional<int64_t>(r[0][0].as<int64_t>());
  });
}

// Gives the business a fresh secret through turnSecret and returns it with the id, as text, and
// the code. If the secret cannot be made, the code is not read.
Result<Registration> Storage::handOver(int64_t business) {
  auto fresh = turnSecret(business);
  if (!fresh) return std::unexpected(fresh.error());
  return impl_->once([&](pqxx::nontransaction& w) -> Result<Registration> {
    auto r = w.exec_params("SELECT code FROM businesses WHERE id = $1", business);
    if (r.empty()) return fail("Der Betrieb ist nicht mehr angemeldet.");
    return Registration{std::to_string(business), *fresh, r[0][0].as<std::string>()};
  });
}
}  // namespace service
