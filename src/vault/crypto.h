// The primitives every wrapping and the file format are built from: random bytes (from the
// process's one source, base/random.h), HKDF, AES-256-GCM and scrypt, the last three on
// OpenSSL's EVP interface.
//
// A failure of the random source or of a cipher set-up is not an error result: it throws
// Fault, which ends the operation at the HTTP or job boundary as an internal fault, so that no
// output is ever produced from a nonce or key that was not drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vault/secret_bytes.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace zv::vault {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
// A sealed box is the nonce, the ciphertext and the tag.
inline constexpr size_t kBoxOverhead = kNonceSize + kTagSize;

class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Fills `out` from the process's random source (base/random.h, where tests replace it);
// throws Fault when it fails.
void RandomBytes(std::span<uint8_t> out);

// HKDF-SHA256 with 32 bytes of output; an empty salt is HKDF's empty salt.
SecretBytes Derive(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                   std::string_view info);

// AES-256-GCM with one key and a 12-byte nonce per message. Move-only; not thread-safe.
class Gcm {
 public:
  // Throws Fault unless the key has 32 bytes and the cipher can be set up.
  explicit Gcm(std::span<const uint8_t> key);
  ~Gcm();
  Gcm(Gcm&& other) noexcept;
  Gcm& operator=(Gcm&&) = delete;
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;

  // Writes plain.size() + 16 bytes (ciphertext, then tag) to `out`.
  void Encrypt(std::span<const uint8_t> nonce, std::span<const uint8_t> plain,
               std::span<const uint8_t> ad, uint8_t* out);
  // Writes sealed.size() - 16 bytes to `out`; false when the tag does not authenticate (the
  // output is then zeroed).
  bool Decrypt(std::span<const uint8_t> nonce, std::span<const uint8_t> sealed,
               std::span<const uint8_t> ad, uint8_t* out);

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// Sealed box: a fresh random nonce, then the GCM ciphertext and tag of `plain` under `key`.
std::string Seal(std::span<const uint8_t> key, std::span<const uint8_t> plain,
                 std::string_view ad);
// The plaintext of a sealed box; "vault: wrong key" when it is short or does not authenticate.
Result<SecretBytes> Open(std::span<const uint8_t> key, std::string_view box, std::string_view ad);

// scrypt with 32 bytes of output. OpenSSL's default memory limit refuses the parameters in
// use, so the limit passed is what N and r need.
Result<SecretBytes> Scrypt(std::string_view password, std::span<const uint8_t> salt, uint64_t n,
                           uint32_t r, uint32_t p);

// SHA-256 of `data`.
std::string Sha256(std::span<const uint8_t> data);
// SHA-256 of a file's bytes, read in chunks.
Result<std::string> Sha256OfFile(const std::string& path);

// Overwrites a string that held secret bytes (a decoded key, say) before it is dropped.
void WipeString(std::string& s);

// "vault: wrong key", the one answer for every wrong or damaged credential.
Error WrongKey();

}  // namespace zv::vault
