// Self-installation on Windows: a copy of the program in the user's program folder, a desktop
// and a start-menu shortcut to it, and that copy is the one that runs.
#pragma once
#include <filesystem>
#include <string>

namespace app {

// True when the installed copy has been started and this process must end; false when the start
// goes on here (always so on systems that do not install themselves).
bool windowsInstall();
// "Programs\Tarvolin" in LOCALAPPDATA; empty when LOCALAPPDATA is not set.
std::string installDir();
// True when the installed file is missing, cannot tell its version, or is older than this program.
bool needCopy(const std::filesystem::path& installed);
// Writes both shortcuts to the installed file; without `always` only when the start-menu one is
// missing.
void ensureShortcuts(const std::filesystem::path& installed, bool always);
}  // namespace app
