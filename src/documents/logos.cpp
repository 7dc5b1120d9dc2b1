/*
 * Keeps the logo settings as JSON beside the company logo and works out which logos a document
 * shows. documentLogos runs the whole path: it finds the program's folder, calls loadLogos, which
 * writes the settings when none can be read, and fetches the picture through firmenlogo if it is
 * switched on. imgSize and tarvolinLogo stand apart and work on bytes in memory.
 */
#include "documents/logos.h"

#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "documents/embedded_documents.h"
#include "documents/picture.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace documents {

namespace fs = std::filesystem;

fs::path logoDir(const fs::path& dataDir) { return dataDir / "Logos"; }

namespace {
// The folder is open to its owner only. The result is dropped because a failure shows again in the
// write that follows.
void ensureDir(const fs::path& dataDir) {
  (void)fsx::makeDirs(logoDir(dataDir), 0700);
}
}  // namespace

Status saveLogos(const fs::path& dataDir, const LogoConfig& c) {
  ensureDir(dataDir);
  nlohmann::ordered_json j;
  j["firmenlogo_an"] = c.FirmenlogoAn;
  j["tarvolin_logo_an"] = c.TarvolinLogoAn;
  j["firmenlogo_seite"] = c.FirmenlogoSeite;
  j["groesse"] = c.Groesse;
  j["auch_offerten"] = c.AuchOfferten;
  fs::path file = logoDir(dataDir) / "einstellungen.json";
  return fsx::writeFileAtomic(file, j.dump(2) + "\n", 0600);
}

LogoConfig loadLogos(const fs::path& dataDir, const fs::path& programDir) {
  LogoConfig c;
  ensureDir(dataDir);
  auto text = fsx::readFile(logoDir(dataDir) / "einstellungen.json");
  if (text) {
    // With exceptions off, broken text gives a value that is no object, so the defaults stay. A
    // missing key or one of the wrong type likewise keeps its default.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object()) {
      auto getBool = [&](const char* k, bool& v) {
        if (j.contains(k) && j[k].is_boolean()) v = j[k].get<bool>();
      };
      auto getText = [&](const char* k, std::string& v) {
        if (j.contains(k) && j[k].is_string()) v = j[k].get<std::string>();
      };
      getBool("firmenlogo_an", c.FirmenlogoAn);
      getBool("tarvolin_logo_an", c.TarvolinLogoAn);
      getText("firmenlogo_seite", c.FirmenlogoSeite);
      getText("groesse", c.Groesse);
      getBool("auch_offerten", c.AuchOfferten);
    }
    return c;
  }
  // Reached only when the settings could not be read. The logo is switched on only once its copy
  // is written.
  if (!programDir.empty()) {
    auto preset = fsx::readFile(programDir / "logo-vorgabe" / "firmenlogo.png");
    if (preset) {
      fs::path dest = logoDir(dataDir) / "firmenlogo.png";
      if (fsx::writeFileAtomic(dest, *preset, 0600)) {
        c.FirmenlogoAn = true;
      }
    }
  }
  (void)saveLogos(dataDir, c);  // the preset is tried again on the next start
  return c;
}

std::optional<LogoImage> firmenlogo(const fs::path& dataDir) {
  // The PNG wins when both files exist.
  if (auto png = fsx::readFile(logoDir(dataDir) / "firmenlogo.png")) return LogoImage{*png, "png"};
  if (auto jpg = fsx::readFile(logoDir(dataDir) / "firmenlogo.jpg")) return LogoImage{*jpg, "jpeg"};
  return std::nullopt;
}

DocLogos documentLogos(const fs::path& dataDir, bool offer) {
  fs::path programDir;
  if (auto exe = paths::executablePath()) programDir = exe->parent_path();
  LogoConfig cfg = loadLogos(dataDir, programDir);
  DocLogos out;
  if (offer && !cfg.AuchOfferten) return out;
  if (cfg.FirmenlogoAn) out.Company = firmenlogo(dataDir);
  out.CompanyLeft = cfg.FirmenlogoSeite == "links";
  // Tests the picture that was read, not the setting: with both logos switched on but no company
  // file, the program's logo is shown.
  out.Program = cfg.TarvolinLogoAn && !out.Company;
  out.Height = cfg.Groesse == "klein" ? 11 : cfg.Groesse == "gross" ? 18 : 14;
  return out;
}

std::pair<int, int> imgSize(std::string_view bytes) {
  int w = 0, h = 0, comp = 0;
  // stb takes the length as an int, so longer input is turned away before the cast.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return {0, 0};
  if (!decoderSafe(bytes)) return {0, 0};
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h, &comp))
    return {0, 0};
  return {w, h};
}

std::string_view tarvolinLogo() {
  auto& files = ::documentsEmbeddedFiles();
  auto it = files.find("assets/tarvolin_logo.png");
  return it == files.end() ? std::string_view{} : it->second;
}
}  // namespace documents
