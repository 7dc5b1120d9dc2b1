// Pictures for documents: every PNG or JPEG is decoded here by one image decoder into plain
// pixels before anything else sees it, so the PDF library never parses a file it was given.
#pragma once
#include <string>
#include <string_view>

#include "platform/error.h"

namespace documents {

struct Picture {
  int width = 0, height = 0;
  std::string rgb;    // width × height × 3 bytes
  std::string alpha;  // width × height bytes, empty when the picture is opaque
};

// False for a file the decoder must not be given at all (a JPEG whose Huffman tables claim more
// than 256 symbols: the decoder would write past its table). Every use of the decoder asks first.
bool decoderSafe(std::string_view bytes);
// Decodes a PNG or JPEG fully (interlaced, 16-bit, palette, grey with alpha, CMYK, progressive
// …); a picture larger than maxSide pixels on its long side is scaled down to it. Fails for
// anything that does not decode completely.
Result<Picture> decodePicture(std::string_view bytes, int maxSide = 2000);
// Baseline JPEG of an opaque picture (for compact documents).
std::string encodeJpeg(const Picture& p, int quality = 88);
}  // namespace documents
