/*
 * Holds an exclusive flock on a file inside the folder for as long as the DirLock lives; closing
 * the descriptor releases it, and so does the end of the process.
 */
#include "platform/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/files.h"

Result<std::unique_ptr<DirLock>> DirLock::acquire(const std::filesystem::path& dir,
                                                  std::chrono::milliseconds wait) {
  auto path = dir / kFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fsx::sysError("open", path, errno));
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::unique_ptr<DirLock>(new DirLock(fd));
    // EWOULDBLOCK means that another holder has the lock, which is worth a retry.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int e = errno;
      ::close(fd);
      return fail(fsx::sysError("lock", path, e));
    }
    // Checked after the attempt, so a wait of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::close(fd);
  return fail(kBusyMessage);
}

DirLock::~DirLock() { ::close(static_cast<int>(handle_)); }
