// What an instance keeps in memory of the database: which business a secret names, and a
// business's list of waiting reports. Several instances share the database, so each listens to
// the database's change notices (triggers on the tables send them) and forgets what changed;
// while it does not hear them (the database away, the listening connection lost or silent: it
// is asked a question every second, and an answer late by more than a few seconds is doubt) it
// keeps nothing. An entry past its time is never given out, and an instance also forgets at
// once what it changed itself.
//
// A read from the database is kept only when nothing changed since it began: the caller takes
// `epoch()` before the read and hands it to keep…(); a notice in between makes the keep a no-op.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace service {
// The triggers send on the channel "tarvolin_changes": "r<business>" when its reports changed,
// "s<business>" when one of its secrets ended.

class ChangeCache {
 public:
  // Starts listening on its own connection to the database.
  explicit ChangeCache(const std::string& conninfo);
  ~ChangeCache();
  ChangeCache(const ChangeCache&) = delete;
  ChangeCache& operator=(const ChangeCache&) = delete;

  uint64_t epoch() const;

  // secretHash: the stored hash of a secret
  std::optional<int64_t> business(const std::string& secretHash);
  void keepBusiness(uint64_t epoch, const std::string& secretHash, int64_t business);
  std::optional<std::string> waitingReports(int64_t business);
  void keepWaitingReports(uint64_t epoch, int64_t business, const std::string& list);

  // A secret the database does not know (any more).
  void forgetSecret(const std::string& secretHash);
  // What this instance changed itself.
  void reportsChanged(int64_t business);
  void secretsChanged(int64_t business);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
}  // namespace service
