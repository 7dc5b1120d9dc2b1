// Files built into the document library (the program's own logo), by their path below src/documents.
#pragma once
#include <map>
#include <string_view>

const std::map<std::string_view, std::string_view>& documentsEmbeddedFiles();
