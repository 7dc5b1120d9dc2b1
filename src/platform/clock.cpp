#include "platform/clock.h"

#include <ctime>
#include <mutex>

namespace clk {
namespace {
std::mutex mu;
std::function<TimePoint()> override_;

std::tm toLocal(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &tt);
#else
  localtime_r(&tt, &tm);
#endif
  return tm;
}

// Seconds the local time is ahead of UTC at t: the local calendar time read as if it were UTC,
// minus t (the same on every system, unlike tm_gmtoff).
long zoneOffset(TimePoint t, const std::tm& local) {
  using namespace std::chrono;
  auto day = sys_days(year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday);
  auto asUtc = day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
  return static_cast<long>((asUtc - floor<seconds>(t)).count());
}
}  // namespace

TimePoint now() {
  std::lock_guard lk(mu);
  if (override_) return override_();
  return std::chrono::system_clock::now();
}

void setClock(std::function<TimePoint()> fn) {
  std::lock_guard lk(mu);
  override_ = std::move(fn);
}

std::string formatLocal(TimePoint t, const char* pattern) {
  std::tm tm = toLocal(t);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string rfc3339(TimePoint t) {
  std::tm tm = toLocal(t);
  std::string s = formatLocal(t, "%Y-%m-%dT%H:%M:%S");
  long off = zoneOffset(t, tm);
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return s + buf;
}

std::string localDate(TimePoint t) { return formatLocal(t, "%Y-%m-%d"); }
}  // namespace clk
