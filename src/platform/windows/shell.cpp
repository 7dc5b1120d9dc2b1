#include "platform/shell.h"

#include "platform/files.h"

#include "platform/windows/win.h"
// after windows.h
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace shell {
namespace {
// COM for this thread for the lifetime of the object, whatever state the thread was in
struct ComScope {
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ~ComScope() {
    if (SUCCEEDED(hr)) ::CoUninitialize();
  }
};

template <class T>
struct Ptr {
  T* p = nullptr;
  ~Ptr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

std::string hrText(const char* what, HRESULT hr) {
  return std::string(what) + ": " + winx::errorText(static_cast<DWORD>(hr));
}
}  // namespace

bool selfInstalling() { return true; }

Status writeShortcut(const Shortcut& s) {
  // the shell's own shortcut object, the one a script would drive: paths are handed over as
  // values, never quoted into a command
  ComScope com;
  Ptr<IShellLinkW> link;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link.p));
  if (FAILED(hr)) return fail(hrText("Verknüpfung", hr));
  std::wstring description = winx::wide(s.description);
  if (FAILED(hr = link->SetPath(s.target.c_str())) || FAILED(hr = link->SetWorkingDirectory(s.workDir.c_str())) ||
      FAILED(hr = link->SetIconLocation(s.icon.c_str(), 0)) || FAILED(hr = link->SetDescription(description.c_str())))
    return fail(hrText("Verknüpfung", hr));
  Ptr<IPersistFile> file;
  if (FAILED(hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))))
    return fail(hrText("Verknüpfung", hr));
  if (FAILED(hr = file->Save(s.file.c_str(), TRUE))) return fail(hrText(("Verknüpfung " + fsx::u8text(s.file)).c_str(), hr));
  return {};
}

Result<std::filesystem::path> shortcutTarget(const std::filesystem::path& f) {
  ComScope com;
  Ptr<IShellLinkW> link;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link.p));
  if (FAILED(hr)) return fail(hrText("Verknüpfung", hr));
  Ptr<IPersistFile> file;
  if (FAILED(hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) ||
      FAILED(hr = file->Load(f.c_str(), STGM_READ)))
    return fail(hrText("Verknüpfung", hr));
  wchar_t target[MAX_PATH * 4] = {0};
  if (FAILED(hr = link->GetPath(target, MAX_PATH * 4, nullptr, SLGP_RAWPATH))) return fail(hrText("Verknüpfung", hr));
  return std::filesystem::path(target);
}
}  // namespace shell
