// QR usage reports ("QR-Meldungen"): fetching from the cloud or an own QR server, normalising
// the differently named keys, and the local states in the data's reports map.
#pragma once
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "store/report_state.h"
#include "platform/error.h"
#include "store/model.h"

namespace reports {

struct Submission {
  std::string ID, MachineName, Token, SubmittedAt, UsageDate, Unit, OperatorName, Company, Note, ServerStatus;
  int64_t MachineID = 0;
  double Quantity = 0;
};

// The first of the keys present with a value that is not null and not "", as text.
std::string pickS(const nlohmann::json& o, const std::vector<std::string>& keys);
Submission submissionOf(const nlohmann::json& o);
// Receipt time in local time as dd.mm.yyyy hh:mm, or as received when unreadable.
std::string Eingang(const Submission& s);
// State ("" new, "taken", "dismissed", "server") and rental id.
std::pair<std::string, int64_t> reportState(const Data& d, const Submission& s);
// The raw report objects from the server in use.
Result<nlohmann::json> qrSubmissions(const std::filesystem::path& dataDir, const Data* d);
Result<nlohmann::json> qrSubmissionsEigen(const Data* d);
}  // namespace reports
