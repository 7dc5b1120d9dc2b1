#include "store/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/clock.h"
#include "platform/dir_lock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "store/takeover.h"
#include "store/money.h"

namespace fs = std::filesystem;

Result<bool> migrate(Data& d) {
  auto& m = d.tv3_meta;
  if (m.data_schema > kDataSchema)
    return fail(fmt::format(
        "die Daten stammen von einer neueren Tarvolin-Version (Format {}). Bitte Tarvolin aktualisieren",
        m.data_schema));
  bool changed = false;
  if (m.data_schema <= 0) {
    m.data_schema = kDataSchema;
    changed = true;
  }
  if (m.app_version != kAppVersion) {
    m.app_version = kAppVersion;
    changed = true;
  }
  return changed;
}

std::string backupName(std::chrono::system_clock::time_point t, const std::string& label) {
  return "daten_" + clk::formatLocal(t, "%Y-%m-%d_%H-%M-%S") + "_" + label + ".json";
}

Store::Store(fs::path dir, std::unique_ptr<DirLock> lock, StoreOptions opt)
    : opt_(std::move(opt)), journal_(dir / journal::kFileName), dir_(std::move(dir)), lock_(std::move(lock)) {}
Store::~Store() = default;

Result<std::unique_ptr<Store>> Store::OpenStore(const fs::path& dir, StoreOptions opt) {
  if (auto st = fsx::makeDirs(dir / "Sicherungen", 0700); !st) return std::unexpected(st.error());
  auto lock = DirLock::acquire(dir, opt.lockWait);
  if (!lock) return std::unexpected(lock.error());
  std::unique_ptr<Store> s(new Store(dir, std::move(*lock), std::move(opt)));

  std::optional<Result<Data>> decoded;
  {
    auto file = fsx::MappedFile::open(s->dataFile());
    if (!file) {
      if (!file.error().notFound) return fail(file.error().msg);
      if (auto st = s->journal_.open({}); !st) return std::unexpected(st.error());
      return s;
    }
    decoded.emplace(decodeData(file->bytes()));
  }  // unmapped before anything replaces the file (Windows refuses to replace a mapped file)
  auto& data = *decoded;
  if (!data) return fail("daten.json kann nicht gelesen werden: " + data.error().msg);
  // entries saved with the data that the journal did not get (the program stopped between)
  if (auto st = s->journal_.open(data->journal_pending); !st)
    logx::info("Journal kann nicht nachgeführt werden: {}", st.error().msg);
  auto changed = migrate(*data);
  if (!changed) return std::unexpected(changed.error());
  if (*changed) {
    std::lock_guard lk(s->writeMu_);
    s->backup("vor-Datenanpassung");
    if (auto st = s->saveLocked(*data); !st) return std::unexpected(st.error());
  }
  s->publish(std::make_shared<Data>(std::move(*data)));
  return s;
}

std::shared_ptr<const Data> Store::Get() const {
  std::lock_guard lk(ptrMu_);
  return data_;
}

void Store::publish(std::shared_ptr<Data> d) {
  // published data never changes again: its lookups may use an index
  d->index.freeze();
  std::lock_guard lk(ptrMu_);
  data_ = std::move(d);
}

const char* const kRestarting = "Tarvolin startet neu – bitte warten.";

Status Store::Update(const Change& fn) {
  std::lock_guard lk(writeMu_);
  if (restored_) return fail(kRestarting);
  auto cur = Get();
  if (!cur) return fail("Noch keine Daten vorhanden.");

  // The daily backup keeps the state left by the last change before today. The day counts as
  // done even when the copy failed or the change below fails, so it is tried once a day.
  std::string today = clk::localDate(clk::now());
  bool dailyDue = cur->tv3_meta.last_backup != today;
  if (dailyDue) backup("Tagessicherung");

  auto work = std::make_shared<Data>(*cur);
  if (dailyDue) work->tv3_meta.last_backup = today;
  // On failure only the day of the backup is kept; it is written with the next save.
  auto keepBackupDay = [&] {
    if (!dailyDue) return;
    auto marked = std::make_shared<Data>(*cur);
    marked->tv3_meta.last_backup = today;
    publish(std::move(marked));
  };
  if (auto st = fn(*work); !st) {
    keepBackupDay();
    return st;
  }
  if (beforeSave_)
    if (auto st = beforeSave_(*cur, *work); !st) {
      keepBackupDay();
      return st;
    }
  work->tv3_meta.local_changes = true;
  if (auto st = saveJournaled(*work, journal::changes(*cur, *work)); !st) {
    keepBackupDay();
    return st;
  }
  publish(std::move(work));
  return {};
}

