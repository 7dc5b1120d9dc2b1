// Update check: the manifest per channel at the update location, version comparison, the
// update state the pages show, and the update history file.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace update {
// The platform whose program file an update brings: the running program's own.
#ifdef _WIN32
inline constexpr const char* kPlatform = "windows-amd64";
#else
inline constexpr const char* kPlatform = "linux-amd64";
#endif

struct UpdateFile {
  std::string url, sha256;
  int64_t groesse = 0;
};

struct Manifest {
  std::string version, kanal, datum;
  std::vector<std::string> neu;
  std::map<std::string, UpdateFile> dateien;
  std::string base;  // the update location it came from
};

struct LogEntry {
  std::string Zeit, Von, Nach, Sicherung, Art;
  int64_t SchemaVorher = 0;
};

struct State {
  std::chrono::system_clock::time_point checked{};
  std::string err;
  std::shared_ptr<const Manifest> available;
  bool busy = false;
};

// The built-in default location (a build setting).
std::string defaultOrt();
std::string updateOrt(const std::filesystem::path& dataDir);
std::string updateKanal(const std::filesystem::path& dataDir);
bool newerVersion(const std::string& a, const std::string& b);
// A file's address as given, or relative to the update location.
std::string fileURL(const std::string& url, const std::string& base);
// A file may be downloaded only with a 64-digit SHA-256 and an https (or loopback) address.
Status fileUsable(const UpdateFile& f, const std::string& base);
// (manifest or none) for one channel; 404 is "none" without error.
Result<std::optional<Manifest>> fetchManifest(const std::string& base, const std::string& channel);
Result<std::shared_ptr<const Manifest>> checkUpdates(const std::filesystem::path& dataDir);
// A copy of the state, read under its lock.
State state();
std::shared_ptr<const Manifest> availableUpdate();
void clearAvailable();
// Marks an installation as running; false (and nothing changed) when one already runs.
// Hands out the available manifest at the same moment.
bool startBusy(std::shared_ptr<const Manifest>& available);
void clearBusy();
// Checks once, 4 s after start, in the background.
void autoCheck(const std::filesystem::path& dataDir);
std::vector<LogEntry> updateLog(const std::filesystem::path& dataDir);
void addUpdateLog(const std::filesystem::path& dataDir, const LogEntry& e);
}  // namespace update
