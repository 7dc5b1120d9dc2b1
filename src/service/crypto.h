// Secrets of the cloud service: random tokens, their stored hashes, slow PIN hashes (argon2id).
#pragma once
#include <string>
#include <string_view>

#include "platform/error.h"

namespace service {
// 32 random bytes as 64 hex digits: business secrets and session tokens.
Result<std::string> newToken();
// What is stored of a token: its SHA-256 (a random token needs no slow hash).
std::string tokenHash(const std::string& token);
// argon2id with libsodium's interactive limits, in libsodium's string form.
Result<std::string> pinHash(const std::string& pin);
bool pinMatches(const std::string& hash, const std::string& pin);
// SHA-256 of bytes that arrive in pieces, as 64 hex digits at the end.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  void add(std::string_view bytes);
  std::string hex();

 private:
  alignas(16) unsigned char state_[128];
};
// A business code employees can type: six characters without 0/O and 1/I.
Result<std::string> businessCode();
}  // namespace service
