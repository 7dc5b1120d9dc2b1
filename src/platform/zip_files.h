// ZIP files in memory (libzip): reading the entries one wants, with limits that do not trust the
// sizes the file claims, and writing a deflated archive.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zipx {
struct Entry {
  std::string name, content;
};

inline bool isZip(std::string_view bytes) { return bytes.starts_with("PK\x03\x04"); }

// The entries whose names `want` accepts (folders never), read whole. A file beyond `fileLimit`
// bytes or all of them beyond `totalLimit` refuse the archive, as does a broken one; the limits
// count what is actually inflated.
Result<std::vector<Entry>> read(std::string_view bytes, const std::function<bool(const std::string&)>& want,
                                size_t fileLimit, size_t totalLimit);
// A deflated archive of the entries; a failure names `what` was being made ("ZIP-Datei").
// `level` 1 (fastest) to 9 (smallest); 0 is the library's usual one.
Result<std::string> write(const std::vector<Entry>& entries, std::string_view what = "ZIP-Datei", int level = 0);
}  // namespace zipx
