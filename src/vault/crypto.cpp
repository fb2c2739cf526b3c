/*
 * Wraps OpenSSL's key derivation, AES-256-GCM and SHA-256, with raw bytes in and out. Derive and
 * Scrypt turn a secret into a 32-byte key; Seal and Open each use a key through a short-lived Gcm.
 * A box that does not open gives the wrong-key error, while a failing random source, cipher
 * set-up, HKDF or digest throws Fault; Scrypt returns its failure as an error instead. The fetched
 * algorithms are shared for the life of the process, but a context belongs to one call or one Gcm.
 */
#include "vault/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <fcntl.h>

#include <climits>
#include <memory>
#include <vector>

#include "base/file.h"
#include "base/random.h"

namespace zv::vault {
namespace {

constexpr std::string_view kWrongKey = "vault: wrong key";

struct KdfFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Runs the named KDF with `params` into `out`; false on failure.
// Fetching an algorithm searches the providers under a lock; listing encrypted videos derives
// a key per row, so each algorithm is fetched once and kept for the life of the process.
EVP_KDF* Kdf(std::string_view name) {
  // Both are fetched on the first call, whichever name it asks for. A failed fetch is stored as
  // null and not tried again, and RunKdf then reports failure.
  static EVP_KDF* const hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  static EVP_KDF* const scrypt = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  if (name == "HKDF") return hkdf;
  if (name == "SCRYPT") return scrypt;
  return nullptr;
}

const EVP_CIPHER* Aes256Gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

bool RunKdf(const char* name, OSSL_PARAM* params, std::span<uint8_t> out) {
  EVP_KDF* kdf = Kdf(name);
  if (kdf == nullptr) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return false;
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

// OpenSSL's parameter arrays take non-const pointers to inputs that they only read.
void* Mutable(const void* p) { return const_cast<void*>(p); }

}  // namespace

void RandomBytes(std::span<uint8_t> out) {
  if (!FillRandom(out)) throw Fault("vault: random source failed");
}

SecretBytes Derive(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                   std::string_view info) {
  SecretBytes out = SecretBytes::Zeroed(kKeySize);
  // Room for digest, key, salt, info and the end marker; without a salt one slot stays unused.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                                 const_cast<char*>("SHA256"), 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, Mutable(secret.data()),
                                                  secret.size());
  // Without a salt parameter HKDF uses its empty salt (a block of zeros).
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, Mutable(salt.data()),
                                                    salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, Mutable(info.data()),
                                                  info.size());
  params[n] = OSSL_PARAM_construct_end();
  if (!RunKdf("HKDF", params, {out.data(), out.size()})) throw Fault("vault: hkdf failed");
  return out;
}

Gcm::Gcm(std::span<const uint8_t> key) {
  // OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so the length has to be
  // checked first.
  if (key.size() != kKeySize) throw Fault("vault: cipher key of the wrong size");
  ctx_ = EVP_CIPHER_CTX_new();
  // Direction -1 leaves encrypt or decrypt open. The key is set up once here, and each message
  // then supplies only its nonce and direction.
  if (ctx_ == nullptr ||
      Aes256Gcm() == nullptr ||
      EVP_CipherInit_ex(ctx_, Aes256Gcm(), nullptr, key.data(), nullptr, -1) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here; freeing
    // null does nothing.
    EVP_CIPHER_CTX_free(ctx_);
    throw Fault("vault: cipher set-up failed");
  }
}

Gcm::~Gcm() { EVP_CIPHER_CTX_free(ctx_); }  // clears the key schedule too

// The source is left with null, which its destructor can free, but it can no longer process
// messages.
Gcm::Gcm(Gcm&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

void Gcm::Encrypt(std::span<const uint8_t> nonce, std::span<const uint8_t> plain,
                  std::span<const uint8_t> ad, uint8_t* out) {
  int len = 0;
  // A nonce must never repeat under one key, and this method does not check that. The order is
  // fixed: associated data, plaintext, final call, and only then can the tag be read. EVP lengths
  // are int, hence the INT_MAX limits.
  bool ok = nonce.size() == kNonceSize && plain.size() <= INT_MAX && ad.size() <= INT_MAX &&
            EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), 1) == 1 &&
            (ad.empty() ||
             EVP_CipherUpdate(ctx_, nullptr, &len, ad.data(), static_cast<int>(ad.size())) ==
                 1) &&
            (plain.empty() || EVP_CipherUpdate(ctx_, out, &len, plain.data(),
                                               static_cast<int>(plain.size())) == 1) &&
            EVP_CipherFinal_ex(ctx_, out + plain.size(), &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) == 1;
  if (!ok) throw Fault("vault: encryption failed");
}

