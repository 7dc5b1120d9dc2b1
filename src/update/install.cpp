/*
 * Replaces the running program with a downloaded version, and switches back to the one before.
 * installSteps backs up the data, downloads and checks the file, lets it test itself and only then
 * swaps it in by renaming, so a failure before the swap leaves the installed program in place. The
 * replaced program stays beside it as ".vorher", which is what rollbackSteps needs. The history
 * entry written at install time tells the rollback which version it returns to and whether older
 * data must come back with it.
 */
#include "update/install.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "store/format.h"
#include "store/model.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace update {
namespace {
// The version comes from the manifest and becomes part of a backup file name, so path separators
// and blanks are dropped: "3.2/0 b" gives "3.20b".
std::string safeLabel(const std::string& v) {
  std::string out;
  for (char c : v)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') out += c;
  return out;
}

// program paths are UTF-8 text here (a user folder may be called "Jürg")
Status rename(const std::string& from, const std::string& to) { return fsx::renameFile(fsx::u8path(from), fsx::u8path(to)); }

void removeFile(const std::string& file) {
  std::error_code ec;
  fs::remove(fsx::u8path(file), ec);
}
}  // namespace

std::string exePath() {
  auto p = paths::executablePath();
  return p ? fsx::u8text(*p) : std::string();
}

std::string withoutExtension(const std::string& exe) {
  for (size_t i = exe.size(); i-- > 0;) {
    // Stopping at the separator keeps a dot in a folder name from being taken for an extension:
    // "/opt/a.b/prog" is returned whole.
    if (exe[i] == '/' || exe[i] == '\\') break;
    if (exe[i] == '.') return exe.substr(0, i);
  }
  return exe;
}

Result<std::string> download(const std::string& url, const std::string& digest, int64_t size, const std::string& base) {
  if (auto st = fileUsable(UpdateFile{url, digest, size}, base); !st) return std::unexpected(st.error());
  http::ClientRequest req;
  req.url = fileURL(url, base);
  req.timeout = std::chrono::seconds(60);
  req.maxBytes = 200u << 20;
  req.maxRedirects = 5;
  auto res = http::exchange(req);
  if (!res) return fail("Download fehlgeschlagen (Internet?)");
  if (res->status != 200) return fail("Download fehlgeschlagen (Fehler " + std::to_string(res->status) + ")");
  const std::string& b = res->body;
  // A size of 0 means the manifest gave none; then only the digest decides.
  if (size > 0 && static_cast<int64_t>(b.size()) != size)
    return fail("Download unvollständig (" + std::to_string(b.size()) + " statt " + std::to_string(size) + " Bytes)");
  // fileUsable also lets upper-case hex digits through, so the digest is lowered before the
  // comparison.
  if (fmtx::lowerText(digest) != secret::sha256Hex(b)) return fail("Prüfsumme stimmt nicht – Datei wird nicht verwendet");
  return b;
}

std::string lastLine(const std::string& text) {
  std::string t = fmtx::trimText(text);
  auto nl = t.rfind('\n');
  if (nl == std::string::npos) return t.substr(0, std::min<size_t>(300, t.size()));
  return t.substr(nl + 1);
}

Status selftest(const std::string& newFile, const std::string& version, const fs::path& dataDir) {
  // the new file runs on the real data folder, hidden; standard error joins standard output
  proc::RunOptions opt;
  opt.env = {{"TARVOLIN3_DATEN", fsx::u8text(dataDir)}};
  opt.withErrors = true;
  auto run = proc::runWithTimeout(newFile, {"--selbsttest"}, std::chrono::seconds(30), opt);
  std::string text = run ? fmtx::trimText(run->out) : "";
  // All conditions must hold: started, exit code 0, within 30 seconds, and output beginning with
  // "OK ". For version 3.2.0 the whole trimmed output must be "OK 3.2.0", since everything after
  // the first three characters is compared with the version.
  bool ok = run && run->exitCode == 0 && !run->timedOut && text.starts_with("OK ");
  if (!ok) {
    std::string why = lastLine(text);
    if (why.empty()) why = run ? (run->timedOut ? "Zeitlimit überschritten" : "Exit-Code " + std::to_string(run->exitCode)) : run.error().msg;
    return fail("Die neue Version hat den Selbsttest nicht bestanden: " + why);
  }
  std::string reported = text.substr(3);
  if (reported != version) return fail("Die geladene Datei meldet Version " + reported + " statt " + version);
  return {};
}

