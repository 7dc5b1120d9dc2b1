// Helpers shared by the tests: temporary folders and a fixed clock.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>

namespace testing_support {
// A fresh folder under the system's temporary folder, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return p_; }
  std::filesystem::path operator/(const std::string& s) const { return p_ / s; }

 private:
  std::filesystem::path p_;
};

// Fixes the program's clock at a local time "YYYY-MM-DD HH:MM:SS" until destroyed.
class FixedClock {
 public:
  explicit FixedClock(const std::string& local);
  ~FixedClock();
  void set(const std::string& local);
  void advance(std::chrono::seconds s);

 private:
  std::chrono::system_clock::time_point t_;
};

std::string readAll(const std::filesystem::path& p);
void writeAll(const std::filesystem::path& p, const std::string& s);
}  // namespace testing_support
