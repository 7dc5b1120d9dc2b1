// Files built into the program: templates, style sheet, script, mark and legal texts, by their
// path below src/pages ("templates/layout.html", "static/app.css", "legal/agb.html").
#pragma once
#include <map>
#include <optional>
#include <string_view>

const std::map<std::string_view, std::string_view>& embeddedFiles();

inline std::optional<std::string_view> embeddedFile(std::string_view path) {
  auto& f = embeddedFiles();
  auto it = f.find(path);
  if (it == f.end()) return std::nullopt;
  return it->second;
}