Status Store::saveJournaled(Data& work, const std::vector<journal::Event>& events) {
  int64_t seq = journal_.handedSeq();
  std::string hash = journal_.handedHash();
  auto lines = journal_.chain(events, clk::rfc3339(clk::now()));
  // what the current data carries (data that replaces it brings its own, stale, entries)
  auto cur = Get();
  work.journal_pending = journal_.pendingWith(cur ? cur->journal_pending : work.journal_pending, lines);
  if (auto st = saveLocked(work); !st) {
    journal_.rollback(seq, std::move(hash));
    return st;
  }
  if (opt_.stopAfterSave && opt_.stopAfterSave()) return {};
  // the entries are safe in the data file: a journal that cannot be written now gets them later
  if (auto st = journal_.append(work.journal_pending); !st)
    logx::info("Journal kann nicht geschrieben werden (Einträge bleiben in daten.json): {}", st.error().msg);
  return {};
}

namespace {
Result<std::string> journalText(const fs::path& file) {
  auto bytes = fsx::readFile(file);
  if (!bytes) {
    if (bytes.error().notFound) return std::string();
    return fail("Das Journal kann nicht gelesen werden.");
  }
  return std::move(*bytes);
}
}  // namespace

Result<std::string> Store::ReadJournal() {
  std::lock_guard lk(writeMu_);
  return journalText(journalFile());
}

Result<std::pair<std::string, std::string>> Store::ReadBooks() {
  std::lock_guard lk(writeMu_);
  auto data = fsx::readFile(dataFile());
  if (!data) return fail(data.error().msg);
  auto journal = journalText(journalFile());
  if (!journal) return std::unexpected(journal.error());
  return std::pair{std::move(*data), std::move(*journal)};
}

Status Store::AdoptJournal(const std::string& text) {
  std::lock_guard lk(writeMu_);
  if (text.empty()) return {};
  auto cur = fsx::readFile(journalFile());
  std::string here = cur ? *cur : "";
  // the same chain, and this one holds the backup's already
  if (here.starts_with(text)) return {};
  if (!here.empty() && !text.starts_with(here)) {
    // another chain (the data set this one replaces): kept beside, the books' own journal follows them
    fs::path aside = dir_ / ("journal_bis_" + clk::formatLocal(clk::now(), "%Y-%m-%d_%H-%M-%S") + ".jsonl");
    if (auto st = fsx::writeFileAtomic(aside, here, 0600); !st) return st;
    logx::info("Journal des ersetzten Datenstands aufbewahrt als {}", fsx::u8text(aside.filename()));
  }
  if (auto st = fsx::writeFileAtomic(journalFile(), text, 0600); !st) return st;
  journal_ = journal::File(journalFile());
  return journal_.open({});
}

journal::Check Store::CheckJournal() {
  auto text = ReadJournal();
  auto cur = Get();
  std::string newest = cur && !cur->journal_pending.empty() ? cur->journal_pending.back() : "";
  if (!text) return {false, 0, 0, text.error().msg};
  return journal::verify(*text, newest);
}

Status Store::Replace(Data d, const std::string& origin) {
  std::lock_guard lk(writeMu_);
  if (restored_) return fail(kRestarting);
  // the present state is kept first; without that copy nothing is replaced
  if (Get() && backup("vor-Uebernahme").empty())
    return fail("Der jetzige Stand konnte nicht gesichert werden; es wurde nichts ersetzt.");
  auto& m = d.tv3_meta;
  m.data_schema = kDataSchema;
  m.app_version = kAppVersion;
  m.imported_from = origin;
  m.imported_at = clk::rfc3339(clk::now());
  m.local_changes = false;
  if (auto st = saveJournaled(d, {{"Daten ersetzt", "", "", "", origin, ""}}); !st) return st;
  publish(std::make_shared<Data>(std::move(d)));
  return {};
}

Status Store::AdoptCopy(const std::string& data, const std::string& journalText) {
  std::lock_guard lk(writeMu_);
  if (restored_) return fail(kRestarting);
  if (Get()) return fail("Hier sind schon Daten vorhanden – eine ältere Sicherung lässt sich unter «Daten & Sicherung» zurückholen.");
  auto d = decodeData(data);
  if (!d) return fail("Die Datendatei der Sicherung kann nicht gelesen werden: " + d.error().msg);
  auto changed = migrate(*d);
  if (!changed) return std::unexpected(changed.error());
  if (auto st = fsx::writeFileAtomic(journalFile(), journalText, 0600); !st) return st;
  journal_ = journal::File(journalFile());
  if (auto st = journal_.open(d->journal_pending); !st) return st;
  if (auto st = fsx::writeFileAtomic(dataFile(), data, 0600); !st) return st;
  fileGen_ = 0;  // not a file this store wrote
  if (*changed) {
    backup("vor-Datenanpassung");
    if (auto st = saveLocked(*d); !st) return st;
  }
  publish(std::make_shared<Data>(std::move(*d)));
  return {};
}

