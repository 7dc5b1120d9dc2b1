// Taking over the predecessor's data (found on this computer or uploaded) and finding it.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/model.h"

struct ImportCandidate {
  std::string Path;
  std::string Label;
  std::chrono::system_clock::time_point ModTime;
  int64_t Customers = 0, Machines = 0, Rentals = 0, Invoices = 0, Rapports = 0;
};

inline constexpr uint64_t kImportLimit = 200ull << 20;

Result<Data> parseTarvolin2(std::string_view bytes);
// The candidate with its decoded data, or none when the file cannot be taken.
std::optional<std::pair<ImportCandidate, Data>> candidateFrom(const std::filesystem::path& p);
// The predecessor's data files on this computer: its current data, then backups in Downloads.
// configDir/homeDir default to the user's folders (tests pass their own).
std::vector<ImportCandidate> FindTarvolin2(std::optional<std::filesystem::path> configDir = std::nullopt,
                                           std::optional<std::filesystem::path> homeDir = std::nullopt);
// The predecessor's data folder ("Tarvolin 2" in the user's configuration folder), or empty.
std::filesystem::path tv2DataDir();
