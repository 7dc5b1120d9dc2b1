// Errors are values: an Error carries the German text meant for the user.
#pragma once
#include <expected>
#include <string>
#include <utility>

struct Error {
  std::string msg;
  std::string detail;  // for the log, where there is more: the operation, the path, the system's words
  Error() = default;
  explicit Error(std::string m) : msg(std::move(m)) {}
  const std::string& text() const { return msg; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string msg) { return std::unexpected(Error(std::move(msg))); }
