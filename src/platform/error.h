// Errors are values: an Error carries the German text meant for the user and, for the callers
// that choose by it (an HTTP status, trying again), what kind of failure it is — never the text.
#pragma once
#include <expected>
#include <string>
#include <utility>

enum class ErrorCode {
  Failed,       // no particular kind
  NotFound,     // what was asked for is not there
  Invalid,      // refused for what it holds; sending it again cannot help
  Conflict,     // refused for the state it meets (someone else's, a record already issued)
  Quota,        // beyond the room a business has
  TooLarge,     // one thing beyond its size
  TooMany,      // too many at once or within a time; later may work
  DiskFull,     // the disk has no room
  Unavailable,  // a service or the database cannot be reached now; later may work
};

struct Error {
  std::string msg;
  std::string detail;  // for the log, where there is more: the operation, the path, the system's words
  ErrorCode code = ErrorCode::Failed;
  Error() = default;
  explicit Error(std::string m, ErrorCode c = ErrorCode::Failed) : msg(std::move(m)), code(c) {}
  const std::string& text() const { return msg; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string msg) { return std::unexpected(Error(std::move(msg))); }
inline std::unexpected<Error> fail(ErrorCode code, std::string msg) { return std::unexpected(Error(std::move(msg), code)); }

// The HTTP status that answers an error of this kind (both programs answer by it, never by the
// text); `otherwise` for a failure of no particular kind.
inline int httpStatus(const Error& e, int otherwise) {
  switch (e.code) {
    case ErrorCode::Failed: return otherwise;
    case ErrorCode::Invalid: return 400;
    case ErrorCode::NotFound: return 404;
    case ErrorCode::Conflict: return 409;
    case ErrorCode::TooLarge: return 413;
    case ErrorCode::TooMany: return 429;
    case ErrorCode::Unavailable: return 503;
    case ErrorCode::Quota:
    case ErrorCode::DiskFull: return 507;
  }
  return otherwise;
}
