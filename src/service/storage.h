// The cloud service's records in PostgreSQL: businesses and their secrets, the lists the program
// uploads, employees' logins, work reports with their files, machine QR identities and usage
// reports, and the counters against abuse. Every call runs in its own transaction on a pooled
// connection. Several instances share one database: the only things an instance keeps between
// calls are which business a secret names and a business's waiting reports, which it forgets
// when the database says they changed (see change_cache.h).
// Answers are JSON in the shapes the desktop program reads.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "service/input.h"

namespace service {
struct DbPool;

// The text of every failure of the database itself (not a refused request); answered with 503.
extern const char* const kDatabaseDown;
// What a business may keep on the service; a request beyond it is refused with these texts
// (answered 429 and 507).
extern const char* const kTooManyReports;
extern const char* const kStorageFull;
// The photos of one report beyond what a report may hold (answered 413: sending it again
// cannot help).
extern const char* const kReportFull;
// The encrypted copies of a business beyond its room (answered 507).
extern const char* const kBackupsFull;
struct Quotas {
  int64_t backupBytes = 1ll << 30;        // the copies of the books a business keeps
  int64_t waitingReports = 200;           // reports not yet fetched by the program
  int64_t reportBytes = 60ll << 20;       // the photos of one report
  int64_t businessBytes = 1ll << 30;      // the photos of its reports not yet fetched
  int incompleteDays = 14;                // a report whose photos never all came is dropped then
};

// One encrypted copy of a business's books: when it arrived (seconds since 1970), its size and
// SHA-256 (hex).
struct BackupInfo {
  int64_t id = 0, at = 0, size = 0;
  std::string sha256;
};
// Of the complete copies, those that are not kept at `now`: every copy of the last 14 days is, and
// of each of the twelve months before (this one included) the newest.
std::vector<int64_t> backupsToPrune(const std::vector<BackupInfo>& copies, int64_t now);
// {"sicherungen": [{id, zeit, groesse, sha256}]} as the program reads the list.
nlohmann::json backupsJson(const std::vector<BackupInfo>& copies);

struct Registration {
  std::string businessId, secret, code;
};

// At most this many planned jobs are kept per business (the program sends two weeks).
inline constexpr size_t kMaxPhoneJobs = 2000;

struct MobileUser {
  int64_t business = 0;
  std::string userId, login, name, businessName;
};

// Who wrote a report that carries a one-time proof, as its sender's session sees it.
struct ProofCheck {
  // Invalid: no proof of this business, or one used for another report; Own: the sender wrote it;
  // WriterBlocked: written by an employee blocked since, who can no longer send it; WaitsForWriter: another
  // employee's report, which waits until its writer logs in on the phone again
  enum class Kind { Invalid, Own, WriterBlocked, WaitsForWriter } kind = Kind::Invalid;
  MobileUser writer;
};

enum class JobFor { Theirs, Others, NotListed };

struct LoginResult {
  // Wrong: code, login or PIN wrong, or the login blocked by the business (alike, so that no
  // answer confirms a PIN); Locked: held for too many wrong attempts
  enum class Kind { Ok, Wrong, Locked } kind = Kind::Wrong;
  std::string token;  // a new session (Ok)
  MobileUser user;
};

struct NewFile {
  std::string kind, mime;
};

struct CreatedReport {
  std::string id;
  std::vector<std::string> fileIds;  // in the order of the request's files
  std::vector<bool> fileStored;      // for a repeated request: which files already arrived
};

struct FileUpload {
  enum class Kind { Stored, Unknown } kind = Kind::Unknown;
  bool complete = false;  // every file of the report has arrived
};

struct QrMachine {
  int64_t business = 0, machineId = 0;
  std::string token, name, unit, businessName;
};

class Storage {
 public:
  // Connects and brings the schema up to date (one instance at a time migrates).
  static Result<std::unique_ptr<Storage>> open(const std::string& conninfo);
  ~Storage();

  bool healthy();
  // What is known without asking the database (for answers given at once); none when not.
  std::optional<bool> knownHealth() const;
  std::optional<int64_t> knownBusiness(const std::string& secret);
  std::optional<std::string> knownWaitingReports(int64_t business);
  void setQuotas(const Quotas& q);

  // Registration: always a new business with its code and secret. The computer's identifier is
  // kept as a hash only and gives no access: a computer that lost its secret starts anew.
  Result<Registration> registerBusiness(const std::string& kennung, const std::string& name, const std::string& version);
  // A new secret for the business; every secret it had before stops working once it is used.
  Result<std::string> turnSecret(int64_t business);
  // The business a secret belongs to (only a hash of the secret is stored); none for unknown ones.
  Result<std::optional<int64_t>> businessOfSecret(const std::string& secret);

  Status putLists(int64_t business, const nlohmann::json& lists);
  // The identifiers another business holds already (they stay with it); the others are stored.
  Result<std::vector<std::string>> putQrMachines(int64_t business, const nlohmann::json& machines);
  Status setBusinessName(int64_t business, const std::string& name);
  // The whole list of logins: missing ones are removed, a given PIN is stored as a slow hash.
  // Answers {"users": [{"id", "has_pin"}]}; a refused list (a login twice) gives Error.
  Result<nlohmann::json> putUsers(int64_t business, const nlohmann::json& users);
  Result<nlohmann::json> ping(int64_t business);
  // Complete reports not yet fetched: [{id, user_name, received, payload, files: [{id, kind, mime}]}].
  Result<std::string> waitingReports(int64_t business);  // as JSON text
  // The bytes and media type of one of the business's files; none when it is not one of them.
  Result<std::optional<std::pair<std::string, std::string>>> file(int64_t business, const std::string& fileId);
  // false when the report is not one of the business's.
  Result<bool> markDone(int64_t business, const std::string& reportId);
  Result<nlohmann::json> submissions(int64_t business);

