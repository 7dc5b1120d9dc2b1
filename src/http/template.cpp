/*
 * Parses mustache text into a tree of nodes and renders that tree by appending to one output
 * string. Template::parse splits the input into tags, newlines, blanks and plain text, and nests
 * the nodes of a section under its opening tag. Template::render sets up a Renderer whose walk
 * goes through the tree, looks names up in a stack of contexts and calls itself again for sections
 * and partials. Whether a line is kept is decided at its end, by flush, from what has been written
 * since the line began.
 */
#include "http/template.h"

#include <nlohmann/json.hpp>

#include "store/format.h"

using nlohmann::json;

namespace tpl {
// Newline is a kind of its own because flush must run at each line end. Other renders nothing.
enum class Kind { Text, Newline, Space, Var, Raw, Section, Inverted, Partial, Other };

struct Node {
  Kind kind = Kind::Text;
  std::string text;                // text, newline or blank; the name of a tag
  std::vector<std::string> path;   // the name split at dots (empty for ".")
  std::vector<Node> children;      // of a section
};

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "V.Rows" becomes the path "V", "Rows", while text keeps the name as written for matching closing
// tags, partials and row lists. Only "." leaves the path empty; an empty tag gets one empty part,
// so lookup does not take it for the current item.
void setName(Node& n, std::string_view name) {
  n.text = std::string(name);
  if (name == ".") return;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    n.path.emplace_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

// The values as the frame gives them to the template: false for null, false and "".
bool isFalse(const json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// Plain runs are copied whole; only the five special characters are replaced.
void escapeInto(std::string& out, std::string_view s) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* rep;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&apos;"; break;
      default: continue;
    }
    // Copies the plain run before the special character, then its replacement; the next run starts
    // behind it. For "a<b" that appends "a", "&lt;" and, after the loop, "b".
    out.append(s.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

// Lives for one render call. The stack holds pointers only, so each value on it must outlive the
// walk that uses it.
struct Renderer {
  std::string& out;
  const json& root;
  const json* values;
  const std::map<std::string, Template, std::less<>>& partials;
  const Template* content;
  const RowLists* lists;
  std::vector<const json*> stack;  // innermost last; nullptr stands for the root
  size_t lineStart = 0;            // where the current line begins in `out`
  bool sectionTag = false;

  const json* member(const json* item, const std::string& name) const {
    if (!item) {  // the root, whose "V" are the page's values
      if (name == "V" && values) return values;
      item = &root;
    }
    if (!item->is_object()) return nullptr;
    auto it = item->find(name);
    return it == item->end() ? nullptr : &*it;
  }

  // A name from the innermost context outwards; a dotted name must resolve whole in one context.
  const json* lookup(const Node& n) const {
    // {{.}} is the innermost context itself, or the root outside any section.
    if (n.path.empty()) {
      const json* top = stack.back();
      return top ? top : &root;
    }
    // For "A.B", an inner context that has A but no B is passed over, and an outer one with both
    // is used. Null means that no context has the whole name, which is different from a value that
    // counts as false.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      const json* v = member(*it, n.path[0]);
      for (size_t i = 1; v && i < n.path.size(); ++i) v = member(v, n.path[i]);
      if (v) return v;
    }
    return nullptr;
  }

  // The end of a line: a line that held a section tag and shows only blanks is left out.
  void flush(const std::string* newline) {
    bool blank = true;
    for (size_t i = lineStart; i < out.size(); ++i)
      if (out[i] != ' ' && out[i] != '\t') {
        blank = false;
        break;
      }
    // Cutting back to lineStart drops the blanks, and the newline is not added either. So with a
    // true A, "{{#A}}", "x" and "{{/A}}" on three lines give only the line "x". An empty line
    // without a section tag keeps its newline.
    if (sectionTag && blank) out.resize(lineStart);
    else if (newline) out += *newline;
    lineStart = out.size();
    sectionTag = false;
  }

  void variable(const json& v, bool escaped) {
    std::string text;
    switch (v.type()) {
      case json::value_t::string:
        if (escaped) escapeInto(out, v.get_ref<const std::string&>());
        else out += v.get_ref<const std::string&>();
        return;
      case json::value_t::number_integer: text = std::to_string(v.get<int64_t>()); break;
      case json::value_t::number_unsigned: text = std::to_string(v.get<uint64_t>()); break;
      case json::value_t::number_float: text = fmtx::num(v.get<double>()); break;
      default: return;  // true, objects and lists show nothing
    }
    if (escaped) escapeInto(out, text);
    else out += text;
  }

  // Walks the children once per item of a filled list, and once for anything else. sectionTag is
  // set before and after each walk, because a newline among the children resets it and the opening
  // and closing tags may stand on different lines.
  void section(const std::vector<Node>& children, const json* v) {
    if (v && v->is_array() && !v->empty()) {
      for (auto& item : *v) {
        sectionTag = true;
        stack.push_back(&item);
        walk(children);
        stack.pop_back();
        sectionTag = true;
      }
      return;
    }
    sectionTag = true;
    // Null comes from an inverted section whose name was not found; the children then see the
    // surrounding context unchanged.
    if (v) stack.push_back(v);
    walk(children);
    if (v) stack.pop_back();
    sectionTag = true;
  }

  const RowList* rowList(const Node& n) const {
    if (!lists) return nullptr;
    auto it = lists->find(n.text);
    return it == lists->end() ? nullptr : &it->second;
  }

  // A list section whose items are made one by one, as a list value would render.
  void made(const std::vector<Node>& children, const RowList& list) {
    for (size_t i = 0; i < list.count; ++i) {
      // The item exists for one round only, so memory holds a single item however long the list
      // is.
      json item = json::object();
      list.make(i, item);
      sectionTag = true;
      stack.push_back(&item);
      walk(children);
      stack.pop_back();
      sectionTag = true;
    }
  }

  void walk(const std::vector<Node>& nodes) {
    for (auto& n : nodes) {
      switch (n.kind) {
        case Kind::Text:
        case Kind::Space: out += n.text; break;
        case Kind::Newline: flush(&n.text); break;
        case Kind::Var:
        case Kind::Raw:
          // The content template gets its own Renderer, which starts at the root and not in the
          // current section. It is given no content of its own, so a {{{Content}}} inside it is
          // looked up as an ordinary value.
          if (content && n.kind == Kind::Raw && n.text == "Content") content->render(out, root, values, partials, nullptr, lists);
          else if (const json* v = lookup(n)) variable(*v, n.kind == Kind::Var);
          break;
        case Kind::Section: {
          const json* v = lookup(n);
          // A row list is used only when no context has a value of that name; a value that is
          // found wins, even a false one.
          if (!v)
            if (const RowList* list = rowList(n)) {
              made(n.children, *list);
              break;
            }
          if (v && !isFalse(*v) && !(v->is_array() && v->empty())) section(n.children, v);
          break;
        }
        case Kind::Inverted: {
          const json* v = lookup(n);
          if (!v)
            if (const RowList* list = rowList(n)) {
              // An empty list goes on the stack, as it would for an empty list value, so both
              // render alike.
              static const json noItems = json::array();
              if (list->count == 0) section(n.children, &noItems);
              break;
            }
          if (!v || isFalse(*v) || (v->is_array() && v->empty())) section(n.children, v);
          break;
        }
        case Kind::Partial:
          // The partial's nodes are walked by this same Renderer, so it sees the current section's
          // context and continues the current line. An unknown name renders nothing.
          if (auto it = partials.find(n.text); it != partials.end() && it->second.nodes()) walk(*it->second.nodes());
          break;
        case Kind::Other: break;
      }
    }
  }
};
}  // namespace

// These are defined here because Node is incomplete in the header, and the unique_ptr needs the
// whole type to destroy its nodes.
Template::Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;
Template::~Template() = default;

Result<Template> Template::parse(std::string_view input) {
  Template t;
  t.nodes_ = std::make_unique<std::vector<Node>>();
  // The last entry is the list that new nodes go into; sections holds the matching opening tags,
  // one fewer than open.
  std::vector<std::vector<Node>*> open{t.nodes_.get()};
  std::vector<Node*> sections;
  std::string text;
  auto endText = [&] {
    if (text.empty()) return;
    Node n;
    n.text = std::move(text);
    open.back()->push_back(std::move(n));
    text.clear();
  };
  for (size_t i = 0; i < input.size();) {
    if (input.compare(i, 2, "{{") == 0) {
      endText();
      size_t start = i;
      bool triple = i + 2 < input.size() && i != input.size() - 2 && input[i + 2] == '{';
      size_t contents = i + 2 + (triple ? 1 : 0);
      size_t end = input.find(triple ? "}}}" : "}}", contents);
      if (end == std::string_view::npos) return fail("Unclosed tag at " + std::to_string(start));
      std::string_view tag = trim(input.substr(contents, end - contents));
      i = end + (triple ? 3 : 2);
      Node n;
      if (triple) {
        n.kind = Kind::Raw;
        setName(n, tag);
      } else if (tag.empty()) {
        n.kind = Kind::Var;
        setName(n, tag);
      } else {
        char c = tag[0];
        std::string_view name = c == '#' || c == '^' || c == '/' || c == '>' || c == '&' || c == '!' ? trim(tag.substr(1)) : tag;
        if (c == '=') return fail("Vorlage: andere Klammern werden nicht unterstützt");
        n.kind = c == '#' ? Kind::Section
                 : c == '^' ? Kind::Inverted
                 : c == '>' ? Kind::Partial
                 : c == '&' ? Kind::Raw
                 : c == '!' ? Kind::Other
                 : c == '/' ? Kind::Other
                            : Kind::Var;
        setName(n, name);
        // A closing tag leaves no node: it only ends the innermost section. "{{#A}}{{#B}}{{/A}}"
        // fails here, since B is still open.
        if (c == '/') {
          if (sections.empty()) return fail("Unopened section \"" + std::string(name) + "\" at " + std::to_string(start));
          if (sections.back()->text != name)
            return fail("Unclosed section \"" + sections.back()->text + "\" at " + std::to_string(start));
          sections.pop_back();
          open.pop_back();
          continue;
        }
      }
      open.back()->push_back(std::move(n));
      if (open.back()->back().kind == Kind::Section || open.back()->back().kind == Kind::Inverted) {
        // These pointers into the vectors stay valid because nothing is added to an outer list
        // while a section inside it is open; a new node there could move the section.
        sections.push_back(&open.back()->back());
        open.push_back(&open.back()->back().children);
      }
      continue;
    }
    char c = input[i];
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
      endText();
      Node n;
      // "\r\n" is kept as one newline node, so it ends one line and not two, and comes out as it
      // was written.
      size_t len = c == '\r' && i + 1 < input.size() && input[i + 1] == '\n' ? 2 : 1;
      n.kind = c == '\r' || c == '\n' ? Kind::Newline : Kind::Space;
      n.text = std::string(input.substr(i, len));
      open.back()->push_back(std::move(n));
      i += len;
      continue;
    }
    text += c;
    ++i;
  }
  // Text up to the end of the input has no tag or blank behind it to close its run.
  endText();
  if (!sections.empty()) return fail("Unclosed section \"" + sections.back()->text + "\"");
  return t;
}

void Template::render(std::string& out, const json& root, const json* values,
                      const std::map<std::string, Template, std::less<>>& partials, const Template* content,
                      const RowLists* lists) const {
  // Without a parsed tree, as after default construction, nothing is written.
  if (!nodes_) return;
  // The values follow the order of Renderer's fields. Starting the line at the present end of out
  // keeps flush from cutting what was there before.
  Renderer r{out, root, values, partials, content, lists, {nullptr}, out.size(), false};
  r.walk(*nodes_);
  // The last line may end without a newline, but the rule for lines with section tags applies to
  // it too.
  r.flush(nullptr);
}
}  // namespace tpl
