#include "platform/zip_files.h"

#include <zip.h>

#include <memory>

namespace zipx {
namespace {
constexpr const char* kBroken = "Die ZIP-Datei ist beschädigt oder lässt sich nicht öffnen.";

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string megabytes(size_t n) { return std::to_string(n >> 20) + " MB"; }
}  // namespace

Result<std::vector<Entry>> read(std::string_view bytes, const std::function<bool(const std::string&)>& want,
                                size_t fileLimit, size_t totalLimit) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    zip_error_fini(&err);
    return fail(kBroken);
  }
  std::unique_ptr<zip_t, ZipCloser> z(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  zip_error_fini(&err);
  if (!z) {
    zip_source_free(src);
    return fail(kBroken);
  }
  std::vector<Entry> out;
  size_t total = 0;
  zip_int64_t n = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* rawName = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    std::string name = rawName ? rawName : "";
    if (name.empty() || name.back() == '/' || !want(name)) continue;
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0));
    if (!f) return fail(kBroken);
    // the sizes in the ZIP directory are not trusted: at most the limit is read
    std::string text;
    char buf[65536];
    for (;;) {
      zip_int64_t got = zip_fread(f.get(), buf, sizeof buf);
      if (got < 0) return fail(kBroken);
      if (got == 0) break;
      text.append(buf, static_cast<size_t>(got));
      if (text.size() > fileLimit) return fail("«" + name + "» ist zu gross (höchstens " + megabytes(fileLimit) + " je Datei).");
      if (total + text.size() > totalLimit)
        return fail("Die ZIP-Datei enthält zu viele Daten (höchstens " + megabytes(totalLimit) + ").");
    }
    total += text.size();
    out.push_back({std::move(name), std::move(text)});
  }
  return out;
}

Result<std::string> write(const std::vector<Entry>& entries, std::string_view what, int level) {
  auto failed = [&](const std::string& why) { return fail(std::string(what) + " konnte nicht erstellt werden: " + why); };
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!buffer) {
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return failed(why);
  }
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  if (!za) {
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    zip_source_free(buffer);
    return failed(why);
  }
  zip_error_fini(&err);
  zip_source_keep(buffer);
  for (auto& e : entries) {
    zip_source_t* s = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = s ? zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (idx < 0) {
      if (s) zip_source_free(s);
      std::string why = zip_strerror(za);
      zip_discard(za);
      zip_source_free(buffer);
      return failed(why);
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  }
  if (zip_close(za) < 0) {
    std::string why = zip_strerror(za);
    zip_discard(za);
    zip_source_free(buffer);
    return failed(why);
  }
  std::string out;
  if (zip_source_open(buffer) == 0) {
    char buf[65536];
    zip_int64_t got;
    while ((got = zip_source_read(buffer, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (out.empty()) return fail(std::string(what) + " konnte nicht erstellt werden");
  return out;
}
}  // namespace zipx
