/*
 * Carries a key through two round trips: recoveryCode writes it as text that keyOfCode reads back,
 * and what sealBytes encrypts openBytes decrypts with the same key. The key from newKey is the
 * root; sealingKey and loginKey derive their keys from it. base32 packs bits in the order in which
 * keyOfCode unpacks them, so the two must change together. The constants below are part of the
 * stored and written formats: other values make existing copies or codes unreadable.
 */
#include "platform/seal.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <stdexcept>

namespace seal {
namespace {
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";  // Crockford's Base32
constexpr std::string_view kMagic = "TVS1";
constexpr size_t kPiece = 64u << 10;
constexpr size_t kDataChars = 52;  // 256 bits, 5 to a character
constexpr char kContext[crypto_kdf_CONTEXTBYTES + 1] = "tvsicher";

void ready() {
  static std::once_flag once;
  // If the start throws, call_once leaves the flag unset and the next call tries again.
  // sodium_init returns 1 when the library is already running, so only negative values are
  // failures.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium kann nicht starten");
  });
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Characters of 5 bits each, most significant first; the last one padded with zero bits.
std::string base32(std::string_view data, size_t chars) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : data) {
    acc = (acc << 8) | c;
    bits += 8;
    // bits counts the unread low bits of acc; bits already used shift out at the top without harm.
    // The size limit drops a surplus: checkGroup passes 24 bits and asks for 4 characters, so 4
    // bits go unused.
    while (bits >= 5 && out.size() < chars) {
      out += kAlphabet[(acc >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // A 32-byte key fills 51 characters with 255 bits; the last bit is shifted left by 4 to make the
  // 52nd.
  if (bits > 0 && out.size() < chars) out += kAlphabet[(acc << (5 - bits)) & 31];
  return out;
}

int valueOf(char c) {
  if (c == 'O') c = '0';
  if (c == 'I' || c == 'L') c = '1';
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Four characters (20 bits) of the key's SHA-256.
std::string checkGroup(std::string_view key) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> h{};
  crypto_hash_sha256(h.data(), bytes(key), key.size());
  return base32(std::string_view(reinterpret_cast<const char*>(h.data()), 3), 4);
}

std::string derived(std::string_view key, uint64_t id) {
  ready();
  std::string out(32, '\0');
  // The key must have 32 bytes: the KDF reads that many without being told a length.
  crypto_kdf_derive_from_key(bytes(out), out.size(), id, kContext, bytes(key));
  return out;
}
}  // namespace

std::string newKey() {
  ready();
  std::string key(kKeyBytes, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

std::string recoveryCode(std::string_view key) {
  // 52 + 4 characters make 14 groups; with 13 dashes the code is 69 characters long.
  std::string chars = base32(key, kDataChars) + checkGroup(key);
  std::string out;
  for (size_t i = 0; i < chars.size(); i += 4) {
    if (i) out += '-';
    out += chars.substr(i, 4);
  }
  return out;
}

std::string lastGroup(std::string_view code) {
  auto dash = code.rfind('-');
  return std::string(dash == std::string_view::npos ? code : code.substr(dash + 1));
}

Result<std::string> keyOfCode(std::string_view typed) {
  std::string chars;
  for (char c : typed) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    int v = valueOf(c);
    if (v < 0) return fail("Der Wiederherstellungscode enthält ein Zeichen, das nicht hineingehört: «" + std::string(1, c) + "».");
    // Stores the alphabet's own character, so a typed "o" becomes "0" and the check group compares
    // equal.
    chars += kAlphabet[static_cast<size_t>(v)];
  }
  if (chars.size() != kDataChars + 4)
    return fail("Der Wiederherstellungscode ist nicht vollständig: er hat 14 Gruppen zu vier Zeichen.");
  std::string key;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < kDataChars; ++i) {
    acc = (acc << 5) | static_cast<uint32_t>(valueOf(chars[i]));
    bits += 5;
    // 52 characters carry 260 bits: 32 bytes and the 4 padding bits of the last character, which
    // stay behind in acc.
    if (bits >= 8) {
      key += static_cast<char>((acc >> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  // The check group is computed again from the decoded key; at 20 bits, a random wrong code
  // matches about once in a million.
  if (key.size() != kKeyBytes || checkGroup(key) != chars.substr(kDataChars))
    return fail("Der Wiederherstellungscode stimmt nicht – bitte Gruppe für Gruppe mit dem Notfallblatt vergleichen.");
  return key;
}

std::string sealingKey(std::string_view key) { return derived(key, 1); }
std::string loginKey(std::string_view key) { return derived(key, 2); }

std::string sealBytes(std::string_view plain, std::string_view key) {
  ready();
  crypto_secretstream_xchacha20poly1305_state st;
  std::string out(kMagic);
  // One more than the full pieces, so that a final piece always exists: 0 bytes give one empty
  // piece, 65536 give a full and an empty one, 100000 give 65536 and 34464.
  size_t pieces = plain.size() / kPiece + 1;
  out.resize(kMagic.size() + crypto_secretstream_xchacha20poly1305_HEADERBYTES + plain.size() +
             pieces * crypto_secretstream_xchacha20poly1305_ABYTES);
  unsigned char* at = bytes(out) + kMagic.size();
  crypto_secretstream_xchacha20poly1305_init_push(&st, at, bytes(key));
  at += crypto_secretstream_xchacha20poly1305_HEADERBYTES;
  for (size_t i = 0; i < pieces; ++i) {
    std::string_view piece = plain.substr(i * kPiece, kPiece);
    unsigned char tag = i + 1 == pieces ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0;
    unsigned long long written = 0;
    crypto_secretstream_xchacha20poly1305_push(&st, at, &written, bytes(piece), piece.size(), bytes(kMagic),
                                               kMagic.size(), tag);
    at += written;
  }
  return out;
}

Result<std::string> openBytes(std::string_view sealed, std::string_view key) {
  ready();
  const char* damaged = "Die Sicherung ist beschädigt oder verändert – sie wird nicht übernommen.";
  if (!sealed.starts_with(kMagic)) return fail("Das ist keine Sicherung von Tarvolin.");
  sealed.remove_prefix(kMagic.size());
  if (sealed.size() < crypto_secretstream_xchacha20poly1305_HEADERBYTES) return fail(damaged);
  crypto_secretstream_xchacha20poly1305_state st;
  if (crypto_secretstream_xchacha20poly1305_init_pull(&st, bytes(sealed), bytes(key)) != 0) return fail(damaged);
  sealed.remove_prefix(crypto_secretstream_xchacha20poly1305_HEADERBYTES);
  std::string out;
  out.reserve(sealed.size());
  std::string piece(kPiece, '\0');
  constexpr size_t kSealedPiece = kPiece + crypto_secretstream_xchacha20poly1305_ABYTES;
  bool final = false;
  while (!sealed.empty() && !final) {
    // A sealed piece is 17 bytes longer than its plain text, and each one before the last is full,
    // so cutting at this fixed size finds the borders again.
    std::string_view part = sealed.substr(0, kSealedPiece);
    sealed.remove_prefix(part.size());
    unsigned long long got = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&st, bytes(piece), &got, &tag, bytes(part), part.size(),
                                                   bytes(kMagic), kMagic.size()) != 0)
      return fail("Die Sicherung lässt sich mit diesem Wiederherstellungscode nicht öffnen, oder sie ist beschädigt.");
    // Only text that passed authentication gets here, and the caller receives none of it if a
    // later piece fails.
    out.append(piece.data(), got);
    final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
  }
  // a copy cut short lacks its last piece; bytes after it were added
  if (!final || !sealed.empty()) return fail(damaged);
  return out;
}
}  // namespace seal
