/*
 * Answers a request under /static/ with the embedded file of that name, its content type chosen by
 * the ending, or with 404.
 */
#include "http/static_files.h"

#include <string>

#include "http/embedded.h"

namespace {
const char* contentType(const std::string& name) {
  auto ends = [&](const char* ext) { return name.ends_with(ext); };
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}
}  // namespace

void staticFiles(const Request& r, Response& w) {
  // Cuts by length alone, so the path must begin with "/static/": "/static/app.css" leaves
  // "app.css".
  std::string rest = r.path.substr(std::string("/static/").size());
  auto f = rest.empty() || rest.find("..") != std::string::npos ? std::nullopt : embeddedFile("static/" + rest);
  if (!f) {
    w.text(404, "404 page not found");
    return;
  }
  w.status = 200;
  w.setHeader("Content-Type", contentType(rest));
  // no-cache lets the browser keep a copy but makes it ask again before using it.
  w.setHeader("Cache-Control", "no-cache");
  w.body = std::string(*f);
}
