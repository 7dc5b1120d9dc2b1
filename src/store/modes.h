// How this computer is linked for work reports and QR reports: "eigen" (own servers taken over
// from the predecessor), "cloud" (registered with the cloud service) or "" (no link).
#pragma once
#include <string>

#include "store/local_config.h"
#include "store/model.h"

std::string rapportModus(const Data* d, const LocalConfig& local);
std::string qrModus(const Data* d, const LocalConfig& local);

// The cloud service's base address: $TARVOLIN3_CLOUD without trailing "/", else the built-in one.
std::string cloudURL();
