#include "billing/backup.h"

#include <system_error>

#include "platform/files.h"
#include "store/takeover.h"

namespace fs = std::filesystem;

namespace billing {
namespace {
constexpr const char* kLogoFolder = "Logos/";
constexpr size_t kLogoLimit = 20u << 20;

// A logo file's name as it may be written into the folder: no folders, no hidden files.
bool plainName(std::string_view name) {
  if (name.empty() || name.size() > 120 || name.front() == '.') return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}
}  // namespace

Result<std::string> backupZip(const std::string& dataFile, const fs::path& logoDir) {
  std::vector<zipx::Entry> entries{{kBackupDataName, dataFile}};
  std::error_code ec;
  for (fs::directory_iterator it(logoDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    std::string name = fsx::u8text(it->path().filename());
    if (!plainName(name)) continue;
    auto bytes = fsx::readFile(it->path());
    if (!bytes) return fail("Das Logo «" + name + "» kann nicht gelesen werden: " + bytes.error().msg);
    entries.push_back({kLogoFolder + name, std::move(*bytes)});
  }
  return zipx::write(entries);
}

Result<Restorable> readBackup(std::string_view bytes) {
  Restorable out;
  if (!zipx::isZip(bytes)) {
    out.data = std::string(bytes);
    return out;
  }
  auto wanted = [](const std::string& name) {
    return name == kBackupDataName || (name.starts_with(kLogoFolder) && plainName(name.substr(6)));
  };
  auto entries = zipx::read(bytes, wanted, kImportLimit, kImportLimit + 10 * kLogoLimit);
  if (!entries) return std::unexpected(entries.error());
  bool data = false;
  for (auto& e : *entries) {
    if (e.name == kBackupDataName) {
      out.data = std::move(e.content);
      data = true;
    } else {
      if (e.content.size() > kLogoLimit) return fail("Das Logo «" + e.name.substr(6) + "» ist zu gross.");
      out.logos.push_back({e.name.substr(6), std::move(e.content)});
    }
  }
  if (!data) return fail("In der ZIP-Datei ist keine Datendatei «daten.json» – ist es eine Sicherung von Tarvolin?");
  return out;
}

Status restoreLogos(const fs::path& logoDir, const std::vector<zipx::Entry>& logos) {
  if (logos.empty()) return {};
  std::error_code ec;
  fs::create_directories(logoDir, ec);
  for (auto& l : logos) {
    if (!plainName(l.name)) continue;
    if (auto st = fsx::writeFileAtomic(logoDir / fsx::u8path(l.name), l.content, 0600); !st)
      return fail("Das Logo «" + l.name + "» konnte nicht geschrieben werden: " + st.error().msg);
  }
  return {};
}
}  // namespace billing
