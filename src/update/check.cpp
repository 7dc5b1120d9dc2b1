/*
 * Finds out whether a newer program version is offered and keeps the answer for the rest of the
 * program. checkUpdates fetches one manifest per channel, picks the highest version and publishes
 * it in a shared state, from which startBusy hands it to an installation. That state is read and
 * written under one mutex, while the manifest itself is immutable and shared by pointer. The
 * update history is separate: a JSON file in the data folder that the install and rollback steps
 * append to and that a rollback reads.
 */
#include "update/check.h"

#include <algorithm>
#include <cctype>


#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "store/format.h"
#include "store/local_config.h"
#include "store/model.h"
#include "store/json_in.h"

#ifndef TARVOLIN_UPDATE_ORT
// A build that defines the macro itself replaces this address.
#define TARVOLIN_UPDATE_ORT "https://updates.tarvolin.ch/tarvolin3"
#endif

using nlohmann::json;
namespace fs = std::filesystem;

namespace update {
namespace {
// Held for each access to currentState, but not during network requests, so readers of the state
// do not wait for a slow server.
std::mutex stateMu;
// Never destroyed: the background check may still run while the process ends.
State& currentState() {
  static State* s = new State;
  return *s;
}

struct Parsed {
  std::vector<long long> nums;
  std::string suffix;
};

// "v3.1-beta" becomes the numbers 3, 1, 0 and the suffix "beta"; the padding to three numbers
// makes "3.1" equal to "3.1.0".
Parsed parseVersion(std::string v) {
  v = fmtx::trimText(v);
  if (!v.empty() && v[0] == 'v') v.erase(0, 1);
  Parsed p;
  std::string core = v;
  if (auto dash = v.find('-'); dash != std::string::npos) {
    core = v.substr(0, dash);
    p.suffix = v.substr(dash + 1);
  }
  size_t start = 0;
  while (true) {
    size_t dot = core.find('.', start);
    std::string piece = core.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    long long n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // A piece must be a number from end to end: "2a" counts as 0, not as 2.
    if (ec != std::errc() || end != piece.data() + piece.size()) n = 0;
    p.nums.push_back(n);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  while (p.nums.size() < 3) p.nums.push_back(0);
  return p;
}

std::string trimmedOrt(std::string o) {
  o = fmtx::trimText(o);
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}
}  // namespace

std::string defaultOrt() { return TARVOLIN_UPDATE_ORT; }

std::string updateOrt(const fs::path& dataDir) {
  // Trailing slashes go because fetchManifest and fileURL put their own "/" after the base.
  std::string o = trimmedOrt(loadLocal(dataDir).UpdateLocation);
  return o.empty() ? defaultOrt() : o;
}

std::string updateKanal(const fs::path& dataDir) { return loadLocal(dataDir).UpdateChannel == "test" ? "test" : "stabil"; }

// Numbers decide first, so 3.10.0 is newer than 3.9.0. At equal numbers a version without suffix
// beats one with a suffix (3.1.0 over 3.1.0-beta), and two suffixes compare as text, so "beta2" is
// newer than "beta10". Numbers beyond the shorter list are ignored. Equal versions give false,
// which checkUpdates relies on to offer nothing for the running version.
bool newerVersion(const std::string& a, const std::string& b) {
  Parsed x = parseVersion(a), y = parseVersion(b);
  size_t n = std::min(x.nums.size(), y.nums.size());
  for (size_t i = 0; i < n; ++i)
    if (x.nums[i] != y.nums[i]) return x.nums[i] > y.nums[i];
  if (x.suffix == y.suffix) return false;
  if (x.suffix.empty()) return true;
  if (y.suffix.empty()) return false;
  return x.suffix > y.suffix;
}

namespace {
bool sha256Given(const std::string& digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](unsigned char c) { return std::isxdigit(c); });
}
}  // namespace

std::string fileURL(const std::string& url, const std::string& base) {
  if (url.find("://") != std::string::npos) return url;
  // Leading slashes are dropped, so "/a.exe" lies below the base and not at the root of its host.
  std::string rel = url;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return base + "/" + rel;
}

Status fileUsable(const UpdateFile& f, const std::string& base) {
  if (!sha256Given(f.sha256)) return fail("Update-Angaben unvollständig (Prüfsumme fehlt).");
  if (!http::secureOrLoopback(fileURL(f.url, base))) return fail("Update-Angaben unsicher (Datei-Adresse ohne https).");
  return {};
}

Result<std::optional<Manifest>> fetchManifest(const std::string& base, const std::string& channel) {
  if (!http::secureOrLoopback(base)) return fail("Der Update-Ort muss mit https:// beginnen.");
  http::ClientRequest req;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(clk::now().time_since_epoch()).count();
  // The time in the query changes every second, so a cache keyed by the full address does not
  // answer with an older manifest.
  req.url = base + "/" + channel + ".json?t=" + std::to_string(secs);
  req.timeout = std::chrono::seconds(60);
  req.maxBytes = 64u << 20;
  auto res = http::exchange(req);
  if (!res) return fail("Update-Ort nicht erreichbar (Internet?)");
  if (res->status == 404) return std::optional<Manifest>{};
  if (res->status != 200) return fail("Update-Ort antwortet mit Fehler " + std::to_string(res->status));
  std::string body = res->body.substr(0, 1u << 20);
  if (!jsonin::nestedAtMost(body)) return fail("Update-Angaben unlesbar");
  // Parsing without exceptions yields a discarded value for broken JSON, which is no object and so
  // ends in the same refusal.
  auto j = json::parse(body, nullptr, false);
  if (!j.is_object()) return fail("Update-Angaben unlesbar");
  // value() and get() throw when a field has the wrong type, such as a number as version; one such
  // field makes the whole manifest unreadable.
  try {
    Manifest m;
    m.version = j.value("version", "");
    m.kanal = j.value("kanal", "");
    m.datum = j.value("datum", "");
    if (j.contains("neu") && !j["neu"].is_null()) m.neu = j["neu"].get<std::vector<std::string>>();
    if (j.contains("dateien") && !j["dateien"].is_null())
      for (auto& [k, f] : j["dateien"].items())
        m.dateien[k] = UpdateFile{f.value("url", ""), f.value("sha256", ""), f.value("groesse", int64_t{0})};
    // Kept with the manifest so that relative file addresses still resolve against the place it
    // came from if the setting changes before the installation.
    m.base = base;
    return std::optional<Manifest>(std::move(m));
  } catch (const std::exception&) {
    return fail("Update-Angaben unlesbar");
  }
}

