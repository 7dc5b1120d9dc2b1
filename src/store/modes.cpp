/*
 * Picks the link mode from the shared settings and this computer's configuration, and works out
 * the cloud base address from the environment.
 */
#include "store/modes.h"
#include "platform/paths.h"

#include <cstdlib>

namespace {
std::string modus(const Data* d, const LocalConfig& local, const char* urlKey, const char* keyKey) {
  // Both settings must be filled; one alone falls through to the cloud check, as does a null d.
  if (d && !d->Setting(urlKey).empty() && !d->Setting(keyKey).empty()) return "eigen";
  if (!local.CloudSecret.empty()) return "cloud";
  return "";
}
}  // namespace

std::string rapportModus(const Data* d, const LocalConfig& local) { return modus(d, local, "rapport_url", "rapport_key"); }
std::string qrModus(const Data* d, const LocalConfig& local) { return modus(d, local, "qr_server_url", "qr_owner_key"); }

std::string cloudURL() {
  std::string base = "https://cloud.tarvolin.ch";
  if (std::string env = paths::env("TARVOLIN3_CLOUD"); !env.empty()) base = env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}
