/*
 * Packs data file, logos, archived documents and journal into one ZIP and brings such a copy back.
 * readBackup only sorts the entries by name into a Restorable; restoreLogos and restoreArchive do
 * the writing. packBooks and adoptBooks tie both directions to a Store. Entry names turn into
 * paths on disk, so plainName is applied when packing, when reading and again when writing.
 */
#include "billing/backup.h"

#include <system_error>

#include "billing/archive.h"
#include "documents/logos.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "store/store.h"
#include "store/takeover.h"

namespace fs = std::filesystem;

namespace billing {
namespace {
// The substr(6) calls below cut off exactly this prefix, so the number and the text have to change
// together.
constexpr const char* kLogoFolder = "Logos/";
constexpr std::string_view kArchiveFolder = "Archiv/";
constexpr const char* kJournalName = "journal.jsonl";
// 20 shifted by 20 bits is 20 MiB, or 20971520 bytes, for each logo.
constexpr size_t kLogoLimit = 20u << 20;

// A logo file's name as it may be written into the folder: no folders, no hidden files.
bool plainName(std::string_view name) {
  // Refusing a leading dot also rules out "." and "..", and without slashes, backslashes or colons
  // a name cannot lead into another folder or drive. The 120 are bytes, so umlauts count double.
  if (name.empty() || name.size() > 120 || name.front() == '.') return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}
// "Archiv/<year>/<file>" with plain names only.
bool archived(std::string_view name) {
  if (!name.starts_with(kArchiveFolder)) return false;
  name.remove_prefix(kArchiveFolder.size());
  size_t slash = name.find('/');
  // Splitting at the first slash leaves any further one in the file part, where plainName refuses
  // it: Archiv/2026/a.pdf passes, Archiv/2026/x/a.pdf does not.
  return slash != std::string_view::npos && plainName(name.substr(0, slash)) && plainName(name.substr(slash + 1));
}
}  // namespace

Result<std::string> backupZip(const std::string& dataFile, const fs::path& logoDir, const fs::path& archiveDir,
                              const std::string& journal, int level) {
  std::vector<zipx::Entry> entries{{kBackupDataName, dataFile}};
  std::error_code ec;
  // A missing logo folder sets ec, so the loop does not run and the backup simply holds no logos.
  for (fs::directory_iterator it(logoDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    std::string name = fsx::u8text(it->path().filename());
    if (!plainName(name)) continue;
    auto bytes = fsx::readFile(it->path());
    // One unreadable file fails the whole backup, so that nobody keeps a copy with an unnoticed
    // gap.
    if (!bytes) return fail("Das Logo «" + name + "» kann nicht gelesen werden: " + bytes.error().msg);
    entries.push_back({kLogoFolder + name, std::move(*bytes)});
  }
  // the archive's year folders and their documents
  for (fs::directory_iterator y(archiveDir, ec), end; !archiveDir.empty() && !ec && y != end; y.increment(ec)) {
    std::string year = fsx::u8text(y->path().filename());
    std::error_code fec;
    if (!plainName(year) || !y->is_directory(fec)) continue;
    for (fs::directory_iterator f(y->path(), fec); !fec && f != end; f.increment(fec)) {
      std::string name = fsx::u8text(f->path().filename());
      std::error_code rec;
      if (!plainName(name) || !f->is_regular_file(rec)) continue;
      auto bytes = fsx::readFile(f->path());
      if (!bytes) return fail("Das archivierte Dokument «" + name + "» kann nicht gelesen werden: " + bytes.error().msg);
      entries.push_back({std::string(kArchiveFolder) + year + "/" + name, std::move(*bytes)});
    }
  }
  if (!journal.empty()) entries.push_back({kJournalName, journal});
  return zipx::write(entries, "ZIP-Datei", level);
}

Result<Restorable> readBackup(std::string_view bytes) {
  Restorable out;
  // Anything that is not a ZIP is taken as a bare data file, without journal, logos or documents;
  // its content is not checked here.
  if (!zipx::isZip(bytes)) {
    out.data = std::string(bytes);
    return out;
  }
  // The last branch of the loop below relies on this filter: what is neither data, journal nor
  // archive must start with Logos/, or substr(6) would cut a wrong name.
  auto wanted = [](const std::string& name) {
    return name == kBackupDataName || name == kJournalName ||
           (name.starts_with(kLogoFolder) && plainName(name.substr(6))) || archived(name);
  };
  // ten years of documents: a PDF is some ten KB, the limit leaves room for many more
  auto entries = zipx::read(bytes, wanted, kImportLimit, 3 * kImportLimit + 10 * kLogoLimit);
  if (!entries) return std::unexpected(entries.error());
  // A flag of its own, because an empty daten.json is still an entry that was found.
  bool data = false;
  for (auto& e : *entries) {
    if (e.name == kBackupDataName) {
      out.data = std::move(e.content);
      data = true;
    } else if (e.name == kJournalName) {
      out.journal = std::move(e.content);
    } else if (archived(e.name)) {
      // Stored without the prefix, as 2026/2026-0003.pdf, which is the form restoreArchive splits.
      out.archive.push_back({e.name.substr(kArchiveFolder.size()), std::move(e.content)});
    } else {
      if (e.content.size() > kLogoLimit) return fail("Das Logo «" + e.name.substr(6) + "» ist zu gross.");
      out.logos.push_back({e.name.substr(6), std::move(e.content)});
    }
  }
  if (!data) return fail("In der ZIP-Datei ist keine Datendatei «daten.json» – ist es eine Sicherung von Tarvolin?");
  return out;
}

Result<PackedBooks> packBooks(Store& store) {
  auto books = store.ReadBooks();
  if (!books) return std::unexpected(books.error());
  auto& [data, journal] = *books;
  auto zip = backupZip(data, documents::logoDir(store.dir()), store.dir() / kArchiveDir, journal, 1);
  if (!zip) return std::unexpected(zip.error());
  // The hash is that of the data file, not of the ZIP, so a changed logo alone does not alter it.
  return PackedBooks{std::move(*zip), secret::sha256Hex(data)};
}

Status adoptBooks(Store& store, const Restorable& copy) {
  // Refuses as soon as the store has data, so a copy never replaces existing books.
  if (store.Get()) return fail("Hier sind schon Daten vorhanden – eine ältere Sicherung lässt sich unter «Daten & Sicherung» zurückholen.");
  // Files come first and the data last: if a document or logo cannot be written, the store has not
  // adopted anything and the call can be repeated.
  if (auto st = restoreArchive(store.dir() / kArchiveDir, copy.archive); !st) return st;
  if (auto st = restoreLogos(documents::logoDir(store.dir()), copy.logos); !st) return st;
  return store.AdoptCopy(copy.data, copy.journal);
}

Status restoreLogos(const fs::path& logoDir, const std::vector<zipx::Entry>& logos) {
  if (logos.empty()) return {};
  std::error_code ec;
  // The error code is not looked at here; without the folder the first write below fails and
  // reports it.
  fs::create_directories(logoDir, ec);
  for (auto& l : logos) {
    if (!plainName(l.name)) continue;
    if (auto st = fsx::writeFileAtomic(logoDir / fsx::u8path(l.name), l.content, 0600); !st)
      return fail("Das Logo «" + l.name + "» konnte nicht geschrieben werden: " + st.error().msg);
  }
  return {};
}
Status restoreArchive(const fs::path& archiveDir, const std::vector<zipx::Entry>& files) {
  for (auto& f : files) {
    size_t slash = f.name.find('/');
    if (slash == std::string::npos || !plainName(f.name.substr(0, slash)) || !plainName(f.name.substr(slash + 1))) continue;
    fs::path folder = archiveDir / fsx::u8path(f.name.substr(0, slash));
    fs::path target = folder / fsx::u8path(f.name.substr(slash + 1));
    std::error_code ec;
    // A document already there is kept even if the copy's content differs, so repeating a restore
    // only adds what is missing.
    if (fs::exists(target, ec)) continue;
    if (auto st = fsx::makeDirs(folder, 0700); !st) return st;
    if (auto st = fsx::writeFileAtomic(target, f.content, 0600); !st)
      return fail("Das archivierte Dokument «" + f.name + "» konnte nicht geschrieben werden: " + st.error().msg);
  }
  return {};
}
}  // namespace billing
