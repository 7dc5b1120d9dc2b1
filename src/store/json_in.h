// Reading the data file: nlohmann/json checks the text, then a light scanner splits objects and
// lists into raw member texts, so that unknown members can be kept byte for byte.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace jsonin {
// Checks that the text is one valid JSON value nested at most kMaxDepth deep; the error carries
// the reader's message.
Status validate(std::string_view text);

// A checked text whose objects and lists are known by where they end: while it lives, the
// scanner below skips a nested object or list of that text on this thread without reading it.
class Structure {
 public:
  // Checks the text as validate() does; the error is the same.
  static Result<std::unique_ptr<Structure>> check(std::string_view text);
  ~Structure();
  Structure(const Structure&) = delete;
  Structure& operator=(const Structure&) = delete;
  // One past the end of the object or list that starts at `open`, or null when unknown.
  const char* endOf(const char* open) const;
  // False when only the reader accepted the text (its ends are then unknown).
  bool indexed() const { return base_ != nullptr; }

 private:
  Structure() = default;
  const char* base_ = nullptr;
  size_t size_ = 0;
  std::vector<uint32_t> opens_, ends_;  // offsets, in text order
  const Structure* previous_ = nullptr;
  friend struct Checker;
};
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
// The same without making a list: f(std::string_view key, std::string_view value) per member,
// f(std::string_view value) per element of a list; a false returned by f stops there.
template <class F>
void forEachMember(std::string_view object, F&& f);
template <class F>
void forEachElement(std::string_view array, F&& f);

std::string decodeString(std::string_view raw);

namespace detail {
size_t skipSpace(std::string_view s, size_t i);
size_t stringEnd(std::string_view s, size_t i);
size_t valueEnd(std::string_view s, size_t i);
}  // namespace detail

template <class F>
void forEachMember(std::string_view obj, F&& f) {
  obj = trim(obj);
  std::string decoded;
  size_t i = detail::skipSpace(obj, 1);
  while (i < obj.size() && obj[i] != '}') {
    size_t kEnd = detail::stringEnd(obj, i);
    std::string_view key = obj.substr(i + 1, kEnd - i - 2);
    if (key.find('\\') != std::string_view::npos) {
      decoded = decodeString(obj.substr(i, kEnd - i));
      key = decoded;
    }
    i = detail::skipSpace(obj, kEnd);
    i = detail::skipSpace(obj, i + 1);  // ':'
    size_t vEnd = detail::valueEnd(obj, i);
    if (!f(key, obj.substr(i, vEnd - i))) return;
    i = detail::skipSpace(obj, vEnd);
    if (i < obj.size() && obj[i] == ',') i = detail::skipSpace(obj, i + 1);
  }
}

template <class F>
void forEachElement(std::string_view arr, F&& f) {
  arr = trim(arr);
  size_t i = detail::skipSpace(arr, 1);
  while (i < arr.size() && arr[i] != ']') {
    size_t vEnd = detail::valueEnd(arr, i);
    if (!f(arr.substr(i, vEnd - i))) return;
    i = detail::skipSpace(arr, vEnd);
    if (i < arr.size() && arr[i] == ',') i = detail::skipSpace(arr, i + 1);
  }
}
}  // namespace jsonin
