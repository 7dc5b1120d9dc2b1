/*
 * Guards a folder against a second holder by keeping an exclusive lock on one byte of a file in it
 * for as long as the DirLock lives.
 */
#include "platform/dir_lock.h"

#include <thread>

#include "platform/windows/win.h"

Result<std::unique_ptr<DirLock>> DirLock::acquire(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  auto path = dir / kFileName;
  // Opened with full sharing, so that a second program gets past the open and meets the lock.
  winx::Handle h(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return fail(winx::failText("open", path, ::GetLastError()));
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED ov{};
    if (::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
      return std::unique_ptr<DirLock>(new DirLock(reinterpret_cast<std::intptr_t>(h.release())));
    DWORD e = ::GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) return fail(winx::failText("lock", path, e));
    // The time is checked after a failed try, so even a wait of zero tries once; 250 ms allows
    // tries at about 0, 100, 200 and 300 ms.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail(kBusyMessage);
}

// closing the handle releases the lock; so does the end of the process
DirLock::~DirLock() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }
