// A process killed in the middle of a burst of saves leaves a complete data file every time, and
// a journal that holds every saved change.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "store/model.h"
#include "store/store.h"
#include "support/test_support.h"

using testing_support::readAll;
using testing_support::TempDir;

namespace {
pid_t startBurst(const std::string& dir, int& outFd) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::close(p[1]);
    ::execl(STORE_BURST_BIN, STORE_BURST_BIN, dir.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(p[1]);
  outFd = p[0];
  return pid;
}

TEST(StoreCrash, KilledDuringSavesLeavesACompleteFile) {
  TempDir dir;
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> wait(1, 60);
  size_t lastCount = 0;
  for (int round = 0; round < 12; ++round) {
    int fd = -1;
    pid_t pid = startBurst(dir.path().string(), fd);
    ASSERT_GT(pid, 0);
    char buf[16];
    ASSERT_GT(::read(fd, buf, sizeof buf), 0) << "helper did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fd);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto d = decodeData(readAll(dir / "daten.json"));
    ASSERT_TRUE(d) << "round " << round << ": " << d.error().msg;
    EXPECT_GE(d->customers.size(), lastCount) << "a saved change was lost";
    lastCount = d->customers.size();
    // the journal holds one entry for every saved invoice, its chain whole, once the store is
    // open again (an entry the kill kept from the journal comes from the data file)
    {
      auto s = Store::OpenStore(dir.path(), {std::chrono::milliseconds(2000)});
      ASSERT_TRUE(s) << s.error().msg;
      auto check = (*s)->CheckJournal();
      EXPECT_TRUE(check.intact) << "round " << round << ": " << check.why;
      size_t made = 0;
      for (auto& e : journal::entries(readAll(dir / "journal.jsonl"))) made += e.e.what == "Rechnung erstellt";
      EXPECT_EQ(made, d->invoices.size()) << "round " << round;
    }
  }
  EXPECT_GT(lastCount, 12u);
}
}  // namespace
