// What a browser posts when the user sends a page's form without touching it: the fields of the
// form with the given action, in document order, URL-encoded.
#pragma once
#include <string>
#include <string_view>

#include "store/format.h"

namespace form_fill {
namespace detail {
inline std::string unescapeHtml(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    struct Entity {
      std::string_view name, text;
    } entities[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&#34;", "\""}};
    bool done = false;
    for (auto& e : entities)
      if (s.substr(i).starts_with(e.name)) {
        out += e.text;
        i += e.name.size() - 1;
        done = true;
        break;
      }
    if (!done) out += '&';
  }
  return out;
}

// The value of an attribute of a start tag ("" when absent); `present` tells whether it is there.
inline std::string attr(std::string_view tag, std::string_view name, bool* present = nullptr) {
  std::string key = " " + std::string(name);
  for (size_t at = tag.find(key); at != std::string_view::npos; at = tag.find(key, at + 1)) {
    size_t end = at + key.size();
    if (end < tag.size() && tag[end] == '=' && end + 1 < tag.size() && tag[end + 1] == '"') {
      size_t close = tag.find('"', end + 2);
      if (present) *present = true;
      return unescapeHtml(tag.substr(end + 2, close - end - 2));
    }
    if (end >= tag.size() || tag[end] == ' ' || tag[end] == '>' || tag[end] == '/') {
      if (present) *present = true;
      return "";
    }
  }
  if (present) *present = false;
  return "";
}

inline bool has(std::string_view tag, std::string_view name) {
  bool present = false;
  attr(tag, name, &present);
  return present;
}
}  // namespace detail

// Inputs (checkboxes only when checked, no buttons), selections (the selected option, else the
// first) and text areas of the first form posting to `action`.
inline std::string body(const std::string& html, const std::string& action) {
  using namespace detail;
  size_t start = html.find("<form method=\"post\" action=\"" + action + "\"");
  if (start == std::string::npos) return "";
  size_t end = html.find("</form>", start);
  std::string_view form = std::string_view(html).substr(start, end - start);
  std::string out;
  auto add = [&](const std::string& name, const std::string& value) {
    if (name.empty()) return;
    out += out.empty() ? "" : "&";
    out += fmtx::urlq(name) + "=" + fmtx::urlq(value);
  };
  size_t pos = 0;
  while ((pos = form.find('<', pos)) != std::string_view::npos) {
    size_t close = form.find('>', pos);
    std::string_view tag = form.substr(pos, close - pos + 1);
    pos = close;
    if (tag.starts_with("<input ")) {
      std::string type = attr(tag, "type");
      if (type == "submit" || type == "button" || type == "file") continue;
      if ((type == "checkbox" || type == "radio") && !has(tag, "checked")) continue;
      bool hasValue = false;
      std::string value = attr(tag, "value", &hasValue);
      if (type == "checkbox" && !hasValue) value = "on";
      add(attr(tag, "name"), value);
    } else if (tag.starts_with("<textarea ")) {
      size_t stop = form.find("</textarea>", close);
      add(attr(tag, "name"), unescapeHtml(form.substr(close + 1, stop - close - 1)));
    } else if (tag.starts_with("<select ")) {
      size_t stop = form.find("</select>", close);
      std::string_view options = form.substr(close, stop - close);
      std::string first, chosen;
      bool anyOption = false, anyChosen = false;
      for (size_t o = options.find("<option"); o != std::string_view::npos; o = options.find("<option", o + 1)) {
        std::string_view otag = options.substr(o, options.find('>', o) - o + 1);
        bool hasValue = false;
        std::string value = attr(otag, "value", &hasValue);
        if (!hasValue) {
          size_t textEnd = options.find('<', o + otag.size());
          value = unescapeHtml(options.substr(o + otag.size(), textEnd - o - otag.size()));
        }
        if (!anyOption) first = value, anyOption = true;
        if (!anyChosen && has(otag, "selected")) chosen = value, anyChosen = true;
      }
      if (anyOption) add(attr(tag, "name"), anyChosen ? chosen : first);
    }
  }
  return out;
}

// The error message a page shows in its message box ("" for none).
inline std::string errorShown(std::string_view html) {
  constexpr std::string_view open = "<div class=\"flash err\" role=\"alert\"";
  size_t at = html.find(open);
  if (at == std::string_view::npos) return "";
  at = html.find('>', at) + 1;
  return detail::unescapeHtml(html.substr(at, html.find("</div>", at) - at));
}

// The fields the page's error marks: the names in its data-invalid, blank-separated ("" for none).
inline std::string fieldsMarked(std::string_view html) {
  constexpr std::string_view open = "<div class=\"flash err\" role=\"alert\" data-invalid=\"";
  size_t at = html.find(open);
  if (at == std::string_view::npos) return "";
  at += open.size();
  return std::string(html.substr(at, html.find('"', at) - at));
}
}  // namespace form_fill
