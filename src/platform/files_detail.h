// Inside the platform layer only: what the two system sides of the file helpers share.
#pragma once
#include <filesystem>

#include "platform/error.h"

namespace fsx::detail {
// A temporary name of its own beside `p` for every write ("<name>.tmp-<pid>-<n>"): two writers
// of the same file never share one.
std::filesystem::path tempBeside(const std::filesystem::path& p, unsigned long pid);
// Creates one folder; one that exists already is fine.
Status makeDir(const std::filesystem::path& p, unsigned mode);

// What stopped a write, as the user can act on it.
enum class Trouble { DiskFull, NotWritable, InUse, FolderGone, Other };
// The failed write in words a farmer understands, naming what to do (nothing was lost: every
// write goes to a file of its own first); `detail` (operation, path, the system's text) goes to
// the log and stays on the error.
Error writeFailure(Trouble t, std::string detail);
}  // namespace fsx::detail
