// Small text rules both programs read outside input with: ASCII case, %-escapes and form fields,
// and the nesting of a JSON text before it is parsed.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace textx {
// Equal, or ordered, regardless of ASCII case (header names, host names).
bool sameAscii(std::string_view a, std::string_view b);
bool lessAscii(std::string_view a, std::string_view b);
// %XX decoded (a broken escape stays as it stands); with plusIsSpace a '+' is a blank, as in
// queries and form bodies.
std::string urlDecode(std::string_view s, bool plusIsSpace);
// The fields of a query or form body ("a=1&b=x+y"), decoded and handed over in order; false when
// there are more than maxFields (the first maxFields are handed over).
bool formFields(std::string_view text, const std::function<void(std::string, std::string)>& add,
                size_t maxFields = static_cast<size_t>(-1));
// True when no array or object of a JSON text lies deeper than maxDepth (texts are skipped): a
// check that costs nothing before a parser that recurses.
bool jsonNestedAtMost(std::string_view text, int maxDepth);
}  // namespace textx
