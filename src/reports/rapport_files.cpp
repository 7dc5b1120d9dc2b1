#include "reports/rapport_files.h"


#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/secret.h"
#include "store/format.h"
#include "store/json_in.h"

namespace reports {

namespace fs = std::filesystem;

bool isImage(std::string_view b) {
  if (b.size() >= 9 && static_cast<unsigned char>(b[0]) == 0x89 && b.substr(1, 3) == "PNG") return true;
  if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF)
    return true;
  return b.size() >= 13 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

namespace {
std::string quotedStart(std::string_view b) {
  std::string out = "\"";
  for (unsigned char c : b.substr(0, 40)) {
    if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}
}  // namespace

Result<std::string> decodeServerFile(std::string_view bytes) {
  if (isImage(bytes)) return std::string(bytes);
  std::string text = fmtx::trimText(bytes);
  if (text.starts_with("{") && jsonin::validate(text) && jsonin::kind(text) == jsonin::Kind::Object) {
    std::string data;
    for (auto& m : jsonin::members(text))
      if (m.key == "data") data = std::string(jsonin::trim(m.value));
    if (!data.empty() && data != "null" && data != "\"\"") {
      text = data;
      if (jsonin::kind(data) == jsonin::Kind::String)
        if (auto img = secret::base64Decode(jsonin::decodeString(data)); img && isImage(*img)) return *img;
    }
  }
  std::string list = text;
  if (list.starts_with("[")) list.erase(0, 1);
  if (list.ends_with("]")) list.pop_back();
  if (!list.empty() && list.find(',') != std::string::npos &&
      list.find_first_not_of("0123456789, \t\r\n") == std::string::npos) {
    std::string out;
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      std::string part = fmtx::trimText(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (part.empty() || part.size() > 3 || std::stoi(part) > 255) return fail("Bilddaten unlesbar");
      out += static_cast<char>(std::stoi(part));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (isImage(out)) return out;
  }
  if (auto img = secret::base64Decode(text); img && isImage(*img)) return *img;
  return fail("Antwort ist kein Bild (" + quotedStart(bytes) + " …)");
}

std::string plainName(std::string_view s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out += c;
  if (!out.empty() && out.size() == s.size()) return out;
  return (out.empty() ? std::string("x") : out.substr(0, 64)) + "-" + secret::sha256Hex(s).substr(0, 12);
}

std::string storedFileName(std::string_view name) {
  std::string_view base = name;
  std::string ext;
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
    std::string e = fmtx::lowerText(name.substr(dot + 1));
    if (e == "png" || e == "jpg" || e == "jpeg" || e == "webp") {
      ext = "." + e;
      base = name.substr(0, dot);
    }
  }
  return plainName(base) + ext;
}

fs::path rapportDir(const fs::path& dataDir, std::string_view reportId) {
  return dataDir / "Rapporte" / plainName(reportId);
}

fs::path storedRapportFile(const fs::path& dataDir, std::string_view reportId, std::string_view name) {
  fs::path root = (dataDir / "Rapporte").lexically_normal();
  fs::path p = (rapportDir(dataDir, reportId) / storedFileName(name)).lexically_normal();
  // the names above cannot leave the folder; the check keeps it so whatever they become
  auto rel = p.lexically_relative(root);
  if (rel.empty() || rel.begin()->string() == ".." || std::distance(rel.begin(), rel.end()) != 2) return {};
  return p;
}

void makeReportDir(const fs::path& dir) { (void)fsx::makeDirs(dir, 0700); }

namespace {
std::string memberText(std::string_view object, std::string_view key) {
  if (jsonin::kind(jsonin::trim(object)) != jsonin::Kind::Object) return {};
  for (auto& m : jsonin::members(jsonin::trim(object)))
    if (m.key == key) {
      auto v = jsonin::trim(m.value);
      if (jsonin::kind(v) == jsonin::Kind::String) return jsonin::decodeString(v);
      if (jsonin::kind(v) == jsonin::Kind::Number) {
        double n = std::strtod(std::string(v).c_str(), nullptr);
        return n == 0 ? "" : fmtx::num(n);
      }
      return {};
    }
  return {};
}

std::string lastElement(const std::string& name) {
  return fsx::u8text(fsx::u8path(name).filename());
}
}  // namespace

fs::path rapportFilePath(const fs::path& dataDir, std::string_view reportId, std::string_view fileObject) {
  fs::path dir = rapportDir(dataDir, reportId);
  std::string kind = memberText(fileObject, "kind");
  std::string id = memberText(fileObject, "id");
  std::string name = lastElement(memberText(fileObject, "name"));
  if (name.empty() || name == ".") name = kind + "-" + id;
  std::error_code ec;
  fs::path file = storedRapportFile(dataDir, reportId, name);
  if (!file.empty() && fs::is_regular_file(file, ec)) return file;
  std::string prefix = plainName(kind + "-" + id) + ".";
  std::vector<std::string> matches;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string n = fsx::u8text(it->path().filename());
    if (n.starts_with(prefix)) matches.push_back(n);
  }
  if (matches.empty()) return {};
  std::sort(matches.begin(), matches.end());
  return dir / matches.front();
}

std::pair<int, int> copyRapportFiles(const fs::path& dataDir, const fs::path& root, const Data& d) {
  std::map<std::string, std::string> owner;  // file name -> report id
  for (auto& rp : d.rapports)
    for (auto& f : rp.files) {
      std::string name = lastElement(memberText(f.raw, "name"));
      if (!memberText(f.raw, "name").empty() && !name.empty()) owner[name] = rp.id;
    }
  if (!owner.empty() && !root.empty()) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_directory(e2)) continue;
      std::string name = fsx::u8text(it->path().filename());
      auto found = owner.find(name);
      if (found == owner.end()) continue;
      fs::path target = storedRapportFile(dataDir, found->second, name);
      if (target.empty() || fs::exists(target, e2)) continue;
      auto bytes = fsx::readFile(it->path());
      if (!bytes) continue;
      auto img = decodeServerFile(*bytes);
      std::string content = img ? *img : *bytes;
      makeReportDir(target.parent_path());
      (void)fsx::writeFileAtomic(target, content, 0600);
    }
  }
  int present = 0, missing = 0;
  for (auto& rp : d.rapports)
    for (auto& f : rp.files) (rapportFilePath(dataDir, rp.id, f.raw).empty() ? missing : present)++;
  return {present, missing};
}
}  // namespace reports
