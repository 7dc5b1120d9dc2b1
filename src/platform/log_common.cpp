// The part of the log that is the same on every system: the line with its moment.
#include "platform/clock.h"
#include "platform/log.h"

namespace logx::detail {
std::string stamped(std::string_view msg) {
  std::string s = clk::formatLocal(clk::now(), "%Y/%m/%d %H:%M:%S");
  s += ' ';
  s += msg;
  s += '\n';
  return s;
}
}  // namespace logx::detail
