// One writer per data folder: an exclusive OS lock on a lock file inside the folder.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/error.h"

class DirLock {
 public:
  // Tries to take the lock, retrying until `wait` has passed. The lock is released when the
  // object is destroyed or the process ends.
  static Result<std::unique_ptr<DirLock>> acquire(const std::filesystem::path& dir,
                                                  std::chrono::milliseconds wait);
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  static constexpr const char* kFileName = "daten.lock";
  static constexpr const char* kBusyMessage =
      "Der Datenordner wird bereits von einem anderen Tarvolin verwendet.";

 private:
  explicit DirLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // file descriptor or Windows file handle
};
