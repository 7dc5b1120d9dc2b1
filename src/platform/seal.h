// Sealing the cloud copy of the books (libsodium): a random 256-bit key shown to the owner as a
// recovery code, two keys derived from it (one encrypts, one logs in to fetch the copies), and
// the copy encrypted in pieces with XChaCha20-Poly1305 (secretstream), so a changed, cut or
// reordered byte is refused when it is opened.
#pragma once
#include <string>
#include <string_view>

#include "platform/error.h"

namespace seal {
inline constexpr size_t kKeyBytes = 32;

// A fresh key from the system's secure random source.
std::string newKey();

// The key as the owner writes it down: 13 groups of four letters and digits (no I, L, O, U) and
// a check group, joined by "-".
std::string recoveryCode(std::string_view key);
// The check group (the one the owner types to confirm that they wrote the code down).
std::string lastGroup(std::string_view code);
// The key of a code as typed: case, blanks and dashes do not matter, O reads as 0, I and L as 1.
// A code of the wrong length or whose check group does not fit is refused in German.
Result<std::string> keyOfCode(std::string_view typed);

// The key that encrypts the copies, and the key that logs in to fetch them (its hash is what the
// service keeps); neither tells anything about the other.
std::string sealingKey(std::string_view key);
std::string loginKey(std::string_view key);

// The bytes encrypted with a sealing key; what comes out starts with "TVS1".
std::string sealBytes(std::string_view plain, std::string_view key);
// The bytes of a sealed copy; refused when it was made with another key, changed or cut short.
Result<std::string> openBytes(std::string_view sealed, std::string_view key);
}  // namespace seal
