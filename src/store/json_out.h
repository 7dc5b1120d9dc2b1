// The data-file writer: ECMAScript number text, Go-style string escapes (< > & as \u003c \u003e
// \u0026), one blank of indentation per level, and records whose members come out in table
// order or, when they carry unknown members, sorted by name.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jsonout {
// Number text by the ECMAScript rule: shortest round-trip digits, no exponent for
// 1e-6 <= |v| < 1e21. The value must be finite.
std::string esNumber(double v);
// Shortest round-trip digits with an exponent (two digits at least) when the decimal exponent
// is below -4 or at least 6; 8.1 -> "8.1", 1234567.5 -> "1.2345675e+06".
std::string shortNumber(double v);

void appendQuoted(std::string& out, std::string_view s);
// The text as a JSON string value, escaped as the writer escapes (for raw settings values).
std::string quoted(std::string_view s);
void appendIndent(std::string& out, int depth);

// Re-indents a raw JSON value (valid JSON) at `depth`, re-escaping strings as the writer does.
// With sortKeys, the members of a top-level object are written sorted by name (the last of
// duplicate names wins).
void appendRaw(std::string& out, std::string_view raw, int depth, bool sortKeys = false);

// Writes one JSON object member by member. Without extras the members go straight out in the
// order given; with extras they are collected, merged with the extras (a known member wins)
// and written sorted by name.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, int depth, const std::map<std::string, std::string>* extras);
  // Appends the member; `emit(std::string& out, int depth)` writes the value.
  template <class F>
  void member(std::string_view name, F&& emit) {
    std::string& dst = begin(name);
    emit(dst, depth_ + 1);
  }
  void finish();

 private:
  std::string& begin(std::string_view name);
  std::string& out_;
  int depth_;
  const std::map<std::string, std::string>* extras_;
  bool sorted_;
  int count_ = 0;
  std::vector<std::pair<std::string, std::string>> buffered_;
};

// Writes a map of raw JSON values (name -> raw text) as an object, members in the map's order.
template <class Map>
void appendRawMembers(std::string& out, int depth, const Map& members) {
  ObjectWriter w(out, depth, nullptr);
  for (const auto& [name, raw] : members) w.member(name, [&](std::string& o, int d) { appendRaw(o, raw, d); });
  w.finish();
}

// Writes a list: "[]" when empty, else one element per line.
template <class List, class F>
void appendList(std::string& out, int depth, const List& list, F&& emitElem) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& e : list) {
    if (!first) out += ',';
    first = false;
    out += '\n';
    appendIndent(out, depth + 1);
    emitElem(out, depth + 1, e);
  }
  out += '\n';
  appendIndent(out, depth);
  out += ']';
}
}  // namespace jsonout
