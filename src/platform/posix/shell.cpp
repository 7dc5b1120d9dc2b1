#include "platform/shell.h"

namespace shell {
// Programs here are installed by the system's package tools, not by themselves.
bool selfInstalling() { return false; }

Status writeShortcut(const Shortcut&) { return fail("Verknüpfungen gibt es nur unter Windows"); }

Result<std::filesystem::path> shortcutTarget(const std::filesystem::path&) {
  return fail("Verknüpfungen gibt es nur unter Windows");
}
}  // namespace shell
