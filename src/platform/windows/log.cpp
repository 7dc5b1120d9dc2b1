#include "platform/log.h"

#include <mutex>
#include <string>

#include "platform/windows/win.h"

namespace logx {
namespace {
std::mutex mu;
HANDLE file = nullptr;
// A program without a console has no standard error to show: the lines written before the log
// file is open are kept and go into it once it is.
std::string early;
constexpr size_t kEarlyMax = 64 << 10;

bool writeAll(HANDLE h, const std::string& s) {
  DWORD n = 0;
  return h && h != INVALID_HANDLE_VALUE && ::WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}
}  // namespace

bool openFile(const std::filesystem::path& path) {
  HANDLE f = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  std::lock_guard lk(mu);
  if (file) ::CloseHandle(file);
  file = f;
  if (!early.empty()) writeAll(file, early);
  early.clear();
  return true;
}

void line(std::string_view msg) {
  std::string s = detail::stamped(msg);
  std::lock_guard lk(mu);
  if (file) {
    writeAll(file, s);
    return;
  }
  writeAll(::GetStdHandle(STD_ERROR_HANDLE), s);
  if (early.size() + s.size() <= kEarlyMax) early += s;
}
}  // namespace logx