// The order matters: the backup comes before the download, and the self-test before the first
// rename, because the new program runs on the real data folder. Without a store or without data
// there is nothing to back up, and the update goes on.
Status installSteps(const std::string& exe, const Manifest& m, Store* store, const fs::path& dataDir) {
  if (exe.empty()) return fail("Programmdatei nicht gefunden");
  std::string backupPath;
  int64_t schema = 0;
  if (store && store->Get()) {
    // The data format before the update; rollbackSteps compares it with the format in use then.
    schema = store->Get()->tv3_meta.data_schema;
    backupPath = store->BackupLocked("vor-Update-" + safeLabel(m.version));
    if (backupPath.empty()) return fail("Sicherung vor dem Update fehlgeschlagen – Update abgebrochen");
  }
  // at() throws when the manifest has no file for this platform; checkUpdates publishes only
  // manifests that have one.
  auto file = m.dateien.at(kPlatform);
  auto bytes = download(file.url, file.sha256, file.groesse, m.base);
  if (!bytes) return std::unexpected(bytes.error());
  // "prog.exe" gives "prog.neu.exe" in the same folder, so the later rename does not have to cross
  // file systems.
  std::string fresh = withoutExtension(exe) + ".neu.exe";
  removeFile(fresh);
  // whatever goes wrong from here on, the downloaded file does not stay behind
  auto failed = [&](const Error& e) -> Status {
    removeFile(fresh);
    return std::unexpected(e);
  };
  if (auto st = fsx::writeFile(fsx::u8path(fresh), *bytes, 0755); !st)
    return failed(Error("Neue Version kann nicht gespeichert werden: " + st.error().msg));
  (void)fsx::makeExecutable(fsx::u8path(fresh));
  if (auto st = selftest(fresh, m.version, dataDir); !st) return failed(st.error());
  // the running file is moved aside, never deleted: Windows allows that while it runs
  removeFile(exe + ".vorher");
  if (auto st = rename(exe, exe + ".vorher"); !st)
    return failed(Error("Programm kann nicht ersetzt werden: " + st.error().msg));
  // If the second rename fails, the first is reversed so that a program stands at the usual path
  // again.
  if (auto st = rename(fresh, exe); !st) {
    (void)rename(exe + ".vorher", exe);
    return failed(Error("Programm kann nicht ersetzt werden: " + st.error().msg));
  }
  // Written only after the swap succeeded. Just the file name of the backup is stored, because
  // rollbackSteps looks it up in the store's backup folder.
  addUpdateLog(dataDir, {clk::rfc3339(clk::now()), kAppVersion, m.version, fsx::u8text(fsx::u8path(backupPath).filename()), "Update", schema});
  logx::info("Update {} → {} installiert, Sicherung {}", kAppVersion, m.version, backupPath);
  return {};
}

Result<RollbackResult> rollbackSteps(const std::string& exe, Store* store, const fs::path& dataDir) {
  std::error_code ec;
  if (exe.empty() || !fs::exists(fsx::u8path(exe + ".vorher"), ec)) return fail("Keine vorherige Version vorhanden.");
  RollbackResult res{"vorher", ""};
  auto log = updateLog(dataDir);
  // The last matching entry wins, so after repeated switches the most recent way to the running
  // version counts; without one the target is just called "vorher".
  for (auto& e : log)
    if (e.Nach == kAppVersion) res.target = e.Von;
  if (store && store->Get()) {
    const LogEntry* last = nullptr;
    for (auto& e : log)
      if (e.Art == "Update" && e.Nach == kAppVersion) last = &e;
    // Data go back only when the update raised their format: from 4 to 5 the backup is restored,
    // while at 5 and 5 the current data stay, with everything entered since the update.
    if (last && last->SchemaVorher > 0 && last->SchemaVorher < store->Get()->tv3_meta.data_schema && !last->Sicherung.empty()) {
      auto bytes = fsx::readFile(store->backupDir() / last->Sicherung);
      if (!bytes) return fail("Sicherung " + last->Sicherung + " nicht lesbar – Zurückwechseln abgebrochen.");
      if (auto st = store->RestoreFileLocked(*bytes); !st) return std::unexpected(st.error());
      res.restored = last->Sicherung;
    }
  }
  // once the older data are back on disk, only a restart may touch the file; when the program
  // cannot be swapped after all, the newer data are written back
  auto undo = [&](const Error& e) -> Result<RollbackResult> {
    if (store && !res.restored.empty()) (void)store->UndoRestoreLocked();
    return std::unexpected(e);
  };
  // The two programs change places in three renames by way of ".tausch". Afterwards ".vorher"
  // holds the version just left, so a further rollback leads back to it.
  removeFile(exe + ".tausch");
  if (auto st = rename(exe, exe + ".tausch"); !st) return undo(st.error());
  if (auto st = rename(exe + ".vorher", exe); !st) {
    (void)rename(exe + ".tausch", exe);
    return undo(st.error());
  }
  (void)rename(exe + ".tausch", exe + ".vorher");
  // The kind "Zurück" keeps this entry out of the search for a backup to restore, yet its versions
  // still name the target of a later rollback.
  addUpdateLog(dataDir, {clk::rfc3339(clk::now()), kAppVersion, res.target, res.restored, "Zurück", 0});
  logx::info("Zurück von {} auf {} (Sicherung zurückgeholt: \"{}\")", kAppVersion, res.target, res.restored);
  return res;
}
}  // namespace update
