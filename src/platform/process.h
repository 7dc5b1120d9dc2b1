// Starting other processes: detached (not waited for) or with a time limit and collected output.
#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace proc {
// Starts the program without waiting and without a window of its own; its output goes nowhere
// and it outlives this process.
Status startDetached(const std::string& program, const std::vector<std::string>& args);

struct RunResult {
  int exitCode = -1;  // -1 when it did not end normally
  bool timedOut = false;
  std::string out;  // standard output
};
struct RunOptions {
  // environment variables set for the program on top of this process's environment
  std::vector<std::pair<std::string, std::string>> env;
  // standard error joins standard output
  bool withErrors = false;
};
// Runs the program without a window of its own, waits at most `limit` (then ends it and what it
// started) and collects its standard output.
Result<RunResult> runWithTimeout(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit, const RunOptions& options = {});
}  // namespace proc
