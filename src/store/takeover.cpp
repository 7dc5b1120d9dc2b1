/*
 * Recognises JSON data files of the predecessor, decodes them and lists those worth offering for
 * import. FindTarvolin2 collects file names from two folders, candidateFrom reads and decodes each
 * one, and parseTarvolin2 decides whether the bytes are such a file at all. A file that fails a
 * step is left out of the list without a message; the reason is told only by parseTarvolin2
 * itself.
 */
#include "store/takeover.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "store/format.h"
#include "store/json_in.h"

namespace fs = std::filesystem;

namespace {
// The two clocks are read one after the other, so the result can differ slightly from call to
// call: fit for ordering, not for an exact comparison.
std::chrono::system_clock::time_point toSystem(fs::file_time_type t) {
  // GCC 12 has no clock_cast; file_clock and system_clock tick alike, only the epoch differs
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      t - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
}
}  // namespace

Result<Data> parseTarvolin2(std::string_view bytes) {
  if (!jsonin::validate(bytes) || jsonin::kind(jsonin::trim(bytes)) != jsonin::Kind::Object)
    return fail("Die Datei ist keine gültige Tarvolin-Datei.");
  bool hasCustomers = false;
  // Only the presence of the key at the top level counts; a file with an empty customer list is
  // not refused here, but FindTarvolin2 may still drop it.
  for (auto& m : jsonin::members(jsonin::trim(bytes))) hasCustomers = hasCustomers || m.key == "customers";
  if (!hasCustomers) return fail("In der Datei sind keine Kunden enthalten – ist es eine Tarvolin-2-Sicherung?");
  auto d = decodeData(bytes);
  if (!d) return fail("Die Datei kann nicht gelesen werden: " + d.error().msg);
  return d;
}

std::optional<std::pair<ImportCandidate, Data>> candidateFrom(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || fs::is_directory(st)) return std::nullopt;
  // Checked before reading, so that a file over 200 MiB is not loaded into memory.
  auto size = fs::file_size(p, ec);
  if (ec || size > kImportLimit) return std::nullopt;
  auto mtime = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto bytes = fsx::readFile(p);
  if (!bytes) return std::nullopt;
  auto d = parseTarvolin2(*bytes);
  if (!d) return std::nullopt;
  ImportCandidate c;
  c.Path = fsx::u8text(p);
  c.ModTime = toSystem(mtime);
  c.Customers = static_cast<int64_t>(d->customers.size());
  c.Machines = static_cast<int64_t>(d->machines.size());
  c.Rentals = static_cast<int64_t>(d->rentals.size());
  c.Invoices = static_cast<int64_t>(d->invoices.size());
  c.Rapports = static_cast<int64_t>(d->rapports.size());
  return std::make_pair(std::move(c), std::move(*d));
}

fs::path tv2DataDir() {
  auto cfg = paths::userConfigDir();
  return cfg ? *cfg / "Tarvolin 2" : fs::path();
}

std::vector<ImportCandidate> FindTarvolin2(std::optional<fs::path> configDir, std::optional<fs::path> homeDir) {
  if (!configDir) configDir = paths::userConfigDir();
  // the download folder: the one in the given home folder, else the user's own
  std::optional<fs::path> downloads = homeDir ? std::optional<fs::path>(*homeDir / "Downloads") : paths::downloadsDir();
  struct Place {
    fs::path dir;
    std::string label;
    bool downloads;
  };
  std::vector<Place> places;
  if (configDir) places.push_back({*configDir / "Tarvolin 2", "Aktuelle Daten von Tarvolin 2", false});
  if (downloads) places.push_back({*downloads, "Sicherung im Download-Ordner", true});
  std::vector<ImportCandidate> out;
  for (auto& place : places) {
    std::error_code ec;
    fs::directory_iterator it(place.dir, ec);
    if (ec) continue;
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = fsx::u8text(it->path().filename());
      if (!fmtx::lowerText(name).ends_with(".json")) continue;
      if (place.downloads && !name.starts_with("Tarvolin_2_Sicherung")) continue;
      files.push_back(it->path());
    }
    // Directory order is unspecified; sorting by path gives files of equal label and time a fixed
    // order, which the stable sort below keeps.
    std::sort(files.begin(), files.end());
    for (auto& f : files) {
      auto c = candidateFrom(f);
      // Rentals and rapports do not count: a file holding only those is left out like an empty
      // one.
      if (!c || c->first.Customers + c->first.Machines + c->first.Invoices == 0) continue;
      c->first.Label = place.label;
      out.push_back(std::move(c->first));
    }
  }
  // "Aktuelle Daten" sorts before "Sicherung" as text, so comparing labels puts the current data
  // first; within a label the newest file leads.
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) {
    if (a.Label != b.Label) return a.Label < b.Label;
    return a.ModTime > b.ModTime;
  });
  return out;
}
