// The recovery-file parser never crashes and never derives a key without a passphrase; a key
// it returns from an unprotected file parses as a recovery key and survives a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vault/keys.h"
#include "vault/recovery_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Without a passphrase nothing is derived, so a crafted file costs no scrypt time.
  auto d = zv::vault::DecodeRecoveryFile(text, "");
  if (!d.key) return 0;
  std::string key(zv::vault::AsText(d.key->bytes()));
  if (!zv::vault::ParseRecoveryKey(key)) std::abort();
  auto again = zv::vault::EncodeRecoveryFile(key, d.library, "");
  if (!again) std::abort();
  auto back = zv::vault::DecodeRecoveryFile(*again, "", d.library);
  if (!back.key || zv::vault::AsText(back.key->bytes()) != key || back.library != d.library) {
    std::abort();
  }
  return 0;
}
