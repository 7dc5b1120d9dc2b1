// Photos and signatures of work reports on disk: folder names, image recognition, decoding of
// the forms a server or the predecessor stored them in, and copying them from the predecessor.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "store/model.h"

namespace reports {

// PNG, JPEG or WEBP by the first bytes.
bool isImage(std::string_view bytes);
// Image bytes from the bytes themselves, a {"data": …} object, a list of byte numbers or Base64.
Result<std::string> decodeServerFile(std::string_view bytes);
// A name for the disk made of letters, digits, "-" and "_" only: the text itself when it has
// nothing else, otherwise its plain characters (or "x") with a piece of its SHA-256, so that
// "a/b" and "ab" stay apart and "..", "." or "" never name a folder of their own.
std::string plainName(std::string_view s);
// A stored file name: a plain name plus one known picture extension (.png, .jpg, .jpeg, .webp).
std::string storedFileName(std::string_view name);
// The report's folder below "Rapporte" (always a folder of its own there).
std::filesystem::path rapportDir(const std::filesystem::path& dataDir, std::string_view reportId);
// The path of a stored file of the report, or empty when it would not lie inside "Rapporte".
std::filesystem::path storedRapportFile(const std::filesystem::path& dataDir, std::string_view reportId,
                                        std::string_view name);
// Creates a report folder (and "Rapporte") for the owner only.
void makeReportDir(const std::filesystem::path& dir);
// The local file of a report's file object, or empty when there is none.
std::filesystem::path rapportFilePath(const std::filesystem::path& dataDir, std::string_view reportId,
                                      std::string_view fileObject);
// Copies report files found below root (the predecessor's folder) into the report folders and
// counts the file objects with a local file (present) and without (missing).
std::pair<int, int> copyRapportFiles(const std::filesystem::path& dataDir, const std::filesystem::path& root,
                                     const Data& d);
}  // namespace reports
