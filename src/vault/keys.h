// The key hierarchy: one X25519 key pair per library, whose private half (the master key) is
// stored only wrapped by a password, by a recovery key, or held by the desktop app; one random
// data key per encrypted video, stored wrapped for the library's public key, which encrypts
// the video's files and seals its revealing metadata.
//
// Every wrong or damaged credential, and every damaged wrapping, gives the one error
// "vault: wrong key" (kind kWrongKey): a wrong key cannot be told from damaged data. Private keys,
// data keys and recovery keys are SecretBytes; public keys and wrappings are plain bytes in a
// std::string. All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "vault/crypto.h"
#include "vault/secret_bytes.h"

namespace zv::vault {

// A wrapped data key: ephemeral public key (32) and a sealed box of the data key (60).
inline constexpr size_t kWrappedKeySize = 92;

struct MasterKey {
  SecretBytes private_key;  // 32 bytes, an X25519 private scalar
  std::string public_key;   // 32 bytes, the library public key
};

struct RecoveryKey {
  SecretBytes bytes;    // 32 random bytes
  std::string display;  // 13 groups of 4 characters from A-Z and 2-7 joined by "-"
};

MasterKey NewMasterKey();
// The library public key of a private key; "vault: wrong key" unless it has 32 bytes.
Result<std::string> PublicFor(const SecretBytes& private_key);
SecretBytes NewDataKey();

// Wraps a data key for the library: an ephemeral key pair, X25519 with the library key, HKDF
// and a sealed box. Fails for a public key of the wrong length or one that gives an all-zero
// shared secret.
Result<std::string> WrapDataKey(std::string_view public_key, const SecretBytes& data_key);
Result<SecretBytes> UnwrapDataKey(const SecretBytes& master, std::string_view wrapped);

// The sealed metadata of a video under a key derived from its data key.
std::string SealMeta(const SecretBytes& data_key, std::string_view plaintext);
Result<std::string> OpenMeta(const SecretBytes& data_key, std::string_view box);
// The key that seals a video's metadata, derived from its data key; holders of many unlocked
// videos keep it so that opening a record does not derive it again.
SecretBytes MetaKey(const SecretBytes& data_key);
// OpenMeta with a key from MetaKey; the plaintext stays in wiped memory.
Result<SecretBytes> OpenMetaWith(const SecretBytes& meta_key, std::string_view box);

RecoveryKey NewRecoveryKey();
// The display form of 32 recovery-key bytes.
std::string RecoveryDisplay(const SecretBytes& bytes);
// Accepts the display form also in lower case, without dashes, with spaces or line breaks;
// anything that is not 32 bytes of base32 is "vault: wrong key".
Result<SecretBytes> ParseRecoveryKey(std::string_view text);

// The master key sealed under a key derived from the recovery key (60 bytes).
std::string WrapWithRecovery(const SecretBytes& recovery_key, const SecretBytes& master);
Result<SecretBytes> UnwrapWithRecovery(const SecretBytes& recovery_key, std::string_view box);

// "s1$" + salt + "$" + box (unpadded standard base64) with scrypt N 32768, r 8, p 1.
Result<std::string> WrapWithPassword(std::string_view password, const SecretBytes& master);
// "vault: unknown password wrapping" for another form than "s1"; "vault: wrong key" for a
// wrong password or damaged text.
Result<SecretBytes> UnwrapWithPassword(std::string_view password, std::string_view wrapping);

// The first 6 bytes of SHA-256 of the public key as 12 lower-case hex digits; not secret.
std::string Fingerprint(std::string_view public_key);

// The scrypt parameters of password wrapping and of recovery files written by this version.
inline constexpr uint64_t kScryptN = 32768;
inline constexpr uint32_t kScryptR = 8;
inline constexpr uint32_t kScryptP = 1;

}  // namespace zv::vault
