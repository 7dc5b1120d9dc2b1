/*
 * Encrypts texts with AES-256-GCM under a key kept in a file of the user, and supplies SHA-256 and
 * random numbers as hex. protect writes a prefix and then nonce, ciphertext and tag together in
 * base64; unprotect takes the same layout apart and passes text that is not marked as protected
 * through unchanged. Only protect may create the key: a new one could not open older texts, so
 * unprotect fails when the file is gone.
 */
#include "platform/secret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/secret_detail.h"

namespace secret {
// Stored texts begin with this, so after a change the earlier ones would no longer be recognised.
const std::string_view kPrefix = "tv3-geschuetzt:v1:";

namespace {
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
std::mutex keyMu;

// Reads the key, creating it when it does not exist yet.
Result<std::string> loadKey(bool create) {
  // Held over both reading and creating, so that two threads cannot both find no key and each make
  // one.
  std::lock_guard lk(keyMu);
  auto path = keyFile();
  if (auto bytes = fsx::readFile(path)) {
    // A wrong length is an error and no reason for a new key, which would leave everything
    // protected so far unreadable.
    if (bytes->size() != kKeyLen) return fail("Schlüsseldatei " + path.string() + " ist beschädigt");
    return *bytes;
  } else if (!bytes.error().notFound || !create) {
    // Only an absent file leads on to creation; one that exists but cannot be read is reported.
    return fail(bytes.error().notFound ? "kein Schlüssel vorhanden" : bytes.error().msg);
  }
  if (auto st = fsx::makeDirs(path.parent_path(), 0700); !st) return std::unexpected(st.error());
  std::string key(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeyLen)) != 1)
    return fail("Zufallszahlen nicht verfügbar");
  // O_EXCL lets a single process create the file; another that comes at the same moment gets an
  // error instead of overwriting a key already in use.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fsx::sysError("open", path, errno));
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return fail("Schlüsseldatei kann nicht geschrieben werden");
  return key;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-256-GCM over `in`: encrypting fills `tag`, decrypting checks it.
Result<std::string> gcm(bool encrypt, const std::string& key, const std::string& nonce, std::string_view in,
                        std::string& tag) {
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(in.size() + 16, '\0');
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  // The order matters: for decrypting, the expected tag must be set before the final step, which
  // compares it; for encrypting, the tag exists only after that step. The chain stops at the first
  // failure, so text whose tag does not match is not returned.
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(in.data()),
                             static_cast<int>(in.size())) == 1 &&
            (encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1) &&
            EVP_CipherFinal_ex(ctx.get(), o + len, &fin) == 1 &&
            (!encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag.data()) == 1);
  if (!ok) return fail(encrypt ? "Verschlüsselung fehlgeschlagen" : "Geheimnis kann nicht entschlüsselt werden");
  // GCM output is as long as its input: 20 bytes in give 20 out, and the 16 spare ones are cut
  // off.
  out.resize(static_cast<size_t>(len + fin));
  return out;
}
}  // namespace

std::filesystem::path keyFile() {
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is passed over, as the key's place would then depend on the current
  // folder.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && std::filesystem::path(x).is_absolute()) base = x;
  else if (auto home = paths::userHomeDir()) base = *home / ".local" / "share";
  else base = std::filesystem::temp_directory_path();
  return base / "Tarvolin 3" / "schluessel";
}

Result<std::string> protect(std::string_view plain) {
  auto key = loadKey(true);
  if (!key) return std::unexpected(key.error());
  // Fresh for each call, because GCM loses its protection when a nonce repeats under the same key.
  // The same text therefore gives a different result each time.
  std::string nonce(kNonceLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(kNonceLen)) != 1)
    return fail("Zufallszahlen nicht verfügbar");
  std::string tag(kTagLen, '\0');
  auto ct = gcm(true, *key, nonce, plain, tag);
  if (!ct) return std::unexpected(ct.error());
  // A text of 20 bytes becomes 12 + 20 + 16 = 48 bytes, which are 64 characters in base64.
  return std::string(kPrefix) + detail::base64Encode(nonce + *ct + tag);
}

Result<std::string> unprotect(std::string_view stored) {
  if (!isProtected(stored)) return std::string(stored);
  if (!stored.starts_with(kPrefix)) return fail("Geheimnis wurde auf einem anderen System geschützt");
  auto raw = base64Decode(stored.substr(kPrefix.size()));
  if (!raw) return fail("Geheimnis beschädigt");
  // Below 28 bytes nonce and tag would overlap and the length of the ciphertext would wrap around;
  // exactly 28 stands for an empty text.
  if (raw->size() < kNonceLen + kTagLen) return fail("Geheimnis beschädigt");
  auto key = loadKey(false);
  if (!key) return std::unexpected(key.error());
  std::string nonce = raw->substr(0, kNonceLen);
  std::string tag = raw->substr(raw->size() - kTagLen);
  std::string_view ct = std::string_view(*raw).substr(kNonceLen, raw->size() - kNonceLen - kTagLen);
  return gcm(false, *key, nonce, ct, tag);
}
std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return toHex(std::string_view(reinterpret_cast<const char*>(md), len));
}

// `n` counts bytes, so the text is twice as long: 16 gives 32 characters.
Result<std::string> randomHex(size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    return fail("Keine Zufallszahlen verfügbar");
  return toHex(bytes);
}
}  // namespace secret
