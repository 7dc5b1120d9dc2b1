/*
 * Finds the user's folders, the program file and a text that identifies the machine through
 * environment variables, the account database, /etc and /proc; where a path cannot be found, the
 * caller gets none.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace paths {

std::string machineIdentity() {
  std::string id;
  std::ifstream mid("/etc/machine-id");
  std::getline(mid, id);
  // A missing file leaves the text empty just as an empty one does, and the host name takes over.
  if (id.empty()) {
    // The last byte stays zero, so even a name that was cut short ends properly.
    char host[256] = {0};
    ::gethostname(host, sizeof host - 1);
    id = host;
  }
  return id;
}

std::optional<std::filesystem::path> userHomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  // The account entry serves when HOME is unset or empty.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::optional<std::filesystem::path> downloadsDir() {
  auto home = userHomeDir();
  if (!home) return std::nullopt;
  return *home / "Downloads";
}

std::optional<std::filesystem::path> desktopDir() {
  auto home = userHomeDir();
  if (!home) return std::nullopt;
  return *home / "Desktop";
}

std::optional<std::filesystem::path> userConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    std::filesystem::path p(x);
    // A relative value is passed over, since it would mean another folder after each change of
    // directory.
    if (p.is_absolute()) return p;
  }
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}
}  // namespace paths
