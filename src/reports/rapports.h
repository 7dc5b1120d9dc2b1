// Work reports from the report server: fetching with their photos and signature, and the
// readers of the loosely typed values the phones send.
#pragma once
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "store/model.h"

class Store;

namespace reports {

// A member of a JSON object as text: text unchanged, a non-zero number by num, else "".
std::string fileStr(const nlohmann::json& object, const std::string& key);
// The same readers over a raw JSON object text.
std::string rawStr(std::string_view rawObject, const std::string& key);
// A number unchanged, a text through parseNum, else 0.
double anyNum(const nlohmann::json& v);
double rawNum(std::string_view rawObject, const std::string& key);

// The other reports of the same planned job already taken over into a rental (none for a report of no job).
std::vector<const Rapport*> jobReportsTaken(const Data& d, const Rapport& r);
// For each rental that shares a planned job with others (through the reports taken over into them): those
// others.
std::map<int64_t, std::vector<int64_t>> rentalsOfSameJob(const Data& d);
Rapport rapportFromPayload(const std::string& id, const std::string& userName, const std::string& received,
                           const nlohmann::json& payload, const nlohmann::json& files);
// One file from the server as image bytes.
Result<std::string> serverFile(const std::filesystem::path& dataDir, const Data* d, const std::string& fileId);
// Fetches the waiting reports: (fetched, left on the server).
Result<std::pair<int, int>> fetchRapportsDetail(const std::filesystem::path& dataDir, Store& store);
// Image bytes of a stored report file (a wrapped form is decoded and written back).
Result<std::string> readRapportImage(const std::filesystem::path& p);
// Looks for missing files of a report (predecessor's folder, then the server), once per run.
void ensureFiles(const std::filesystem::path& dataDir, const Data& d, const Rapport& r);
void filesFromServer(const std::filesystem::path& dataDir, const Data& d, const Rapport& r);
// Forgets which reports were already looked at.
void clearFilesTried();
// A sentence about the predecessor's report folder.
std::string tv2FileReport();
}  // namespace reports
