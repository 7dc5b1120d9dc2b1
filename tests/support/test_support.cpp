/*
 * Gives tests scratch folders, byte-exact file access and a settable clock, which is one for the
 * whole process, so two FixedClock objects alive at once replace each other's time.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "platform/clock.h"

namespace testing_support {
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tv3test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  p_ = tmpl;
}
TempDir::~TempDir() {
  // With an error code remove_all reports a failed deletion instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(p_, ec);
}

namespace {
std::chrono::system_clock::time_point parseLocal(const std::string& s) {
  std::tm tm{};
  std::istringstream in(s);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  if (in.fail()) throw std::runtime_error("bad time " + s);
  // -1 lets mktime find out whether summer time applies; the 0 left by tm{} would put summer times
  // an hour off.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}
std::mutex clockMu;
}  // namespace

FixedClock::FixedClock(const std::string& local) { set(local); }
FixedClock::~FixedClock() { clk::setClock({}); }
void FixedClock::set(const std::string& local) {
  t_ = parseLocal(local);
  // The lambda holds a copy of the time, so a change of t_ takes effect only once a new one is
  // installed.
  auto t = t_;
  clk::setClock([t] { return t; });
}
void FixedClock::advance(std::chrono::seconds s) {
  t_ += s;
  auto t = t_;
  clk::setClock([t] { return t; });
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
void writeAll(const std::filesystem::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}
}  // namespace testing_support