Result<std::shared_ptr<const Manifest>> checkUpdates(const fs::path& dataDir) {
  std::string base = updateOrt(dataDir);
  std::vector<std::string> channels{"stabil"};
  if (updateKanal(dataDir) == "test") channels.push_back("test");
  std::optional<Manifest> best;
  std::optional<Error> lastErr;
  for (auto& ch : channels) {
    auto got = fetchManifest(base, ch);
    if (!got) {
      lastErr = got.error();
      continue;
    }
    // Only a strictly newer version replaces `best`, so at a tie the stable channel, asked first,
    // wins.
    if (*got && !(*got)->version.empty() && (!best || newerVersion((*got)->version, best->version))) {
      best = **got;
      if (best->kanal.empty()) best->kanal = ch;
    }
  }
  std::lock_guard lk(stateMu);
  currentState().checked = clk::now();
  currentState().err.clear();
  // An error counts only when no channel gave a usable manifest. In that case the branch is
  // skipped, and an update found by an earlier check stays available beside the error text.
  if (best || !lastErr) {
    if (best && newerVersion(best->version, kAppVersion) && best->dateien.contains(kPlatform)) {
      // a file is only offered with its digest and a safe address: nothing runs unchecked
      if (auto st = fileUsable(best->dateien.at(kPlatform), best->base); !st) {
        currentState().available.reset();
        currentState().err = st.error().msg;
        return std::unexpected(st.error());
      }
      // Published as a shared constant copy: whoever already holds the pointer keeps a valid
      // manifest after clearAvailable or a later check.
      currentState().available = std::make_shared<const Manifest>(*best);
      return currentState().available;
    }
    currentState().available.reset();
    return std::shared_ptr<const Manifest>{};
  }
  currentState().err = lastErr->msg;
  return std::unexpected(*lastErr);
}

State state() {
  std::lock_guard lk(stateMu);
  return currentState();
}

std::shared_ptr<const Manifest> availableUpdate() {
  std::lock_guard lk(stateMu);
  return currentState().available;
}

void clearAvailable() {
  std::lock_guard lk(stateMu);
  currentState().available.reset();
}

// Test and set happen under one lock, so of two simultaneous callers only one gets true. That
// caller must call clearBusy when it is done, or each later installation is refused.
bool startBusy(std::shared_ptr<const Manifest>& available) {
  std::lock_guard lk(stateMu);
  if (currentState().busy) return false;
  currentState().busy = true;
  available = currentState().available;
  return true;
}

void clearBusy() {
  std::lock_guard lk(stateMu);
  currentState().busy = false;
}

void autoCheck(const fs::path& dataDir) {
  // The folder is captured by value because the detached thread outlives this call.
  std::thread([dataDir] {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // An exception leaving a thread function would end the whole program. An ordinary failed check
    // is not logged here; its text stays in the state.
    try {
      auto got = checkUpdates(dataDir);
      if (got && *got) logx::info("Update verfügbar: {}", (*got)->version);
    } catch (const std::exception& e) {
      logx::info("Update-Suche abgebrochen: {}", e.what());
    }
  }).detach();
}

std::vector<LogEntry> updateLog(const fs::path& dataDir) {
  std::vector<LogEntry> out;
  auto text = fsx::readFile(dataDir / "Updates" / "verlauf.json");
  if (!text) return out;
  auto j = json::parse(*text, nullptr, false);
  if (!j.is_array()) return out;
  for (auto& e : j) {
    if (!e.is_object()) continue;
    LogEntry l;
    l.Zeit = e.value("Zeit", "");
    l.Von = e.value("Von", "");
    l.Nach = e.value("Nach", "");
    l.Sicherung = e.value("Sicherung", "");
    l.Art = e.value("Art", "");
    // 0 stands for an unknown data format; rollbackSteps then leaves the data as they are.
    l.SchemaVorher = e.contains("SchemaVorher") && e["SchemaVorher"].is_number() ? e["SchemaVorher"].get<int64_t>() : 0;
    out.push_back(l);
  }
  return out;
}

void addUpdateLog(const fs::path& dataDir, const LogEntry& e) {
  auto list = updateLog(dataDir);
  list.push_back(e);
  // Keeps the 50 newest entries; new ones are added at the end, so the oldest go first.
  if (list.size() > 50) list.erase(list.begin(), list.end() - 50);
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (auto& l : list)
    arr.push_back({{"Zeit", l.Zeit}, {"Von", l.Von}, {"Nach", l.Nach}, {"Sicherung", l.Sicherung}, {"Art", l.Art},
                   {"SchemaVorher", l.SchemaVorher}});
  fs::path dir = dataDir / "Updates";
  (void)fsx::makeDirs(dir, 0700);
  (void)fsx::writeFileAtomic(dir / "verlauf.json", arr.dump(2) + "\n", 0600);
}
}  // namespace update
