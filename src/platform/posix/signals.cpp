/*
 * Keeps SIGINT and SIGTERM blocked and fetches them with sigwait; the blocking must come before
 * other threads start, because they inherit the mask.
 */
#include "platform/signals.h"

#include <signal.h>

namespace sig {
namespace {
sigset_t stopSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  return s;
}
}  // namespace

void blockStopSignals() {
  sigset_t s = stopSet();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  // Writing to a closed connection then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

int waitForStopSignal() {
  sigset_t s = stopSet();
  int got = 0;
  while (sigwait(&s, &got) != 0) {
  }
  return got;
}

void stopFinished() {}
}  // namespace sig
