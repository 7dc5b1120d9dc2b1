// Running other programs with a time limit, and starting them detached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace {
TEST(Process, CollectsOutputAndExitCode) {
  auto r = proc::runWithTimeout("sh", {"-c", "echo 3.8.1; exit 3"}, std::chrono::seconds(5));
  // An exit code other than 0 is still a successful run; the Status fails when the program could
  // not be run at all.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "3.8.1\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->timedOut);
}

// In the second case the end of the output must not be taken for the end of the program. In the
// third, the background sleep inherits the output and could keep it open after the shell is gone,
// so it has to be killed as well.
TEST(Process, KillsWhatRunsTooLong) {
  // also a program that closes its output first and then hangs, and what it started
  for (std::vector<std::string> args : {std::vector<std::string>{"-c", "sleep 10"},
                                        {"-c", "echo OK; exec >&-; sleep 10"},
                                        {"-c", "sleep 10 & wait"}}) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = proc::runWithTimeout("sh", args, std::chrono::milliseconds(300));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut) << args[1];
    // Well above the 300 ms limit for slow machines, yet far below the 10 seconds of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << args[1];
  }
}

TEST(Process, EnvironmentOnTopAndErrorsJoined) {
  proc::RunOptions opt;
  // TV_PROBE is added, while HOME replaces the inherited value.
  opt.env = {{"TV_PROBE", "Grüezi"}, {"HOME", "/anderswo"}};
  auto r = proc::runWithTimeout("sh", {"-c", "echo \"$TV_PROBE $HOME\"; echo fehler >&2"}, std::chrono::seconds(5), opt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "Grüezi /anderswo\n") << "standard error stays apart by default";
  // Both streams now land in out, in the order in which they were written.
  opt.withErrors = true;
  r = proc::runWithTimeout("sh", {"-c", "echo aus; echo fehler >&2"}, std::chrono::seconds(5), opt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "aus\nfehler\n");
}

// Both ways of starting report the failure themselves, instead of passing on an exit code from a
// child that could not start.
TEST(Process, MissingProgramIsAnError) {
  EXPECT_FALSE(proc::runWithTimeout("/nicht/da", {}, std::chrono::seconds(1)));
  EXPECT_FALSE(proc::startDetached("/nicht/da", {}));
}

TEST(Process, DetachedStartDoesNotWait) {
  testing_support::TempDir dir;
  auto marker = dir / "fertig";
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(proc::startDetached("sh", {"-c", "sleep 0.3; echo ok > '" + marker.string() + "'"}));
  // The child sleeps 300 ms, so a start that waited for it could not be back within 250.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  // Polls for up to 5 seconds (50 times 100 ms) and stops as soon as the file is there.
  for (int i = 0; i < 50 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(Clock, Rfc3339CarriesTheZoneOffset) {
  auto t = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv. An
  // empty value is treated as unset when it is restored at the end.
  std::string old = std::getenv("TZ") ? std::getenv("TZ") : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(clk::rfc3339(t), "2023-11-14T22:13:20Z");
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // In a TZ string the sign counts westward, so CET-1 lies one hour east of UTC and prints as
  // +01:00.
  EXPECT_EQ(clk::rfc3339(t), "2023-11-14T23:13:20+01:00");
  EXPECT_EQ(clk::localDate(t), "2023-11-14");
  ::setenv("TZ", "XYZ+3:30", 1);
  ::tzset();
  // West of UTC and with a half hour: 22:13:20 less 3:30 is 18:43:20, and the minutes have to show
  // in the offset.
  EXPECT_EQ(clk::rfc3339(t), "2023-11-14T18:43:20-03:30");
  if (old.empty()) ::unsetenv("TZ");
  else ::setenv("TZ", old.c_str(), 1);
  ::tzset();
}
}  // namespace
