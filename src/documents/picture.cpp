#include "documents/picture.h"

#include <algorithm>
#include <cstring>
#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace documents {

namespace {
// The decoder in use trusts a JPEG's Huffman tables: it writes past a table whose code counts
// add up to more than 256 symbols, and a scan that names a table the file never defined decodes
// with whatever the memory held before (read past its table). Such files are refused before it
// runs. A scan needs, per component, its DC table in a baseline scan and in the first DC scan of
// a progressive picture, its AC table in a baseline scan and in a progressive AC scan.
bool jpegTablesSound(std::string_view b) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  bool defined[2][4] = {};  // [DC, AC][table]
  bool progressive = false;
  size_t i = 0;
  while (i + 1 < b.size() && at(i) == 0xFF && at(i + 1) == 0xFF) ++i;  // fill bytes before the start
  i += 2;
  while (i + 4 <= b.size()) {
    if (at(i) != 0xFF) {  // entropy-coded data: on to the next marker
      ++i;
      continue;
    }
    unsigned char m = at(i + 1);
    if (m == 0xFF || m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    if (m == 0xD9) return true;
    size_t len = (static_cast<size_t>(at(i + 2)) << 8) | at(i + 3);
    if (len < 2 || i + 2 + len > b.size()) return false;  // a cut segment: the decoder would read on in zeros
    if (m == 0xC4) {
      size_t p = i + 4, end = i + 2 + len;
      while (p < end) {
        if (p + 17 > end) return false;
        size_t n = 0;
        for (size_t k = 1; k <= 16; ++k) n += at(p + k);
        if (n > 256) return false;
        unsigned kind = at(p) >> 4, table = at(p) & 15;
        if (kind > 1 || table > 3) return false;
        defined[kind][table] = true;
        p += 17 + n;
      }
    }
    if (m == 0xC2) progressive = true;
    if (m == 0xDA) {
      size_t count = len >= 3 ? at(i + 4) : 0, end = i + 2 + len;
      if (count == 0 || i + 5 + 2 * count + 3 > end) return false;
      unsigned ss = at(i + 5 + 2 * count), ah = at(i + 7 + 2 * count) >> 4;
      bool needDc = !progressive || (ss == 0 && ah == 0), needAc = !progressive || ss > 0;
      for (size_t c = 0; c < count; ++c) {
        unsigned dc = at(i + 6 + 2 * c) >> 4, ac = at(i + 6 + 2 * c) & 15;
        if (needDc && (dc > 3 || !defined[0][dc])) return false;
        if (needAc && (ac > 3 || !defined[1][ac])) return false;
      }
    }
    i += 2 + len;
  }
  return true;
}
}  // namespace

bool decoderSafe(std::string_view bytes) {
  // the decoder takes anything that starts with 0xFF for a JPEG (fill bytes allowed)
  bool jpeg = !bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0xFF;
  return !jpeg || jpegTablesSound(bytes);
}

Result<Picture> decodePicture(std::string_view bytes, int maxSide) {
  if (bytes.empty() || bytes.size() > (1u << 30) || !decoderSafe(bytes)) return fail("Bild unlesbar");
  int w = 0, h = 0, comp = 0;
  const auto* in = reinterpret_cast<const stbi_uc*>(bytes.data());
  int len = static_cast<int>(bytes.size());
  if (!stbi_info_from_memory(in, len, &w, &h, &comp) || w <= 0 || h <= 0) return fail("Bild unlesbar");
  // a picture of absurd size is refused before its pixels are allocated
  if (static_cast<long long>(w) * h > 100'000'000LL) return fail("Bild zu gross");
  std::unique_ptr<stbi_uc, void (*)(void*)> px(stbi_load_from_memory(in, len, &w, &h, &comp, 4), stbi_image_free);
  if (!px) return fail(std::string("Bild unlesbar: ") + (stbi_failure_reason() ? stbi_failure_reason() : "?"));
  const stbi_uc* rgba = px.get();
  std::string scaled;
  if (maxSide > 0 && std::max(w, h) > maxSide) {
    double f = static_cast<double>(maxSide) / std::max(w, h);
    int nw = std::max(1, static_cast<int>(w * f)), nh = std::max(1, static_cast<int>(h * f));
    scaled.resize(static_cast<size_t>(nw) * nh * 4);
    if (!stbir_resize_uint8(rgba, w, h, 0, reinterpret_cast<unsigned char*>(scaled.data()), nw, nh, 0, 4))
      return fail("Bild kann nicht verkleinert werden");
    rgba = reinterpret_cast<const stbi_uc*>(scaled.data());
    w = nw;
    h = nh;
  }
  Picture p;
  p.width = w;
  p.height = h;
  size_t n = static_cast<size_t>(w) * h;
  p.rgb.resize(n * 3);
  p.alpha.resize(n);
  bool opaque = true;
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(&p.rgb[i * 3], rgba + i * 4, 3);
    p.alpha[i] = static_cast<char>(rgba[i * 4 + 3]);
    opaque = opaque && rgba[i * 4 + 3] == 255;
  }
  if (opaque) p.alpha.clear();
  return p;
}

std::string encodeJpeg(const Picture& p, int quality) {
  std::string out;
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
  };
  stbi_write_jpg_to_func(sink, &out, p.width, p.height, 3, p.rgb.data(), quality);
  return out;
}
}  // namespace documents
