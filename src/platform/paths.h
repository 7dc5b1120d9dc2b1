// Where the user's folders and the running program file are.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace paths {
// An environment variable as UTF-8 text; empty when it is not set.
std::string env(const char* name);
// The user's configuration folder (Windows: the roaming application data; elsewhere
// $XDG_CONFIG_HOME or ~/.config); none when it cannot be told.
std::optional<std::filesystem::path> userConfigDir();
// The user's home folder; none when it cannot be told.
std::optional<std::filesystem::path> userHomeDir();
// The user's download folder (Windows: the known folder; elsewhere ~/Downloads).
std::optional<std::filesystem::path> downloadsDir();
// The user's desktop (Windows: the known folder; elsewhere ~/Desktop).
std::optional<std::filesystem::path> desktopDir();
// A text that stays the same for this computer (its machine id, else its name); empty when
// there is none.
std::string machineIdentity();
// The running program file with symbolic links resolved.
std::optional<std::filesystem::path> executablePath();
}  // namespace paths
