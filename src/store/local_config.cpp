#include "store/local_config.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/secret.h"
#include "store/json_out.h"
#include "store/json_in.h"

namespace {
std::recursive_mutex g_localMu;  // load–change–save of the file, one at a time

std::filesystem::path fileOf(const std::filesystem::path& dir) { return dir / "tarvolin-3.json"; }

void readText(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}
}  // namespace

LocalConfig loadLocal(const std::filesystem::path& dir) {
  LocalConfig c;
  auto bytes = fsx::readFile(fileOf(dir));
  if (!bytes) return c;
  if (!jsonin::nestedAtMost(*bytes)) return c;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return c;
  if (auto it = j.find("hauptprogramm"); it != j.end() && it->is_boolean()) c.Hauptprogramm = it->get<bool>();
  readText(j, "seit", c.SeitWann);
  readText(j, "update_kanal", c.UpdateKanal);
  readText(j, "update_ort", c.UpdateOrt);
  readText(j, "agb_datenschutz_version", c.RechtVersion);
  readText(j, "agb_datenschutz_am", c.RechtAm);
  readText(j, "cloud_betrieb", c.CloudID);
  readText(j, "cloud_geheimnis", c.CloudSecret);
  readText(j, "cloud_code", c.CloudCode);
  // A secret that cannot be unprotected (key lost) counts as not registered.
  if (auto plain = secret::unprotect(c.CloudSecret)) c.CloudSecret = *plain;
  else c.CloudSecret.clear();
  return c;
}

Status updateLocal(const std::filesystem::path& dir, const std::function<Status(LocalConfig&)>& change) {
  std::lock_guard lk(g_localMu);
  LocalConfig c = loadLocal(dir);
  if (auto st = change(c); !st) return st;
  return saveLocal(dir, c);
}

Status saveLocal(const std::filesystem::path& dir, const LocalConfig& c) {
  std::lock_guard lk(g_localMu);
  std::string stored;
  if (!c.CloudSecret.empty()) {
    auto p = secret::protect(c.CloudSecret);
    if (!p) return std::unexpected(p.error());
    stored = *p;
  }
  std::string out = "{\n  \"hauptprogramm\": ";
  out += c.Hauptprogramm ? "true" : "false";
  auto text = [&](const char* key, const std::string& v) {
    if (v.empty()) return;
    out += ",\n  \"";
    out += key;
    out += "\": ";
    jsonout::appendQuoted(out, v);
  };
  text("seit", c.SeitWann);
  text("update_kanal", c.UpdateKanal);
  text("update_ort", c.UpdateOrt);
  text("agb_datenschutz_version", c.RechtVersion);
  text("agb_datenschutz_am", c.RechtAm);
  text("cloud_betrieb", c.CloudID);
  text("cloud_geheimnis", stored);
  text("cloud_code", c.CloudCode);
  out += "\n}";
  return fsx::writeFileAtomic(fileOf(dir), out, 0600);
}
