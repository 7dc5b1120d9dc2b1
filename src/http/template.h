// Page templates, parsed once when the program starts and rendered straight from the page's JSON
// values. The templates are mustache as the pages use it: {{name}} (HTML-escaped), {{{name}}} and
// {{&name}} (as is), {{#name}}…{{/name}}, {{^name}}…{{/name}}, {{>partial}}, {{! comment}},
// dotted names and {{.}}. The output is byte for byte what kainjow mustache gives for the same
// template and values converted as the frame converts them: an empty text, false and null count
// as false; numbers are shown as text (fractions in short form); a line that held a section tag
// and renders to nothing but blanks is left out.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"

namespace tpl {
struct Node;

// A long list made one item at a time while its section renders, so that no list of values is
// ever built: `make(i, item)` fills item i (an empty object) in the list's order. The section
// tag names it as written ("V.Rows"); it stands where that name has no value.
struct RowList {
  size_t count = 0;
  std::function<void(size_t i, nlohmann::json& item)> make;
};
using RowLists = std::map<std::string, RowList, std::less<>>;

class Template {
 public:
  // The template, or the error of an unclosed tag or section.
  static Result<Template> parse(std::string_view text);
  Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;
  ~Template();

  // Renders with `root` as the outermost values; `values` stands for the member "V" of the root
  // (so the page's values are never copied). Partials are looked up by name.
  // With `content`, a {{{Content}}} tag renders that template in its place, straight into `out`
  // (the same bytes as rendering it apart and passing the text as "Content").
  // `lists` are the long lists of the page (see RowList).
  void render(std::string& out, const nlohmann::json& root, const nlohmann::json* values,
              const std::map<std::string, Template, std::less<>>& partials, const Template* content = nullptr,
              const RowLists* lists = nullptr) const;

  // the parsed template (for the renderer)
  const std::vector<Node>* nodes() const { return nodes_.get(); }

 private:
  std::unique_ptr<std::vector<Node>> nodes_;
};
}  // namespace tpl