bool Gcm::Decrypt(std::span<const uint8_t> nonce, std::span<const uint8_t> sealed,
                  std::span<const uint8_t> ad, uint8_t* out) {
  if (sealed.size() < kTagSize || nonce.size() != kNonceSize || sealed.size() > INT_MAX ||
      ad.size() > INT_MAX) {
    return false;
  }
  size_t plain = sealed.size() - kTagSize;
  uint8_t none = 0;  // OpenSSL wants somewhere to write even an empty final block
  if (out == nullptr) out = &none;
  if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), 0) != 1) {
    throw Fault("vault: cipher set-up failed");
  }
  int len = 0;
  // The expected tag must be set before the final call, which compares it. Plaintext reaches `out`
  // before that, so nothing there may be used until true is returned, and a failure wipes it.
  bool ok =
      (ad.empty() ||
       EVP_CipherUpdate(ctx_, nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1) &&
      (plain == 0 ||
       EVP_CipherUpdate(ctx_, out, &len, sealed.data(), static_cast<int>(plain)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, kTagSize,
                          Mutable(sealed.data() + plain)) == 1 &&
      EVP_CipherFinal_ex(ctx_, out + plain, &len) == 1;
  if (!ok && plain > 0) OPENSSL_cleanse(out, plain);
  return ok;
}

// The box carries its nonce in front, so 5 bytes of plaintext make 12 + 5 + 16 = 33. `ad` is
// authenticated but not stored; Open needs the same value again.
std::string Seal(std::span<const uint8_t> key, std::span<const uint8_t> plain,
                 std::string_view ad) {
  std::string box(kBoxOverhead + plain.size(), '\0');
  auto* b = reinterpret_cast<uint8_t*>(box.data());
  RandomBytes({b, kNonceSize});
  Gcm(key).Encrypt({b, kNonceSize}, plain, AsBytes(ad), b + kNonceSize);
  return box;
}

Result<SecretBytes> Open(std::span<const uint8_t> key, std::string_view box,
                         std::string_view ad) {
  // Keeps the subtraction below from wrapping. A box of exactly 28 bytes passes and stands for an
  // empty plaintext.
  if (box.size() < kBoxOverhead) return Fail(WrongKey());
  auto b = AsBytes(box);
  SecretBytes plain = SecretBytes::Zeroed(box.size() - kBoxOverhead);
  if (!Gcm(key).Decrypt(b.first(kNonceSize), b.subspan(kNonceSize), AsBytes(ad), plain.data())) {
    return Fail(WrongKey());
  }
  return plain;
}

// The memory limit follows from the parameters and is computed in 64 bits: n = 16384, r = 8 and p
// = 1 give 16779264 + 1024 + 4096 = 16784384 bytes.
Result<SecretBytes> Scrypt(std::string_view password, std::span<const uint8_t> salt, uint64_t n,
                           uint32_t r, uint32_t p) {
  SecretBytes out = SecretBytes::Zeroed(kKeySize);
  // OpenSSL needs 128·r·(N + 2) bytes for its table and 128·r·p for its blocks.
  uint64_t maxmem = 128 * uint64_t{r} * (n + 2) + 128 * uint64_t{r} * p + 4096;
  // The entries point at `n`, `r`, `p` and `maxmem` themselves, which must live until the
  // derivation has run.
  OSSL_PARAM params[7] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, Mutable(password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, Mutable(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end(),
  };
  if (!RunKdf("SCRYPT", params, {out.data(), out.size()})) {
    return Fail(Error::Internal("vault: scrypt failed"));
  }
  return out;
}

std::string Sha256(std::span<const uint8_t> data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 EVP_sha256(), nullptr) != 1) {
    throw Fault("vault: sha-256 failed");
  }
  return out;
}

// Errors from opening or reading the file are returned, digest failures are thrown. The 1 MiB
// buffer keeps memory use independent of the file's size, and the result is 32 raw bytes, not hex
// text.
Result<std::string> Sha256OfFile(const std::string& path) {
  File f = ZV_TRY(File::Open(path, O_RDONLY));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    throw Fault("vault: sha-256 failed");
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    const size_t n = ZV_TRY(f.Read(buf));
    if (n == 0) break;
    if (EVP_DigestUpdate(md.get(), buf.data(), n) != 1) throw Fault("vault: sha-256 failed");
  }
  std::string out(32, '\0');
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
    throw Fault("vault: sha-256 failed");
  }
  return out;
}

void WipeString(std::string& s) {
  // Wiped before clear(), which resets the length without erasing the buffer; unlike a plain
  // memset, OPENSSL_cleanse is not optimised away.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

Error WrongKey() { return Error(ErrorKind::kWrongKey, std::string(kWrongKey)); }

}  // namespace zv::vault
