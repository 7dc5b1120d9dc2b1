// Protection of secrets at rest, bound to the current user. On Windows the system's per-user data
// protection (DPAPI); elsewhere AES-256-GCM with a per-user key file kept outside the data folder
// ($XDG_DATA_HOME or ~/.local/share, "Tarvolin 3/schluessel", mode 0600). Protected values carry
// a prefix, so plain values of older files are told apart.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace secret {
// What every protected value starts with, and the full prefix of the values this system makes.
inline constexpr std::string_view kMark = "tv3-geschuetzt:";
extern const std::string_view kPrefix;

bool isProtected(std::string_view stored);
// The value in protected form (creates the key file on first use).
Result<std::string> protect(std::string_view plain);
// The plain value: protected values are decrypted, plain ones come back unchanged.
Result<std::string> unprotect(std::string_view stored);
// Bytes as lower-case hex digits, and back (none when the text is not hex digits in pairs).
std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view hex);
// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);
// Standard Base64 with "=" padding decoded; none when the text is not exactly that.
std::optional<std::string> base64Decode(std::string_view text);
// n bytes from the system's secure random source as lower-case hex digits.
Result<std::string> randomHex(size_t n);
// Where the key file lives (not used where the system protects the values itself).
std::filesystem::path keyFile();
}  // namespace secret
