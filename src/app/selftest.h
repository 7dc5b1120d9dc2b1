// The self-test: can this program read the data of the folder and build its pages? Writes
// nothing, not even the folder.
#pragma once
#include <filesystem>
#include <ostream>

namespace app {

// Prints one verdict line on `out`; returns the exit status (0 or 2).
int runSelftest(const std::filesystem::path& dir, std::ostream& out);
}  // namespace app