  // Mobile page: business code, login and PIN from a client address. Within a quarter of an
  // hour: five wrong PINs on one login from one address hold that login there (a stranger
  // cannot lock the employee out of their own phone); more than `perAddress` failed attempts
  // (any login, also unknown ones) hold the address; beyond `perBusiness` wrong PINs on a
  // business's logins, addresses that failed before are held for it while fresh ones still get
  // through. A right PIN takes back its login's failures from that address; a new PIN from the
  // program ends every lock of the login. The PIN hash is made with no database connection held.
  struct LoginLimits {
    int perAddress = 20, perBusiness = 50;
  };
  Result<LoginResult> login(const std::string& code, const std::string& login, const std::string& pin,
                            const std::string& address, const LoginLimits& limits);
  Result<std::optional<MobileUser>> session(const std::string& token);
  // Why the session of `token` ended, when the business ended it: "pin" (a new PIN) or "gesperrt"; else "".
  Result<std::string> endedReason(const std::string& token);
  // `count` one-time proofs for reports the user writes, each good for one report.
  Result<std::vector<std::string>> newProofs(const MobileUser& user, int count);
  // Whose report `clientId` is by its proof; binds the proof to the report unless it waits for its writer.
  Result<ProofCheck> checkProof(const MobileUser& sender, const std::string& proof, const std::string& clientId);
  Status logout(const std::string& token);
  // The lists for the logged-in employee: customers, machines and the jobs planned for them.
  Result<nlohmann::json> mobileLists(const MobileUser& user);
  // A driver starts a job planned for them (false: no such job of theirs); the program takes the
  // starts (job_id, user, at) and then forgets them.
  // Whom the lists plan the job for: the user, only others, or nobody (not listed: reported already, deleted,
  // or outside the days the phones get).
  Result<JobFor> jobFor(const MobileUser& user, int64_t jobId);
  Result<bool> startJob(const MobileUser& user, int64_t jobId);
  Result<nlohmann::json> jobStarts(int64_t business);
  Status forgetJobStarts(int64_t business, const std::vector<int64_t>& jobIds);
  // A report whose files will follow one by one; a repeated request with the same client id
  // answers the report made the first time.
  // `sentBy`: the user whose session sent it, when not its writer (it may then send its photos too).
  Result<CreatedReport> createReport(const MobileUser& user, const std::string& clientId, const nlohmann::json& payload,
                                     const std::vector<NewFile>& files, const std::string& sentBy = "");
  // The file's bytes (checked to be an image, of the given media type); the report becomes
  // complete, and so ready for the program, with its last file.
  Result<FileUpload> storeFile(const MobileUser& user, const std::string& reportId, const std::string& fileId,
                               const std::string& bytes, const std::string& mime);

  // QR form
  Result<std::optional<QrMachine>> qrMachine(const std::string& token);
  // True when the machine's form `formId` has made its use already.
  Result<bool> formFiled(const std::string& token, const std::string& formId);
  // A form sent again with the same `formId` (its page's) gives the use it made the first time.
  Result<std::string> addSubmission(const QrMachine& m, const QrUse& use, const std::string& formId = "");

  // Encrypted copies of the program's books, taken in pieces. A copy of `size` bytes is begun
  // when the business has room for it beside the copies kept (else kBackupsFull); it counts
  // only once finished whole, and pruning happens then.
  Result<int64_t> beginBackup(int64_t business, int64_t size, int64_t now);
  Status putBackupPiece(int64_t backup, int seq, std::string_view bytes);
  // `loginHash`: the hash of the login that fetches the copies on a new computer (kept when given).
  Result<BackupInfo> finishBackup(int64_t business, int64_t backup, int64_t size, const std::string& sha256,
                                  const std::string& loginHash, int64_t now);
  Status dropBackup(int64_t backup);
  // The business's complete copies, newest first; one of them; one piece of it (none past the last).
  Result<std::vector<BackupInfo>> backups(int64_t business);
  Result<std::optional<BackupInfo>> backup(int64_t business, int64_t id);
  Result<std::optional<std::string>> backupPiece(int64_t backup, int seq);
  // The business whose code and copy login these are (the login as the program sends it).
  Result<std::optional<int64_t>> businessOfBackupLogin(const std::string& code, const std::string& login);
  // A new computer takes the business over: a new secret (the old ones end with its first use),
  // with the business's id and code.
  Result<Registration> handOver(int64_t business);

  // Counts one event under `key` and says whether at most `limit` happened within `seconds`
  // (an event refused is not counted).
  Result<bool> allow(const std::string& key, int limit, int seconds);

 private:
  Result<std::string> fetchWaitingReports(int64_t business);

  explicit Storage(std::unique_ptr<DbPool> impl);
  std::unique_ptr<DbPool> impl_;
  Quotas quotas_;
  std::atomic<bool> lastHealthy_{false};
  std::atomic<int64_t> healthyUntil_{0};  // steady clock, milliseconds
};
}  // namespace service
