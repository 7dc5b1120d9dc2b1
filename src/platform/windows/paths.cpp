#include "platform/paths.h"

#include <shlobj.h>
#include <knownfolders.h>

#include <vector>

#include "platform/windows/win.h"

namespace paths {
namespace {
std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p)) && p && *p) out = std::filesystem::path(p);
  ::CoTaskMemFree(p);
  return out;
}
}  // namespace

std::string env(const char* name) {
  std::wstring n = winx::wide(name);
  DWORD size = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring v(size, L'\0');
  DWORD got = ::GetEnvironmentVariableW(n.c_str(), v.data(), size);
  v.resize(got < size ? got : 0);
  return winx::utf8(v);
}

std::optional<std::filesystem::path> userConfigDir() { return knownFolder(FOLDERID_RoamingAppData); }
std::optional<std::filesystem::path> userHomeDir() { return knownFolder(FOLDERID_Profile); }
std::optional<std::filesystem::path> downloadsDir() { return knownFolder(FOLDERID_Downloads); }
std::optional<std::filesystem::path> desktopDir() { return knownFolder(FOLDERID_Desktop); }

std::string machineIdentity() {
  // the installation's own id, set up with Windows; the computer's name where it is missing
  wchar_t buf[256];
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size) == ERROR_SUCCESS &&
      buf[0])
    return winx::utf8(buf);
  DWORD n = 256;
  if (::GetComputerNameW(buf, &n)) return winx::utf8(std::wstring_view(buf, n));
  return "";
}

std::optional<std::filesystem::path> executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}
}  // namespace paths
