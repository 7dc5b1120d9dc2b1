// The picture path of an upload: the check the logo upload makes, then the PDF image.
#include <cstdint>
#include <string_view>

#include "documents/logos.h"
#include "documents/pdf_writer.h"
#include "documents/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // pictures whose header claims millions of pixels are real but only slow the search down
  auto [w, h] = documents::imgSize(in);
  if (static_cast<long long>(w) * h > 65'536) return 0;
  if (!documents::decodePicture(in, 400)) return 0;
  documents::PdfWriter pdf;
  pdf.addPage();
  pdf.image(in, "png", 20, 20, 40, 30);
  (void)pdf.output();
  return 0;
}
