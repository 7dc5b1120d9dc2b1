// Installing an update (backup, download with size and digest check, self-test of the new file,
// swap of the program files) and rolling back to the previous program file.
#pragma once
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "update/check.h"

class Store;

namespace update {
// The running program file (links resolved), or empty.
std::string exePath();
// exe without its extension: the path cut at the last "." of its last element.
std::string withoutExtension(const std::string& exe);
Result<std::string> download(const std::string& url, const std::string& digest, int64_t size, const std::string& base);
std::string lastLine(const std::string& text);
Status selftest(const std::string& newFile, const std::string& version, const std::filesystem::path& dataDir);
// The installation steps for the manifest's Windows file; on success the new file is in place.
Status installSteps(const std::string& exe, const Manifest& m, Store* store, const std::filesystem::path& dataDir);
struct RollbackResult {
  std::string target;    // version rolled back to, or "vorher"
  std::string restored;  // restored backup file name, or empty
};
Result<RollbackResult> rollbackSteps(const std::string& exe, Store* store, const std::filesystem::path& dataDir);
}  // namespace update
