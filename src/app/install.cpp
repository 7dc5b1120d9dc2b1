/*
 * Copies the running program into the user's local program folder, sets shortcuts to it and starts
 * it from there. windowsInstall leads the way: it compares the running path with the installed
 * one, lets needCopy decide whether the file is replaced, and hands over to the new process. A
 * failed copy or start is logged and answered with false, so that the caller goes on from the
 * current location.
 */
#include "app/install.h"

#include "app/single_instance.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "store/format.h"
#include "store/model.h"
#include "update/check.h"

namespace app {

namespace fs = std::filesystem;

namespace {
constexpr auto kVersionWait = std::chrono::seconds(30);

fs::path startMenuFolder() {
  std::string appData = paths::env("APPDATA");
  if (appData.empty()) return {};
  return fsx::u8path(appData) / "Microsoft" / "Windows" / "Start Menu" / "Programs";
}

// The path as the system compares it: normalised and without regard to letter case.
std::string comparable(const fs::path& p) { return fmtx::lowerText(fsx::u8text(p.lexically_normal())); }

Status copyTo(const fs::path& from, const fs::path& to) {
  auto bytes = fsx::readFile(from);
  if (!bytes) return fail(bytes.error().msg);
  return fsx::writeFile(to, *bytes, 0755);
}
}  // namespace

std::string installDir() {
  std::string base = paths::env("LOCALAPPDATA");
  if (base.empty()) return "";
  return fsx::u8text(fsx::u8path(base) / "Programs" / "Tarvolin");
}

// Asks the installed program for its version by running it; if it is missing, hangs, or exits with
// an error, it counts as needing replacement.
bool needCopy(const fs::path& installed) {
  std::error_code ec;
  if (!fs::exists(installed, ec)) return true;
  auto run = proc::runWithTimeout(fsx::u8text(installed), {"--version"}, kVersionWait);
  if (!run || run->timedOut || run->exitCode != 0) return true;
  return update::newerVersion(kAppVersion, fmtx::trimText(run->out));
}

// Without always, an existing start menu link is enough to leave everything alone, so a desktop
// link the user deleted is not put back at each start.
void ensureShortcuts(const fs::path& installed, bool always) {
  fs::path menu = startMenuFolder();
  std::error_code ec;
  if (!always && !menu.empty() && fs::exists(menu / "Tarvolin.lnk", ec)) return;
  std::vector<fs::path> folders;
  if (auto desk = paths::desktopDir()) folders.push_back(*desk);
  if (!menu.empty()) folders.push_back(menu);
  for (auto& folder : folders) {
    (void)fsx::makeDirs(folder, 0755);
    shell::Shortcut s{folder / "Tarvolin.lnk", installed, installed.parent_path(), installed, "Tarvolin"};
    if (auto st = shell::writeShortcut(s); !st) logx::info("Verknüpfungen: {}", st.error().msg);
  }
}

// True means the installed copy has been started and this process should end; false means carry on
// here.
bool windowsInstall() {
  if (!shell::selfInstalling()) return false;
  std::string dir = installDir();
  auto exe = paths::executablePath();
  if (dir.empty() || !exe) return false;
  std::error_code ec;
  fs::path running = fs::weakly_canonical(*exe, ec);
  // If the path cannot be resolved, the unresolved one still serves for the comparison and the
  // copy.
  if (ec) running = *exe;
  fs::path installed = fsx::u8path(dir) / "Tarvolin.exe";
  if (comparable(running) == comparable(installed)) {
    ensureShortcuts(installed, false);
    return false;
  }
  if (alreadyRunning(kProgramPort)) return false;
  if (needCopy(installed)) {
    if (auto st = fsx::makeDirs(fsx::u8path(dir), 0755); !st) {
      logx::info("Installation: {}", st.error().msg);
      return false;
    }
    // Written under a temporary name first, so a failed write leaves the installed program as it
    // was.
    fs::path copy = installed;
    copy += ".kopie";
    if (auto st = copyTo(running, copy); !st) {
      logx::info("Installation: {}", st.error().msg);
      fs::remove(copy, ec);
      return false;
    }
    // The result is ignored here, because a file that could not be removed shows up, if it
    // matters, as a failed rename.
    fs::remove(installed, ec);
    if (auto st = fsx::renameFile(copy, installed); !st) {
      logx::info("Installation: {}", st.error().msg);
      fs::remove(copy, ec);
      return false;
    }
  }
  ensureShortcuts(installed, true);
  if (auto st = proc::startDetached(fsx::u8text(installed), {}); !st) {
    logx::info("Installation: Start fehlgeschlagen: {}", st.error().msg);
    return false;
  }
  return true;
}
}  // namespace app
