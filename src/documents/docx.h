// Word export: a minimal WordprocessingML package (.docx) of an invoice or offer.
#pragma once
#include <string>
#include <string_view>

#include "documents/doc_model.h"
#include "platform/error.h"

namespace documents {

std::string xmlEsc(std::string_view s);
std::string wPara(std::string_view text, bool bold, double size, std::string_view align);
std::string wCell(std::string_view text, int width, bool bold, std::string_view align);
Result<std::string> docxFor(const Doc& doc);
// "attachment; filename*=UTF-8''<name percent-encoded>"
std::string attachmentDisposition(const std::string& fileName);
}  // namespace documents
