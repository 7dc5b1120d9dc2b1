#include "platform/secret.h"

#include "platform/paths.h"
#include "platform/secret_detail.h"
#include "platform/windows/win.h"
// after windows.h
#include <bcrypt.h>
#include <wincrypt.h>

#include <mutex>

namespace secret {
const std::string_view kPrefix = "tv3-geschuetzt:dpapi:v1:";

namespace {
constexpr wchar_t kDescription[] = L"Tarvolin 3";

struct LocalMem {
  DATA_BLOB blob{};
  ~LocalMem() {
    if (blob.pbData) ::LocalFree(blob.pbData);
  }
};

BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE a = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) a = nullptr;
    return a;
  }();
  return alg;
}
}  // namespace

std::filesystem::path keyFile() {
  // the system keeps the key; this place is not used on Windows
  auto base = paths::userConfigDir();
  return (base ? *base : std::filesystem::temp_directory_path()) / "Tarvolin 3" / "schluessel";
}

Result<std::string> protect(std::string_view plain) {
  // bound to the current user of this computer; no prompt ever
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  LocalMem out;
  if (!::CryptProtectData(&in, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return fail("Verschlüsselung fehlgeschlagen: " + winx::errorText(::GetLastError()));
  return std::string(kPrefix) +
         detail::base64Encode(std::string_view(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData));
}

Result<std::string> unprotect(std::string_view stored) {
  if (!isProtected(stored)) return std::string(stored);
  if (!stored.starts_with(kPrefix)) return fail("Geheimnis wurde auf einem anderen System geschützt");
  auto raw = base64Decode(stored.substr(kPrefix.size()));
  if (!raw) return fail("Geheimnis beschädigt");
  DATA_BLOB in{static_cast<DWORD>(raw->size()), reinterpret_cast<BYTE*>(raw->data())};
  LocalMem out;
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return fail("Geheimnis kann nicht entschlüsselt werden");
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[32] = {0};
  BCRYPT_HASH_HANDLE h = nullptr;
  BCRYPT_ALG_HANDLE alg = sha256Provider();
  bool ok = alg && BCRYPT_SUCCESS(::BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0));
  // fed in pieces: a length is a ULONG
  for (size_t at = 0; ok && at < bytes.size(); at += 1u << 30) {
    size_t n = std::min<size_t>(bytes.size() - at, 1u << 30);
    ok = BCRYPT_SUCCESS(::BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)),
                                         static_cast<ULONG>(n), 0));
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(h, md, sizeof md, 0));
  if (h) ::BCryptDestroyHash(h);
  if (!ok) return {};  // no digest matches an empty text: a check against it fails
  return toHex(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

Result<std::string> randomHex(size_t n) {
  std::string bytes(n, '\0');
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return fail("Keine Zufallszahlen verfügbar");
  return toHex(bytes);
}
}  // namespace secret
