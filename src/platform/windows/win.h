// Inside the Windows platform layer only: UTF-8 ↔ UTF-16 at every system call, error texts of
// the system and handles that close themselves.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace winx {
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view w);
// The system's text for an error code (GetLastError), in the system's language.
std::string errorText(DWORD err);
// "op path: text" like the POSIX side's messages.
std::string failText(std::string_view op, const std::filesystem::path& p, DWORD err);

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  HANDLE get() const { return h_; }
  bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};
}  // namespace winx
