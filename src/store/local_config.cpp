/*
 * Keeps one settings record as a flat JSON file. Loading starts from a default record, takes over
 * members that have the expected type and then unprotects the secrets; saving protects them first,
 * builds the text by hand and replaces the file in one go. updateLocal joins both under the
 * process-wide mutex, so a caller that changes part of the record goes through it instead of
 * pairing load and save itself.
 */
#include "store/local_config.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/secret.h"
#include "store/json_out.h"
#include "store/json_in.h"

namespace {
// Recursive because updateLocal still holds it when it calls saveLocal, which locks again on the
// same thread.
std::recursive_mutex g_localMu;  // load–change–save of the file, one at a time

std::filesystem::path fileOf(const std::filesystem::path& dir) { return dir / "tarvolin-3.json"; }

// Leaves `out` as it was when the member is absent or not a string, so the record's default
// stands.
void readText(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}
}  // namespace

// Takes no lock of its own; updateLocal holds it around the load.
LocalConfig loadLocal(const std::filesystem::path& dir) {
  LocalConfig c;
  auto bytes = fsx::readFile(fileOf(dir));
  if (!bytes) return c;
  if (!jsonin::nestedAtMost(*bytes)) return c;
  // With exceptions switched off, a syntax error comes back as a discarded value, which the next
  // line turns into the default record.
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return c;
  if (auto it = j.find("hauptprogramm"); it != j.end() && it->is_boolean()) c.MainProgram = it->get<bool>();
  readText(j, "seit", c.MainSince);
  readText(j, "update_kanal", c.UpdateChannel);
  readText(j, "update_ort", c.UpdateLocation);
  readText(j, "agb_datenschutz_version", c.TermsVersion);
  readText(j, "agb_datenschutz_am", c.TermsAcceptedAt);
  readText(j, "cloud_betrieb", c.CloudID);
  readText(j, "cloud_geheimnis", c.CloudSecret);
  readText(j, "cloud_code", c.CloudCode);
  readText(j, "smtp_host", c.SmtpHost);
  if (auto it = j.find("smtp_port"); it != j.end() && it->is_number_integer()) {
    // An unsigned number too big for int64_t turns negative here and fails the range test too.
    // 65535 is taken; 65536 leaves the port at 0.
    auto port = it->get<int64_t>();
    if (port > 0 && port < 65536) c.SmtpPort = static_cast<int>(port);
  }
  readText(j, "smtp_security", c.SmtpSecurity);
  readText(j, "smtp_user", c.SmtpUser);
  readText(j, "smtp_password", c.SmtpPassword);
  readText(j, "smtp_from", c.SmtpFrom);
  readText(j, "smtp_from_name", c.SmtpFromName);
  std::string bcc;
  readText(j, "smtp_bcc", bcc);
  // The flag is kept as the text "1"; a JSON true is not a string and reads as false.
  c.SmtpBcc = bcc == "1";
  readText(j, "sicherung_schluessel", c.CopyKey);
  readText(j, "sicherung_angeboten", c.CopyKeyOffered);
  readText(j, "sicherung_zuletzt", c.CopyLastSent);
  readText(j, "sicherung_stand", c.CopySentState);
  readText(j, "sicherung_fehler", c.CopyError);
  readText(j, "sicherung_fehler_seit", c.CopyFailingSince);
  // A secret that cannot be unprotected (key lost) counts as not registered.
  if (auto plain = secret::unprotect(c.CloudSecret)) c.CloudSecret = *plain;
  else c.CloudSecret.clear();
  // Clearing keeps the protected text from being used as the password or key itself, and from
  // being protected a second time by the next save.
  for (std::string* kept : {&c.SmtpPassword, &c.CopyKey, &c.CopyKeyOffered})
    if (auto plain = secret::unprotect(*kept)) *kept = *plain;
    else kept->clear();
  return c;
}

// `change` runs with the lock held and must not call updateLocal or saveLocal itself: the lock
// would let it through, but the outer save then writes its own copy over that result.
Status updateLocal(const std::filesystem::path& dir, const std::function<Status(LocalConfig&)>& change) {
  std::lock_guard lk(g_localMu);
  LocalConfig c = loadLocal(dir);
  if (auto st = change(c); !st) return st;
  return saveLocal(dir, c);
}

Status saveLocal(const std::filesystem::path& dir, const LocalConfig& c) {
  std::lock_guard lk(g_localMu);
  std::string stored, storedPassword, storedKey, storedOffer;
  // Done before any text is built, so a failure to protect returns with the old file untouched. An
  // empty secret stays empty and is left out below.
  for (auto [plain, out] : {std::pair{&c.CloudSecret, &stored}, std::pair{&c.SmtpPassword, &storedPassword},
                            std::pair{&c.CopyKey, &storedKey}, std::pair{&c.CopyKeyOffered, &storedOffer}}) {
    if (plain->empty()) continue;
    auto p = secret::protect(*plain);
    if (!p) return std::unexpected(p.error());
    *out = *p;
  }
  // This member is written unconditionally and first, so that the later ones can each begin with a
  // comma.
  std::string out = "{\n  \"hauptprogramm\": ";
  out += c.MainProgram ? "true" : "false";
  auto text = [&](const char* key, const std::string& v) {
    if (v.empty()) return;
    out += ",\n  \"";
    out += key;
    out += "\": ";
    jsonout::appendQuoted(out, v);
  };
  text("seit", c.MainSince);
  text("update_kanal", c.UpdateChannel);
  text("update_ort", c.UpdateLocation);
  text("agb_datenschutz_version", c.TermsVersion);
  text("agb_datenschutz_am", c.TermsAcceptedAt);
  text("cloud_betrieb", c.CloudID);
  text("cloud_geheimnis", stored);
  text("cloud_code", c.CloudCode);
  text("smtp_host", c.SmtpHost);
  if (c.SmtpPort > 0) out += ",\n  \"smtp_port\": " + std::to_string(c.SmtpPort);
  text("smtp_security", c.SmtpSecurity);
  text("smtp_user", c.SmtpUser);
  text("smtp_password", storedPassword);
  text("smtp_from", c.SmtpFrom);
  text("smtp_from_name", c.SmtpFromName);
  if (c.SmtpBcc) text("smtp_bcc", "1");
  text("sicherung_schluessel", storedKey);
  text("sicherung_angeboten", storedOffer);
  text("sicherung_zuletzt", c.CopyLastSent);
  text("sicherung_stand", c.CopySentState);
  text("sicherung_fehler", c.CopyError);
  text("sicherung_fehler_seit", c.CopyFailingSince);
  out += "\n}";
  return fsx::writeFileAtomic(fileOf(dir), out, 0600);
}
