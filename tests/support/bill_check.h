// Checks of printed Swiss QR bills with real tools: the codes are read back from the rendered
// PDF pages (pdftoppm, ZXingReader), checked against the bill's rules line by line, and handed
// to an independent implementation of those rules (tests/e2e/tools/check-bills.mjs).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace bill_check {
// The payloads of the QR bills on the PDF's pages, in page order.
std::vector<std::string> decode(const std::string& pdfBytes, const std::filesystem::path& workDir);
// The rules of the payload that it breaks; empty when it keeps all of them.
std::vector<std::string> ruleErrors(const std::string& payload);
// What the independent checker says against the payloads; empty when it accepts them all.
std::string independentCheck(const std::vector<std::string>& payloads, const std::filesystem::path& workDir);
// The payload's lines.
std::vector<std::string> lines(const std::string& payload);
// One line of the payload (0-based), or "" past its end.
std::string line(const std::string& payload, size_t n);
}  // namespace bill_check
