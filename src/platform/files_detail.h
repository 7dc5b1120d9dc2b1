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
}  // namespace fsx::detail
