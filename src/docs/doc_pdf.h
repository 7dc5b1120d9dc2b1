// The invoice and offer PDF: letterhead with logos, address, reference rows, positions table,
// totals, closing texts and the QR bill.
#pragma once
#include <filesystem>
#include <string>

#include "docs/doc_model.h"
#include "platform/error.h"

class PdfWriter;

// dataDir holds the logo folder; the preset logo is looked for beside the program file.
Result<std::string> renderDocPDF(const std::filesystem::path& dataDir, const Data& d, Doc doc);
// Places an image with top edge y and height h; x is the left edge, or the right edge when
// rightAligned. Returns the width used (0 when the image size cannot be read).
double drawLogo(PdfWriter& pdf, std::string_view bytes, std::string_view type, double x, double y, double h,
                bool rightAligned);
void drawTableHead(PdfWriter& pdf, double& y);
// "inline; filename*=UTF-8''<name percent-encoded>"
std::string inlineDisposition(const std::string& fileName);
