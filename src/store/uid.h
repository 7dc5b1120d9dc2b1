// The Swiss business identification number (UID, "CHE-123.456.788") that stands for the VAT
// number: its check digit and the one way documents print it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// "CHE-123.456.788" for a valid number written with or without dots, dashes, blanks and the
// words "MWST", "TVA", "IVA" or "VAT"; none when it is no UID or its check digit is wrong.
std::optional<std::string> normalUID(std::string_view text);
// The VAT number as documents print it: "CHE-123.456.788 MWST" (or with the word of the
// document's language, "TVA", "IVA", "VAT"); "" for none. A stored text that is no valid UID
// (older data) is printed as it stands, without a second word.
std::string vatNumberText(std::string_view stored, std::string_view word = "MWST");
