// The encrypted copy of the books in the Tarvolin Cloud. The key is made on this computer and
// shown once to the owner as a recovery code; the copies (data file, logos, archive, journal,
// packed by the caller) are sealed here before they leave, so the service keeps only bytes it
// cannot read. A new computer fetches them with the business code and the recovery code alone.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "store/local_config.h"

namespace cloud {
// What a copy holds, packed, and the state it stands for (the data file's SHA-256).
struct Packed {
  std::string zip, state;
};
using Packer = std::function<Result<Packed>()>;

struct CopyInfo {
  int64_t id = 0;
  std::string at;  // RFC 3339, UTC
  int64_t size = 0;
  std::string sha256;
};

// Switching on: a new key is offered (kept, protected, until it is confirmed; an offered one is
// offered again) and its recovery code returned. Confirming with the code's last group makes it
// the key of the copies. Only for a computer linked to the service.
Result<std::string> offerCopyKey(const std::filesystem::path& dir);
Status confirmCopyKey(const std::filesystem::path& dir, const std::string& typedGroup);
// The recovery code of the key offered, else of the key in use ("" when there is none).
std::string shownRecoveryCode(const LocalConfig& local);
Status switchCopiesOff(const std::filesystem::path& dir);

// Packs, seals and sends one copy now (one at a time in this process) and notes how it went in
// the per-computer file.
Status sendCopy(const std::filesystem::path& dir, const Packer& pack);

// This computer's copies on the service, newest first, and one of them opened (the packed bytes).
Result<std::vector<CopyInfo>> listCopies(const std::filesystem::path& dir);
Result<std::string> fetchCopy(const std::filesystem::path& dir, int64_t id);
// A new computer: the same with the business code and the recovery code.
Result<std::vector<CopyInfo>> listCopiesFor(const std::string& code, const std::string& recoveryCode);
Result<std::string> fetchCopyFor(const std::string& code, const std::string& recoveryCode, int64_t id);
// The new computer takes the business over: the service gives it a new secret (the lost
// computer's stops working), and the copies go on with the same key from here.
Status takeOverBusiness(const std::filesystem::path& dir, const std::string& code, const std::string& recoveryCode);

// The line the overview and the settings show: "Cloud-Sicherung: heute 14:02", or after three
// days of failures a line that says why (alarm).
struct CopyState {
  bool on = false, alarm = false;
  std::string line;
};
CopyState copyState(const LocalConfig& local, clk::TimePoint now);

// The copies in the background: after the first change of each day (and on a day after changes
// not yet sent), tried again with growing pauses after a failure, never on a page's time.
class CopyLoop {
 public:
  // `state` gives what Packed::state would be now, without packing.
  CopyLoop(std::filesystem::path dir, Packer pack, std::function<std::string()> state);
  ~CopyLoop();
  void start();
  // A change was saved.
  void changed();
  // "Jetzt sichern": a copy at once, the answer awaited.
  Status sendNow();
  // The program ends: a copy goes up if changes were not sent yet, waiting at most `limit`.
  void finish(std::chrono::seconds limit);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
}  // namespace cloud
