// Reading the data file: nlohmann/json checks the text, then a light scanner splits objects and
// lists into raw member texts, so that unknown members can be kept byte for byte.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace jsonin {
// Checks that the text is one valid JSON value nested at most kMaxDepth deep; the error carries
// the reader's message.
Status validate(std::string_view text);
// Deeper nesting than this is refused from files and servers: copying or writing such a value
// would recurse that deep.
constexpr int kMaxDepth = 64;
// True when no array or object of the text lies deeper than maxDepth (strings are skipped).
bool nestedAtMost(std::string_view text, int maxDepth = kMaxDepth);

// The functions below expect valid JSON (see validate).
std::string_view trim(std::string_view s);

enum class Kind { Object, Array, String, Number, Bool, Null };
Kind kind(std::string_view raw);
const char* kindName(Kind k);

struct Member {
  std::string key;
  std::string_view value;
};
std::vector<Member> members(std::string_view object);
std::vector<std::string_view> elements(std::string_view array);

std::string decodeString(std::string_view raw);
}  // namespace jsonin
