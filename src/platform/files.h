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

// Paths are UTF-8 text inside the program. These two convert at the edges (paths made from
// names, settings or the environment; paths shown or stored as text), so that a name such as
// "Müller" reaches the file system unchanged on every system.
fs::path u8path(std::string_view utf8);
std::string u8text(const fs::path& p);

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

// Renames the file, replacing an existing target. A running program file may be renamed too
// (where the system allows that only by moving it aside, this is the way).
Status renameFile(const fs::path& from, const fs::path& to);

// Creates the folder and all missing parents with the given permissions.
Status makeDirs(const fs::path& p, unsigned mode = 0700);
// Lets the file be run as a program (where the system asks for that).
Status makeExecutable(const fs::path& p);
}  // namespace fsx
