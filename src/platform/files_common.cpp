// The parts of the file helpers that are the same on every system.
#include <cerrno>
#include <cstring>

#include "platform/files.h"

#include <atomic>

#include "platform/files_detail.h"
#include "platform/log.h"

namespace fsx {

std::string sysError(std::string_view op, const fs::path& p, int err) {
  return std::string(op) + " " + u8text(p) + ": " + std::strerror(err);
}

// The cast to char8_t is what marks the bytes as UTF-8: a path built from plain char would be read
// in the system's own narrow encoding on Windows and turn "ü" into other characters.
fs::path u8path(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string u8text(const fs::path& p) {
  auto s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

namespace detail {
// Each kind of trouble gets its own advice, but only a full disk gets its own code. httpStatus()
// therefore answers 507 for DiskFull, while the other four stay Failed and take the status the
// caller passes as `otherwise`.
Error writeFailure(Trouble t, std::string what) {
  const char* text = "";
  switch (t) {
    case Trouble::DiskFull:
      text = "Speichern nicht möglich: Die Festplatte ist voll. Es ging nichts verloren; bitte Platz schaffen und "
             "nochmals speichern.";
      break;
    case Trouble::NotWritable:
      text = "Speichern nicht möglich: In den Datenordner darf Tarvolin nicht schreiben (schreibgeschützt oder ohne "
             "Berechtigung). Es ging nichts verloren; bitte die Rechte des Ordners prüfen und nochmals speichern.";
      break;
    case Trouble::InUse:
      text = "Speichern nicht möglich: Die Datei ist gerade von einem anderen Programm geöffnet (etwa einer "
             "Datensicherung oder einem Virenprüfer). Es ging nichts verloren; bitte einen Moment warten oder das "
             "andere Programm schliessen und nochmals speichern.";
      break;
    case Trouble::FolderGone:
      text = "Speichern nicht möglich: Der Datenordner ist nicht mehr da (etwa ein USB-Stick oder Netzlaufwerk "
             "getrennt). Es ging nichts verloren; bitte den Ordner wieder verfügbar machen und nochmals speichern.";
      break;
    case Trouble::Other:
      text = "Speichern nicht möglich: Die Festplatte meldet einen Fehler. Es ging nichts verloren; bitte nochmals "
             "speichern und, wenn es wieder nicht geht, den Computer prüfen lassen.";
      break;
  }
  // The log line has to come before `what` is moved into the error below.
  logx::info("Schreiben fehlgeschlagen: {}", what);
  Error e(text, t == Trouble::DiskFull ? ErrorCode::DiskFull : ErrorCode::Failed);
  e.detail = std::move(what);
  return e;
}
}  // namespace detail

Status makeDirs(const fs::path& p, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return {};
  fs::path cur;
  // Goes from the root down, so a parent exists before its child is made: for "/a/b" cur is "/",
  // then "/a", then "/a/b". Folders already there are skipped and keep their permissions; `mode`
  // goes only to those created here.
  for (const auto& part : p) {
    cur /= part;
    if (cur.empty() || fs::is_directory(cur, ec)) continue;
    if (auto st = detail::makeDir(cur, mode); !st) return st;
  }
  if (!fs::is_directory(p, ec))
    return std::unexpected(detail::writeFailure(detail::Trouble::FolderGone, sysError("mkdir", p, ENOTDIR)));
  return {};
}

Status writeFileAtomic(const fs::path& p, std::string_view bytes, unsigned mode) {
  auto w = AtomicWriter::begin(p, mode);
  if (!w) return std::unexpected(w.error());
  // On a failed write `w` is dropped without a commit, which removes the temp file and leaves `p`
  // as it was.
  if (auto st = w->write(bytes); !st) return st;
  return w->commit();
}

AtomicWriter::AtomicWriter(fs::path target, fs::path tmp, std::intptr_t handle)
    : target_(std::move(target)), tmp_(std::move(tmp)), handle_(handle) {}

AtomicWriter::AtomicWriter(AtomicWriter&& o) noexcept
    : target_(std::move(o.target_)), tmp_(std::move(o.tmp_)), handle_(o.handle_), done_(o.done_) {
  // The source gives up both the handle and the temp name, so that only the new object closes and
  // removes the temp file.
  o.handle_ = -1;
  o.tmp_.clear();
}

MappedFile::MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_), mapping_(o.mapping_) {
  // An empty text instead of null keeps bytes() of the moved-from object a valid, empty view.
  o.data_ = "";
  o.size_ = 0;
  o.mapping_ = -1;
}

FileReader::FileReader(FileReader&& o) noexcept : path_(std::move(o.path_)), handle_(o.handle_) { o.handle_ = -1; }

namespace detail {
fs::path tempBeside(const fs::path& p, unsigned long pid) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = p;
  // The pid keeps processes apart and the atomic counter the threads within one: "a.json" in
  // process 812 becomes "a.json.tmp-812-1", then "a.json.tmp-812-2". += extends the file name,
  // where /= would name something inside it; the temp file thus stays in the target's folder.
  tmp += ".tmp-" + std::to_string(pid) + "-" + std::to_string(++counter);
  return tmp;
}
}  // namespace detail
}  // namespace fsx
