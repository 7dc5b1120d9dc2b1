// The parts of the secret helpers that are the same on every system: hex and Base64 (libsodium's),
// the mark.
#include <sodium.h>

#include <mutex>
#include <stdexcept>

#include "platform/secret.h"
#include "platform/secret_detail.h"

namespace secret {
namespace {
void ready() {
  static std::once_flag once;
  // After a failed start the flag stays unset, so the next call tries again.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium kann nicht starten");
  });
}
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

bool isProtected(std::string_view stored) { return stored.starts_with(kMark); }

std::string toHex(std::string_view in) {
  // sodium_bin2hex also writes a terminating zero: 3 bytes need room for 7 characters, and
  // pop_back leaves 6.
  std::string out(in.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes(in), in.size());
  out.pop_back();
  return out;
}

std::optional<std::string> fromHex(std::string_view hex) {
  ready();
  std::string out(hex.size() / 2, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin succeeds even when it stops at a foreign character, so
  // comparing end is what refuses "12zz", where it stops after one byte. Empty text gives an empty
  // string.
  if (hex.size() % 2 != 0 ||
      sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr, &len,
                     &end) != 0 ||
      end != hex.data() + hex.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

namespace detail {
std::string base64Encode(std::string_view in) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
  // The length macro counts the terminating zero: 1 byte becomes 4 characters and needs room for
  // 5.
  std::string out(sodium_base64_ENCODED_LEN(in.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(in), in.size(), variant);
  out.pop_back();  // the terminating zero
  return out;
}
}  // namespace detail

std::optional<std::string> base64Decode(std::string_view text) {
  ready();
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // Room for three bytes per four characters; padding makes the true length shorter, so "TQ=="
  // starts with 3 bytes and len cuts them to 1.
  std::string out(text.size() / 4 * 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}
}  // namespace secret
