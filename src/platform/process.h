// Starting other processes: detached (not waited for) or with a time limit and collected output.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "platform/error.h"

namespace proc {
// Starts the program without waiting; its output goes nowhere and it outlives this process.
Status startDetached(const std::string& program, const std::vector<std::string>& args);

struct RunResult {
  int exitCode = -1;  // -1 when it did not end normally
  bool timedOut = false;
  std::string out;  // standard output
};
// Runs the program, waits at most `limit` (then kills it) and collects its standard output.
Result<RunResult> runWithTimeout(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit);
}  // namespace proc