Status Store::ImportBytes(std::string_view bytes, const std::string& origin) {
  auto d = parseTarvolin2(bytes);
  if (!d) return std::unexpected(d.error());
  std::error_code ec;
  fs::create_directories(backupDir(), ec);
  // a file of this program says so by its own member; the predecessor's files have none
  const char* from = d->tv3_meta.app_version.empty() ? "_aus_Tarvolin-2.json" : "_Sicherung.json";
  (void)fsx::writeFileAtomic(backupDir() / ("uebernommen_" + clk::formatLocal(clk::now(), "%Y-%m-%d_%H-%M-%S") + from),
                       bytes, 0600);
  return Replace(std::move(*d), origin);
}

Status Store::RestoreBackup(const std::string& name) {
  auto names = Backups();
  if (std::find(names.begin(), names.end(), name) == names.end()) return fail("Diese Sicherung gibt es nicht.");
  auto bytes = fsx::readFile(backupDir() / fsx::u8path(name));
  if (!bytes) return fail("Die Sicherung kann nicht gelesen werden: " + bytes.error().msg);
  auto d = parseTarvolin2(*bytes);
  if (!d) return std::unexpected(d.error());
  return Replace(std::move(*d), "Sicherung " + name);
}

Status Store::ImportPath(const fs::path& p) {
  auto bytes = fsx::readFile(p);
  if (!bytes) return fail("Die Datei kann nicht gelesen werden: " + bytes.error().msg);
  return ImportBytes(*bytes, fsx::u8text(p));
}

std::string Store::BackupLocked(const std::string& label) {
  std::lock_guard lk(writeMu_);
  return backup(label);
}

Status Store::RestoreFileLocked(const std::string& bytes) {
  std::lock_guard lk(writeMu_);
  if (restored_) return fail(kRestarting);
  if (backup("vor-Zurueckwechseln").empty())
    return fail("Sicherung vor dem Zurückwechseln fehlgeschlagen – Zurückwechseln abgebrochen.");
  fileGen_ = 0;  // no longer the file this store wrote
  if (auto st = fsx::writeFileAtomic(dataFile(), bytes, 0600); !st) return st;
  restored_ = true;
  return {};
}

Status Store::UndoRestoreLocked() {
  std::lock_guard lk(writeMu_);
  auto cur = Get();
  if (!cur) return {};
  auto copy = *cur;
  if (auto st = saveLocked(copy); !st) return st;
  restored_ = false;
  return {};
}

Result<std::string> Store::ReadDataFile() {
  std::lock_guard lk(writeMu_);
  auto bytes = fsx::readFile(dataFile());
  if (!bytes) return fail(bytes.error().msg);
  return std::move(*bytes);
}

namespace {
// Generations of written files, unique in the process: a record shared between the data sets of
// two stores never takes its text from the wrong file.
std::atomic<uint64_t> g_fileGen{0};
}  // namespace

Status Store::saveLocked(Data& d) {
  d.tv3_meta.changed_at = clk::rfc3339(clk::now());
  // Records unchanged since the last save are copied from the file as written then, when it is
  // still that file; everything else is encoded anew. The text goes to the disk as it is made.
  std::optional<fsx::FileReader> old;
  uint64_t oldGen = 0;
  std::error_code ec1, ec2;
  auto size = fs::file_size(dataFile(), ec1);
  auto time = fs::last_write_time(dataFile(), ec2);
  if (fileGen_ != 0 && !ec1 && !ec2 && size == fileSize_ && time == fileTime_) {
    if (auto r = fsx::FileReader::open(dataFile())) {
      old.emplace(std::move(*r));
      oldGen = fileGen_;
    }
  }
  OldText readOld;
  if (old)
    readOld = [&](uint64_t off, size_t n, std::string& out) {
      if (off > size || n > size - off) return Status(fail("daten.json ist kürzer als erwartet"));
      return old->appendAt(off, n, out);
    };
  auto file = fsx::AtomicWriter::begin(dataFile(), 0600);
  if (!file) return std::unexpected(file.error());
  uint64_t gen = ++g_fileGen;
  auto spans = encodeDataReusing(d, readOld, oldGen, gen, [&](std::string_view piece) { return file->write(piece); });
  if (!spans) return std::unexpected(spans.error());
  old.reset();
  if (auto st = file->commit(); !st) return st;
  spans->commit();
  fileGen_ = 0;
  size = fs::file_size(dataFile(), ec1);
  time = fs::last_write_time(dataFile(), ec2);
  if (!ec1 && !ec2 && size == spans->bytes) {
    fileGen_ = gen;
    fileSize_ = size;
    fileTime_ = time;
  }
  return {};
}

std::string Store::backup(const std::string& label) {
  auto bytes = fsx::readFile(dataFile());
  if (!bytes) return {};
  fs::path target = backupDir() / backupName(clk::now(), label);
  // written whole or not at all: a listed backup is always complete
  if (!fsx::writeFileAtomic(target, *bytes, 0600)) return {};
  return fsx::u8text(target);
}

std::vector<std::string> Store::Backups() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(backupDir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = fsx::u8text(it->path().filename());
    if (n.ends_with(".json")) names.push_back(std::move(n));
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}
