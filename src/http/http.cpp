/*
 * Holds the header lookup and the answer helpers behind Request and Response. Both types search
 * through findHeader, and text and html set their content type with setHeader, so a second call
 * replaces the first one's type, status and body.
 */
#include "http/http.h"

#include "platform/text.h"

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return textx::sameAscii(a, b); }

namespace {
std::string findHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return {};
}
}  // namespace

std::string Request::header(std::string_view name) const { return findHeader(headers, name); }

// Overwrites the first header of that name and keeps its spelling; a new name goes to the end.
void Response::setHeader(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) {
      v = value;
      return;
    }
  headers.emplace_back(name, value);
}

std::string Response::header(std::string_view name) const { return findHeader(headers, name); }

void Response::text(int code, const std::string& s) {
  status = code;
  setHeader("Content-Type", "text/plain; charset=utf-8");
  body = s;
}

void Response::html(int code, const std::string& s) {
  status = code;
  setHeader("Content-Type", "text/html; charset=utf-8");
  body = s;
}
