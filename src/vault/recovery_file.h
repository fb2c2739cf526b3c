// The recovery file ("zv Recovery Key.zvkey"): one human-readable line and a "ZVKEY1:" line
// carrying a JSON record in URL-safe base64, with the recovery key either as typed or sealed
// under a passphrase (scrypt), and the fingerprint of the library it belongs to.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "vault/secret_bytes.h"

namespace zv::vault {

// The file text for a recovery key as the user typed it. An empty passphrase writes the key
// unprotected. "vault: wrong key" when the key does not parse.
Result<std::string> EncodeRecoveryFile(std::string_view recovery_key, std::string_view library,
                                       std::string_view passphrase);

struct DecodedRecoveryFile {
  // The fingerprint named by the file; set whenever its record could be read, also when `key`
  // holds an error, so that the caller can tell a file of another library.
  std::string library;
  // The recovery key text (as stored, or the display form of a protected one), or
  // "vault: not an zv recovery file" (kNotRecoveryFile), "vault: this recovery file needs its
  // passphrase" (kNeedsPassphrase), "vault: wrong key" (kWrongKey), or "vault: this recovery
  // file belongs to another library" (kOtherLibrary).
  Result<SecretBytes> key;
};

// With `expected_library` given, a file naming another library is refused before anything is
// derived from it, so that scrypt only ever runs for a file of this library. The scrypt
// parameters are outside input: N must be a power of two from 2^14 to 2^20, r 1 to 16, p 1 to
// 4, and 128·N·r at most 1 GiB.
DecodedRecoveryFile DecodeRecoveryFile(std::string_view text, std::string_view passphrase,
                                       std::string_view expected_library = {});


// EncodeRecoveryFile with "created" set to `date` instead of today's UTC date.
Result<std::string> EncodeRecoveryFileOn(std::string_view date, std::string_view recovery_key,
                                         std::string_view library, std::string_view passphrase);

}  // namespace zv::vault
