// Where the user's folders and the running program file are.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace paths {
// The user's configuration folder ($XDG_CONFIG_HOME or ~/.config); none when it cannot be told.
std::optional<std::filesystem::path> userConfigDir();
// The user's home folder; none when it cannot be told.
std::optional<std::filesystem::path> userHomeDir();
// A text that stays the same for this computer (its machine id, else its name); empty when
// there is none.
std::string machineIdentity();
// The running program file with symbolic links resolved.
std::optional<std::filesystem::path> executablePath();
}  // namespace paths
