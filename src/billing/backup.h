// "Alles sichern": the data file with the logo folder (the logos and their settings), the archive
// of issued documents and the journal of the books in one ZIP, and reading back such a ZIP or a
// bare data file.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/zip_files.h"

class Store;

namespace billing {
// The data file's name inside the ZIP; the logo folder's files go under "Logos/".
inline constexpr const char* kBackupDataName = "daten.json";

// The ZIP of the data file's bytes, the plain files of the logo folder, the archive's
// "Archiv/<year>/<file>" and the journal's text ("journal.jsonl").
// `level`: the deflate level (0 the library's usual one, 1 the fastest).
Result<std::string> backupZip(const std::string& dataFile, const std::filesystem::path& logoDir,
                              const std::filesystem::path& archiveDir = {}, const std::string& journal = {},
                              int level = 0);


struct Restorable {
  std::string data;                  // the data file's bytes
  std::vector<zipx::Entry> logos;    // file names without folder
  std::vector<zipx::Entry> archive;  // "<year>/<file>"
  std::string journal;               // "" when the ZIP holds none
};
// A ZIP made by backupZip (its data file, its logo files with plain names only) or a bare data
// file as it is.
Result<Restorable> readBackup(std::string_view bytes);
// Everything of the store's folder a copy of the books holds (data file, logos, archive, journal),
// packed fast for the cloud copy, with the data file's SHA-256 (what tells whether it changed).
struct PackedBooks {
  std::string zip, dataHash;
};
Result<PackedBooks> packBooks(Store& store);
// A copy from the cloud on a new computer: the archive and logos written back and the data file
// and journal taken over byte for byte (Store::AdoptCopy).
Status adoptBooks(Store& store, const Restorable& copy);
// Writes the logo files into the logo folder (files of the same name are replaced).
Status restoreLogos(const std::filesystem::path& logoDir, const std::vector<zipx::Entry>& logos);
// Writes the archived documents back into the archive folder (a document is never changed, so
// one already there stays).
Status restoreArchive(const std::filesystem::path& archiveDir, const std::vector<zipx::Entry>& files);
}  // namespace billing
