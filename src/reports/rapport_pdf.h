// A work report as a PDF: head with the program's logo and the sender, facts, tables of
// machines, working time and material, the signature and the photos.
#pragma once
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "store/model.h"

namespace reports {

// who: the customer text of the report (as the pages show it).
Result<std::string> rapportPDFBytes(const std::filesystem::path& dataDir, const Data& d, const Rapport& r,
                                    const std::string& who);
}  // namespace reports
