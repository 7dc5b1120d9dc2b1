// Photos and signatures of work reports on disk: folder names, image recognition, decoding of
// the forms a server or the predecessor stored them in, and copying them from the predecessor.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "store/model.h"

// ASCII letters, digits, "-", "." and "_" of the text; everything else dropped.
std::string safeName(std::string_view s);
// PNG, JPEG or WEBP by the first bytes.
bool isImage(std::string_view bytes);
// Image bytes from the bytes themselves, a {"data": …} object, a list of byte numbers or Base64.
Result<std::string> decodeServerFile(std::string_view bytes);
std::filesystem::path rapportDir(const std::filesystem::path& dataDir, std::string_view reportId);
// Creates a report folder (and "Rapporte") for the owner only.
void makeReportDir(const std::filesystem::path& dir);
// The local file of a report's file object, or empty when there is none.
std::filesystem::path rapportFilePath(const std::filesystem::path& dataDir, std::string_view reportId,
                                      std::string_view fileObject);
// Copies report files found below root (the predecessor's folder) into the report folders and
// counts the file objects with a local file (present) and without (missing).
std::pair<int, int> copyRapportFiles(const std::filesystem::path& dataDir, const std::filesystem::path& root,
                                     const Data& d);
