/*
 * Appends stamped lines to one shared descriptor, standard error until openFile replaces it; the
 * mutex keeps a line from going to a descriptor that is just being swapped and closed.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>


namespace logx {
namespace {
std::mutex mu;
int fd = 2;
}  // namespace

bool openFile(const std::filesystem::path& file) {
  int f = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (f < 0) return false;
  std::lock_guard lk(mu);
  if (fd != 2) ::close(fd);
  fd = f;
  return true;
}

void line(std::string_view msg) {
  std::string s = detail::stamped(msg);
  std::lock_guard lk(mu);
  [[maybe_unused]] auto n = ::write(fd, s.data(), s.size());
}
}  // namespace logx
