/*
 * Turns PINs into salted slow hashes and tokens into plain digests, and draws random tokens and
 * codes. The PIN functions and the code generator first make sure libsodium is set up; the PIN
 * functions then wait for one of two shared slots before the costly work.
 */
#include "service/crypto.h"

#include <sodium.h>

#include <semaphore>

#include "platform/secret.h"

namespace service {
namespace {
bool ready() {
  // sodium_init gives 1 when already set up, so only a negative value is failure; the static keeps
  // that first result for good.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// PIN hashes take 64 MiB and a good part of a second each: at most two are made or checked at
// once, whatever the number of requests, so the other requests keep their threads and memory.
std::counting_semaphore<16> hashSlots(2);
struct HashSlot {
  HashSlot() { hashSlots.acquire(); }
  ~HashSlot() { hashSlots.release(); }
};
}  // namespace

Result<std::string> newToken() { return secret::randomHex(32); }

std::string tokenHash(const std::string& token) { return secret::sha256Hex(token); }

Result<std::string> pinHash(const std::string& pin) {
  if (!ready()) return fail("Die Verschlüsselung ist nicht verfügbar.");
  char out[crypto_pwhash_STRBYTES];
  HashSlot slot;
  if (crypto_pwhash_str_alg(out, pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return fail("Die PIN konnte nicht gesichert werden (zu wenig Speicher).");
  // The string carries its own random salt, so one PIN hashes differently each time and only
  // pinMatches can compare.
  return std::string(out);
}

bool pinMatches(const std::string& hash, const std::string& pin) {
  // An empty or overlong hash is turned away before it can occupy a slot.
  if (!ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  HashSlot slot;
  return crypto_pwhash_str_verify(hash.c_str(), pin.data(), pin.size()) == 0;
}

Result<std::string> businessCode() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32 characters
  if (!ready()) return fail("Die Verschlüsselung ist nicht verfügbar.");
  std::string code;
  // Indexes run 0 to 31, never reaching the terminator; 32^6 gives about 1.07 billion codes, and
  // repeats are possible.
  for (int i = 0; i < 6; ++i) code += kAlphabet[randombytes_uniform(32)];
  return code;
}
Sha256::Sha256() {
  static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(state_));
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}
Sha256::~Sha256() = default;
void Sha256::add(std::string_view bytes) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// Finalising uses up the state: call once, after the last add.
std::string Sha256::hex() {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), out);
  return secret::toHex(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}
}  // namespace service
