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

namespace billing {
// The data file's name inside the ZIP; the logo folder's files go under "Logos/".
inline constexpr const char* kBackupDataName = "daten.json";

// The ZIP of the data file's bytes, the plain files of the logo folder, the archive's
// "Archiv/<year>/<file>" and the journal's text ("journal.jsonl").
Result<std::string> backupZip(const std::string& dataFile, const std::filesystem::path& logoDir,
                              const std::filesystem::path& archiveDir = {}, const std::string& journal = {});

struct Restorable {
  std::string data;                  // the data file's bytes
  std::vector<zipx::Entry> logos;    // file names without folder
  std::vector<zipx::Entry> archive;  // "<year>/<file>"
  std::string journal;               // "" when the ZIP holds none
};
// A ZIP made by backupZip (its data file, its logo files with plain names only) or a bare data
// file as it is.
Result<Restorable> readBackup(std::string_view bytes);
// Writes the logo files into the logo folder (files of the same name are replaced).
Status restoreLogos(const std::filesystem::path& logoDir, const std::vector<zipx::Entry>& logos);
// Writes the archived documents back into the archive folder (a document is never changed, so
// one already there stays).
Status restoreArchive(const std::filesystem::path& archiveDir, const std::vector<zipx::Entry>& files);
}  // namespace billing
