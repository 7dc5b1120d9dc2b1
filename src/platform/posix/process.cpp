/*
 * Starts programs by fork and exec, either cut loose or supervised to their end. In both cases the
 * child first resets the signal mask it inherited and points unused standard streams at /dev/null.
 * startDetached learns over a pipe whether exec worked. runWithTimeout reads the output from a
 * pipe until it ends or the limit passes, then waits for the exit under the same deadline and
 * kills the child's process group once that is over.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace proc {
namespace {
// The pointers lead into `program` and `args`, which must outlive the vector; exec needs the
// closing null.
std::vector<char*> argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> v;
  v.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// A signal mask and an ignored SIGPIPE survive exec: without this, a program started while SIGINT
// and SIGTERM are blocked would not react to them.
void resetChildSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
}

void redirectToNull(int target, int flags) {
  int fd = ::open("/dev/null", flags);
  if (fd >= 0) {
    ::dup2(fd, target);
    // If the target was closed before, open may return that very number, and closing it would undo
    // the redirection.
    if (fd != target) ::close(fd);
  }
}
}  // namespace

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  auto av = argv(program, args);
  // An error pipe tells the parent whether exec worked; a double fork leaves no zombie behind.
  int errPipe[2];
  // O_CLOEXEC makes a successful exec close the write end, so the parent reads zero bytes; after a
  // failed exec it reads the errno instead, for example ENOENT.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return fail(std::string("fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    ::close(errPipe[0]);
    ::setsid();
    pid_t inner = ::fork();
    // The middle process ends at once, which lets the parent's waitpid return while the program
    // runs on.
    if (inner != 0) ::_exit(inner < 0 ? 1 : 0);
    resetChildSignals();
    redirectToNull(0, O_RDONLY);
    redirectToNull(1, O_WRONLY);
    redirectToNull(2, O_WRONLY);
    ::execvp(av[0], av.data());
    int e = errno;
    [[maybe_unused]] auto w = ::write(errPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(errPipe[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(errPipe[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(errPipe[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) return fail(program + ": " + std::strerror(childErr));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(program + ": Start fehlgeschlagen");
  return {};
}

Result<RunResult> runWithTimeout(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit, const RunOptions& options) {
  auto av = argv(program, args);
  // the child's environment is made before the fork: after it, only async-signal-safe calls
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // The equals sign keeps an option named LANG from dropping LANGUAGE as well.
    for (auto& [name, value] : options.env) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) envText.emplace_back(entry);
  }
  for (auto& [name, value] : options.env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return fail(std::string("fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    resetChildSignals();
    ::setpgid(0, 0);  // a group of its own, so that a time-out ends whatever it started too
    ::dup2(outPipe[1], 1);
    redirectToNull(0, O_RDONLY);
    if (options.withErrors) ::dup2(1, 2);
    else redirectToNull(2, O_WRONLY);
    ::execvpe(av[0], av.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      break;
    }
    pollfd pfd{outPipe[0], POLLIN, 0};
    int pr = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) {
      r.timedOut = true;
      break;
    }
    ssize_t n = ::read(outPipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero comes only when every process holding the write end has closed it, so a helper that the
    // program left running with this output keeps the loop going until the limit.
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(outPipe[0]);
  // the output may end long before the program does: the time limit holds for its end as well
  int status = 0;
  for (;;) {
    // The negative number reaches the whole group, the plain one a child that has not made its
    // group yet. The waitpid after them collects the child, so that no zombie stays.
    if (r.timedOut) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    // The flag sends the next round into the branch that kills; until then the child is checked
    // about every 10 ms.
    if (std::chrono::steady_clock::now() >= deadline) r.timedOut = true;
    else ::usleep(10000);
  }
  if (!r.timedOut && WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
    // The child exits with 127 when exec fails. A program may also end with 127 by itself, so any
    // output is taken as proof that it did start.
    if (r.exitCode == 127 && r.out.empty()) return fail(program + ": Start fehlgeschlagen");
  }
  return r;
}
}  // namespace proc
