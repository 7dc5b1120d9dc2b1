#include "http/form.h"

#include "store/format.h"

namespace {
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') out += ' ';
    else if (c == '%' && i + 2 < s.size() && hexVal(s[i + 1]) >= 0 && hexVal(s[i + 2]) >= 0) {
      out += static_cast<char>(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
      i += 2;
    } else out += c;
  }
  return out;
}
}  // namespace

// Form text that is no valid UTF-8 is mended on the way in, so no later writer trips over it.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) out.emplace_back(fmtx::validUtf8(unescape(part)), "");
    else out.emplace_back(fmtx::validUtf8(unescape(part.substr(0, eq))), fmtx::validUtf8(unescape(part.substr(eq + 1))));
  }
  return out;
}

std::string queryValue(const Request& r, std::string_view name) {
  for (auto& [k, v] : parseQuery(r.query))
    if (k == name) return v;
  return {};
}

Form::Form(const Request& r) : req_(r) {
  std::string ct = r.header("Content-Type");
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

const UploadedFile* Form::file(std::string_view name) const {
  for (auto& [k, f] : req_.multipart)
    if (k == name && !f.filename.empty()) return &f;
  return nullptr;
}
