// The program's log: lines start with the local date and time; before the log file is open
// (or when it cannot be opened) they go to standard error.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace logx {
// Opens the file for appending (created 0600); returns false when that fails.
bool openFile(const std::filesystem::path& file);
void line(std::string_view msg);

namespace detail {
// "year/month/day hour:minute:second msg" and a line break, in local time.
std::string stamped(std::string_view msg);
}  // namespace detail

template <class... A>
void info(fmt::format_string<A...> f, A&&... a) {
  line(fmt::format(f, std::forward<A>(a)...));
}
}  // namespace logx
