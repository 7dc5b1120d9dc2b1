// The one clock of the program: every "today" and "now" goes through here so tests can fix the time.
#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace clk {
using TimePoint = std::chrono::system_clock::time_point;

TimePoint now();
// Tests replace the clock; an empty function restores the real one.
void setClock(std::function<TimePoint()> fn);

// Local time formatted with strftime patterns.
std::string formatLocal(TimePoint t, const char* pattern);
// RFC 3339 with zone offset, seconds precision ("Z" for UTC).
std::string rfc3339(TimePoint t);
// Local date as year-month-day.
std::string localDate(TimePoint t);
}  // namespace clk
