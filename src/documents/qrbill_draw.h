// Drawing the receipt and payment part of the Swiss QR bill into the bottom 105 mm of the page.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "documents/pdf_writer.h"
#include "documents/qrbill.h"

namespace documents {

// In the language's words as the bill's guidelines give them (German for ""); the code is the
// same in every language. Fails only when the QR code cannot be encoded (after the receipt has
// been drawn).
Status drawQRBill(PdfWriter& pdf, const QRBill& b, std::string_view lang = "de");
std::vector<std::string> wrapText(PdfWriter& pdf, const std::string& text, double sizePt, double width);
void corners(PdfWriter& pdf, double x, double y, double w, double h);
void drawScissors(PdfWriter& pdf, bool vertical, double x, double y);
// The QR code modules (level M, byte mode, smallest version, no border), row by row.
Result<std::vector<std::vector<bool>>> qrModules(const std::string& text);
}  // namespace documents
