// File helpers: whole-file reads, durable atomic replacement, folders with permissions.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace fsx {
namespace fs = std::filesystem;

// Error text of the system for an errno value, prefixed with the operation and path.
std::string sysError(std::string_view op, const fs::path& p, int err);

struct ReadError {
  bool notFound = false;
  std::string msg;
};
std::expected<std::string, ReadError> readFile(const fs::path& p);

// Creates or truncates the file, writes it and flushes it to the disk.
Status writeFile(const fs::path& p, std::string_view bytes, unsigned mode = 0600);

// Writes a temp file of its own beside `p` ("<name>.tmp-<pid>-<n>"), fsyncs it, renames it over
// `p` and fsyncs the folder, so a crash leaves either the old or the new complete file.
Status writeFileAtomic(const fs::path& p, std::string_view bytes, unsigned mode = 0600);

// Creates the folder and all missing parents with the given permissions.
Status makeDirs(const fs::path& p, unsigned mode = 0700);
// Lets the file be run as a program (where the system asks for that).
Status makeExecutable(const fs::path& p);
}  // namespace fsx
