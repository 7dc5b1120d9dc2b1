// Small text helpers of the page handlers.
#pragma once
#include <string>
#include <string_view>

// White space trimmed at both ends.
std::string trimText(std::string_view s);
// ASCII letters in upper case.
std::string upperASCII(std::string_view s);
// Lower case for sorting and searching: ASCII and the Latin-1 letters (À–Þ) of UTF-8 texts.
std::string lowerText(std::string_view s);
