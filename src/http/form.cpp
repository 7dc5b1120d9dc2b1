/*
 * Gathers a request's body and query string into one ordered list of name and value pairs and
 * looks fields up in it. The constructor appends body values before query values, so the first
 * match in a lookup is the body's. Uploads stay in the request and are read from there.
 */
#include "http/form.h"

#include "platform/text.h"
#include "store/format.h"

// Form text that is no valid UTF-8 is mended on the way in, so no later writer trips over it.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  textx::formFields(q, [&](std::string k, std::string v) { out.emplace_back(fmtx::validUtf8(k), fmtx::validUtf8(v)); });
  return out;
}

std::string queryValue(const Request& r, std::string_view name) {
  for (auto& [k, v] : parseQuery(r.query))
    if (k == name) return v;
  return {};
}

Form::Form(const Request& r) : req_(r) {
  std::string ct = r.header("Content-Type");
  // Compared as a prefix, so a type followed by "; charset=utf-8" still counts.
  if (ct.starts_with("application/x-www-form-urlencoded")) values_ = parseQuery(r.body);
  for (auto& [name, part] : r.multipart)
    if (part.filename.empty()) values_.emplace_back(fmtx::validUtf8(name), fmtx::validUtf8(part.content));
  for (auto& kv : parseQuery(r.query)) values_.push_back(std::move(kv));
}

std::string Form::get(std::string_view name) const {
  for (auto& [k, v] : values_)
    if (k == name) return v;
  return {};
}

bool Form::has(std::string_view name) const {
  for (auto& kv : values_)
    if (kv.first == name) return true;
  return false;
}

std::vector<std::string> Form::all(std::string_view name) const {
  std::vector<std::string> out;
  for (auto& [k, v] : values_)
    if (k == name) out.push_back(v);
  return out;
}

// The pointer leads into the request's own multipart list, so the request has to outlive it.
const UploadedFile* Form::file(std::string_view name) const {
  for (auto& [k, f] : req_.multipart)
    if (k == name && !f.filename.empty()) return &f;
  return nullptr;
}
