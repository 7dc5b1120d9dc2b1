#include "store/json_in.h"

#include <nlohmann/json.hpp>

namespace jsonin {

bool nestedAtMost(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

Status validate(std::string_view text) {
  if (!nestedAtMost(text)) return fail("zu tief verschachtelt");
  if (nlohmann::json::accept(text)) return {};
  try {
    auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    std::string m = e.what();
    if (auto p = m.find("] "); m.starts_with("[json.exception") && p != std::string::npos) m = m.substr(p + 2);
    return fail(m);
  }
  return fail("ungültiges JSON");
}

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

size_t stringEnd(std::string_view s, size_t i) {  // s[i] == '"'
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// End (one past) of the value that starts at i.
size_t valueEnd(std::string_view s, size_t i) {
  char c = s[i];
  if (c == '"') return stringEnd(s, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        i = stringEnd(s, i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}
}  // namespace

std::string_view trim(std::string_view s) {
  size_t a = skipSpace(s, 0);
  size_t b = s.size();
  while (b > a && isSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

Kind kind(std::string_view raw) {
  raw = trim(raw);
  switch (raw.empty() ? 'n' : raw[0]) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Object: return "Objekt";
    case Kind::Array: return "Liste";
    case Kind::String: return "Text";
    case Kind::Number: return "Zahl";
    case Kind::Bool: return "Wahrheitswert";
    case Kind::Null: return "null";
  }
  return "?";
}

std::vector<Member> members(std::string_view obj) {
  std::vector<Member> out;
  obj = trim(obj);
  size_t i = skipSpace(obj, 1);
  while (i < obj.size() && obj[i] != '}') {
    size_t kEnd = stringEnd(obj, i);
    std::string key = decodeString(obj.substr(i, kEnd - i));
    i = skipSpace(obj, kEnd);
    i = skipSpace(obj, i + 1);  // ':'
    size_t vEnd = valueEnd(obj, i);
    out.push_back({std::move(key), obj.substr(i, vEnd - i)});
    i = skipSpace(obj, vEnd);
    if (i < obj.size() && obj[i] == ',') i = skipSpace(obj, i + 1);
  }
  return out;
}

std::vector<std::string_view> elements(std::string_view arr) {
  std::vector<std::string_view> out;
  arr = trim(arr);
  size_t i = skipSpace(arr, 1);
  while (i < arr.size() && arr[i] != ']') {
    size_t vEnd = valueEnd(arr, i);
    out.push_back(arr.substr(i, vEnd - i));
    i = skipSpace(arr, vEnd);
    if (i < arr.size() && arr[i] == ',') i = skipSpace(arr, i + 1);
  }
  return out;
}

std::string decodeString(std::string_view raw) {
  raw = trim(raw);
  if (raw.size() >= 2 && raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  return nlohmann::json::parse(raw).get<std::string>();
}
}  // namespace jsonin
