// The store: owns daten.json and the current data set. Readers get an immutable snapshot;
// every change runs on a copy that replaces the current data only when the change and the
// save both succeed. Saves are durable and atomic; backups go to "Sicherungen".
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/journal.h"
#include "store/model.h"

class DirLock;

struct StoreOptions {
  // How long a start waits for another process to release the data folder.
  std::chrono::milliseconds lockWait{10000};
  // Tests: asked after a change is saved and before its journal entries are appended; true acts
  // as if the program stopped right there.
  std::function<bool()> stopAfterSave;
};

class Store {
 public:
  using Change = std::function<Status(Data&)>;

  static Result<std::unique_ptr<Store>> OpenStore(const std::filesystem::path& dir, StoreOptions opt = {});
  ~Store();

  // The current data set, or null while there is none.
  std::shared_ptr<const Data> Get() const;
  // Runs the change on a copy of the data and saves it.
  Status Update(const Change& fn);
  // The same for an operation that answers a value (a number given, a record made): the value,
  // once the change is saved.
  template <class F>
    requires(!std::is_same_v<std::invoke_result_t<F&, Data&>, Status>)
  std::invoke_result_t<F&, Data&> Update(F&& fn) {
    using Answer = std::invoke_result_t<F&, Data&>;
    std::optional<typename Answer::value_type> value;
    auto st = Update(Change([&](Data& d) -> Status {
      auto got = fn(d);
      if (!got) return std::unexpected(got.error());
      value = std::move(*got);
      return {};
    }));
    if (!st) return std::unexpected(st.error());
    return std::move(*value);
  }
  // Makes `d` the current data set (takeover or fresh start), recording where it came from.
  Status Replace(Data d, const std::string& origin);
  // Takes over a data file given as bytes: keeps a copy in the backup folder, backs up the
  // current data and replaces it.
  Status ImportBytes(std::string_view bytes, const std::string& origin);
  Status ImportPath(const std::filesystem::path& p);
  // One of the automatic backups (a name from Backups()) becomes the current data set, after a
  // backup of the present one.
  Status RestoreBackup(const std::string& name);
  // Where no data exists yet (a new computer): the data file and journal of a copy become this
  // store's byte for byte (a file of an older version is adapted as at start). Refused where data
  // exists, and for a data file that cannot be read; then nothing is written.
  Status AdoptCopy(const std::string& data, const std::string& journalText);
  // The bytes of daten.json, read under the write lock (never a half-written save).
  Result<std::string> ReadDataFile();
  // A backup under the write lock (for steps outside a change); full path or empty.
  std::string BackupLocked(const std::string& label);
  // Under the write lock: a "vor-Zurueckwechseln" backup (no backup, no restore), then the bytes
  // over daten.json. From then on the store refuses every change until the process ends, so that
  // nothing the running program still holds overwrites the restored file; a restart reads it.
  Status RestoreFileLocked(const std::string& bytes);
  // Undoes a restore whose program swap failed: writes the data held in memory back and takes
  // changes again.
  Status UndoRestoreLocked();
  // Backup file names, newest first.
  std::vector<std::string> Backups() const;

  // Runs after every change and before its save, on the data as it was and as it is to become:
  // what must happen with a change whatever page made it (an invoice issued gets its document
  // kept). A failure refuses the change.
  using BeforeSave = std::function<Status(const Data& before, Data& after)>;
  void setBeforeSave(BeforeSave f) { beforeSave_ = std::move(f); }
  // The data file and the journal as one state (both read under one hold of the write lock):
  // what a copy of the books carries.
  Result<std::pair<std::string, std::string>> ReadBooks();
  // The journal's text, read under the write lock, and the check of its chain.
  Result<std::string> ReadJournal();
  journal::Check CheckJournal();
  // Takes over the journal of a backup that is restored: a journal here that holds it already
  // stays; one of another chain (a new computer's first start) is kept beside as
  // "journal_bis_<time>.jsonl" and the backup's follows its books.
  Status AdoptJournal(const std::string& text);
  std::filesystem::path journalFile() const { return dir_ / journal::kFileName; }

  // Copies daten.json into the backup folder; the caller holds the write lock. Returns the
  // full path, or empty text when no backup could be made.
  std::string backup(const std::string& label);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path dataFile() const { return dir_ / "daten.json"; }
  std::filesystem::path backupDir() const { return dir_ / "Sicherungen"; }

 private:
  Store(std::filesystem::path dir, std::unique_ptr<DirLock> lock, StoreOptions opt);
  Status saveLocked(Data& d);
  void publish(std::shared_ptr<Data> d);
  // Saves `work` with the journal entries of these events; then appends them to the journal.
  Status saveJournaled(Data& work, const std::vector<journal::Event>& events);

  StoreOptions opt_;
  BeforeSave beforeSave_;
  journal::File journal_;
  std::filesystem::path dir_;
  std::unique_ptr<DirLock> lock_;
  std::mutex writeMu_;           // one change, save or backup at a time
  mutable std::mutex ptrMu_;     // guards only the pointer below
  std::shared_ptr<const Data> data_;
  bool restored_ = false;        // guarded by writeMu_
  // The file this store wrote last (guarded by writeMu_): its generation, the one its records'
  // spans name, and its size and time, by which a save sees that the file is still that one.
  uint64_t fileGen_ = 0;
  std::uintmax_t fileSize_ = 0;
  std::filesystem::file_time_type fileTime_{};
};

// The refusal of every change after a restore, until the program has restarted.
extern const char* const kRestarting;

// Brings freshly read data to the current format; true when anything changed.
Result<bool> migrate(Data& d);
// Name of a backup file made at `t` for `label`.
std::string backupName(std::chrono::system_clock::time_point t, const std::string& label);
