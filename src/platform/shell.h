// The desktop's own facilities: whether the program installs itself for the user, and shortcuts.
#pragma once
#include <filesystem>
#include <string>

#include "platform/error.h"

namespace shell {
// True on systems where the program copies itself into the user's program folder and keeps
// shortcuts to it (Windows).
bool selfInstalling();

struct Shortcut {
  std::filesystem::path file;    // the .lnk file written (created or replaced)
  std::filesystem::path target;  // the program it starts
  std::filesystem::path workDir;
  std::filesystem::path icon;    // its first icon is used
  std::string description;
};
Status writeShortcut(const Shortcut& s);
// The program a shortcut file starts.
Result<std::filesystem::path> shortcutTarget(const std::filesystem::path& file);
}  // namespace shell
