// The emergency sheet of the cloud copy: the recovery code (as text and QR code), the business
// code and what to do when this computer is lost, on one A4 page to keep away from the computer.
#pragma once
#include <string>

#include "platform/error.h"

namespace documents {
Result<std::string> emergencySheetPDF(const std::string& recoveryCode, const std::string& businessCode,
                                      const std::string& businessName, const std::string& date);
}  // namespace documents
