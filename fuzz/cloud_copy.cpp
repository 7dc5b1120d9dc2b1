// What comes back from the cloud on a new computer: the sealed copy, opened with its key and then
// read as a backup, and the recovery code as the owner types it.
#include <cstdint>
#include <string>
#include <string_view>

#include "billing/backup.h"
#include "platform/seal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // the key the corpus's copies were sealed with
  static const std::string key = seal::sealingKey(std::string(seal::kKeyBytes, '\x07'));
  if (auto opened = seal::openBytes(in, key)) (void)billing::readBackup(*opened);
  // a code that is taken gives a key whose own code gives it back
  if (auto k = seal::keyOfCode(in)) {
    auto again = seal::keyOfCode(seal::recoveryCode(*k));
    if (!again || *again != *k) __builtin_trap();
  }
  return 0;
}
