/*
 * Generates the vault's keys and moves them in and out of sealed boxes. Every wrapping follows the
 * same path: a secret is turned into a box key, by X25519 agreement, by derivation under a label
 * of its own, or by scrypt for a password, and Seal or Open does the rest. Each wrap function has
 * an unwrap partner that must repeat its derivation exactly, with the same label, salt order and
 * extra argument. No state is kept between calls. Bad input comes back as an error in a Result,
 * while a failure on freshly generated keys throws Fault.
 */
#include "vault/keys.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "vault/encoding.h"

namespace zv::vault {
namespace {

// A separate label per purpose makes the derived keys differ even for equal input secrets.
// Changing one makes the boxes already sealed under it unopenable.
constexpr std::string_view kDekInfo = "zv dek v1";
constexpr std::string_view kMetaInfo = "zv meta v1";
constexpr std::string_view kRecoveryInfo = "zv recovery v1";
constexpr std::string_view kPasswordAd = "zv password v1";
constexpr std::string_view kUnknownWrapping = "vault: unknown password wrapping";
constexpr size_t kSaltSize = 16;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey PrivateKey(std::span<const uint8_t> raw) {
  if (raw.size() != kKeySize) return nullptr;
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
}

Pkey PublicKey(std::span<const uint8_t> raw) {
  if (raw.size() != kKeySize) return nullptr;
  return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
}

std::optional<std::string> RawPublic(EVP_PKEY* key) {
  std::string out(kKeySize, '\0');
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<uint8_t*>(out.data()), &len) != 1 ||
      len != kKeySize) {
    return std::nullopt;
  }
  return out;
}

// X25519(private, public); nullopt for an unusable peer (OpenSSL refuses the points that give
// an all-zero shared secret).
std::optional<SecretBytes> Agree(EVP_PKEY* own, EVP_PKEY* peer) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyFree> ctx(EVP_PKEY_CTX_new(own, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1) {
    return std::nullopt;
  }
  SecretBytes shared = SecretBytes::Zeroed(kKeySize);
  size_t len = shared.size();
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != kKeySize) {
    return std::nullopt;
  }
  return shared;
}

// The key-encryption key of a wrapped data key.
SecretBytes DekKek(const SecretBytes& shared, std::string_view ephemeral_public,
                   std::string_view library_public) {
  // Both public keys are 32 bytes, so the 64-byte salt is unambiguous. The ephemeral key comes
  // first on both the wrapping and the unwrapping side.
  std::string salt = std::string(ephemeral_public) + std::string(library_public);
  return Derive(shared.bytes(), AsBytes(salt), kDekInfo);
}

SecretBytes RandomKey() {
  SecretBytes k = SecretBytes::Zeroed(kKeySize);
  RandomBytes({k.data(), k.size()});
  return k;
}

}  // namespace

MasterKey NewMasterKey() {
  MasterKey m{RandomKey(), {}};
  auto pub = PublicFor(m.private_key);
  if (!pub) throw Fault("vault: key generation failed");
  m.public_key = std::move(*pub);
  return m;
}

Result<std::string> PublicFor(const SecretBytes& private_key) {
  Pkey key = PrivateKey(private_key.bytes());
  // Length is the only thing checked: any 32 bytes are a usable X25519 scalar, so the key of
  // another library succeeds and gives a different public key.
  if (!key) return Fail(WrongKey());
  auto pub = RawPublic(key.get());
  if (!pub) return Fail(WrongKey());
  return *pub;
}

SecretBytes NewDataKey() { return RandomKey(); }

Result<std::string> WrapDataKey(std::string_view public_key, const SecretBytes& data_key) {
  Pkey library = PublicKey(AsBytes(public_key));
  if (!library) return Fail(Error::Invalid("vault: unusable library public key"));
  // A fresh pair for each call, so wrapping one data key twice gives unrelated results. Its
  // private half is dropped on return; the public half travels in front of the box for
  // UnwrapDataKey.
  SecretBytes ephemeral_raw = RandomKey();
  Pkey ephemeral = PrivateKey(ephemeral_raw.bytes());
  if (!ephemeral) throw Fault("vault: key generation failed");
  auto ephemeral_public = RawPublic(ephemeral.get());
  if (!ephemeral_public) throw Fault("vault: key generation failed");
  auto shared = Agree(ephemeral.get(), library.get());
  if (!shared) return Fail(Error::Invalid("vault: unusable library public key"));
  SecretBytes kek = DekKek(*shared, *ephemeral_public, public_key);
  return *ephemeral_public + Seal(kek.bytes(), data_key.bytes(), {});
}

Result<SecretBytes> UnwrapDataKey(const SecretBytes& master, std::string_view wrapped) {
  // Exactly 32 bytes pass and leave an empty box, which Open refuses.
  if (wrapped.size() < kKeySize) return Fail(WrongKey());
  Pkey own = PrivateKey(master.bytes());
  Pkey ephemeral = PublicKey(AsBytes(wrapped.substr(0, kKeySize)));
  if (!own || !ephemeral) return Fail(WrongKey());
  // Recomputed from the master key so that the salt matches the one WrapDataKey used.
  auto library_public = RawPublic(own.get());
  auto shared = Agree(own.get(), ephemeral.get());
  if (!library_public || !shared) return Fail(WrongKey());
  // The ephemeral bytes enter the salt as stored. X25519 ignores the top bit of the last one, but
  // a change there still gives another key, and Open fails.
  SecretBytes kek = DekKek(*shared, wrapped.substr(0, kKeySize), *library_public);
  return Open(kek.bytes(), wrapped.substr(kKeySize), {});
}

SecretBytes MetaKey(const SecretBytes& data_key) {
  return Derive(data_key.bytes(), {}, kMetaInfo);
}

std::string SealMeta(const SecretBytes& data_key, std::string_view plaintext) {
  return Seal(MetaKey(data_key).bytes(), AsBytes(plaintext), {});
}

Result<SecretBytes> OpenMetaWith(const SecretBytes& meta_key, std::string_view box) {
  return Open(meta_key.bytes(), box, {});
}

Result<std::string> OpenMeta(const SecretBytes& data_key, std::string_view box) {
  SecretBytes plain = ZV_TRY(OpenMetaWith(MetaKey(data_key), box));
  return std::string(AsText(plain.bytes()));
}

RecoveryKey NewRecoveryKey() {
  RecoveryKey k{RandomKey(), {}};
  k.display = RecoveryDisplay(k.bytes);
  return k;
}

std::string RecoveryDisplay(const SecretBytes& bytes) {
  std::string plain = Base32Encode(AsText(bytes.bytes()));
  std::string out;
  // 32 bytes make 52 base32 characters (256 bits in fives, rounded up), hence 13 groups, 12 dashes
  // and 64 characters in all.
  for (size_t i = 0; i < plain.size(); i += 4) {
    if (i > 0) out.push_back('-');
    out.append(plain, i, 4);
  }
  WipeString(plain);
  return out;
}

Result<SecretBytes> ParseRecoveryKey(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c == '-' || c == ' ' || c == '\n' || c == '\t') continue;
    compact.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  auto raw = Base32Decode(compact);
  WipeString(compact);
  // A key short of one group has 48 characters, at most 30 bytes, and ends here.
  if (!raw || raw->size() != kKeySize) {
    if (raw) WipeString(*raw);
    return Fail(WrongKey());
  }
  SecretBytes key(AsBytes(*raw));
  WipeString(*raw);
  return key;
}

std::string WrapWithRecovery(const SecretBytes& recovery_key, const SecretBytes& master) {
  SecretBytes key = Derive(recovery_key.bytes(), {}, kRecoveryInfo);
  return Seal(key.bytes(), master.bytes(), {});
}

Result<SecretBytes> UnwrapWithRecovery(const SecretBytes& recovery_key, std::string_view box) {
  SecretBytes key = Derive(recovery_key.bytes(), {}, kRecoveryInfo);
  return Open(key.bytes(), box, {});
}

Result<std::string> WrapWithPassword(std::string_view password, const SecretBytes& master) {
  uint8_t salt[kSaltSize];
  RandomBytes(salt);
  // The parameters are not written into the result; the "s1" tag stands for them. Changing the
  // constants without a new tag would lock out every stored wrapping.
  SecretBytes key = ZV_TRY(Scrypt(password, salt, kScryptN, kScryptR, kScryptP));
  std::string box = Seal(key.bytes(), master.bytes(), kPasswordAd);
  return "s1$" + Base64Encode(AsText(salt), B64::kStdRaw) + "$" +
         Base64Encode(box, B64::kStdRaw);
}

Result<SecretBytes> UnwrapWithPassword(std::string_view password, std::string_view wrapping) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Keeps empty pieces: "" gives one part, "$a$b" three and "s1$a$b$x" four, so the count test
  // below catches both missing and surplus fields. Standard base64 has no "$", so a good text
  // splits into exactly three.
  while (true) {
    size_t end = wrapping.find('$', start);
    parts.push_back(wrapping.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != 3 || parts[0] != "s1") {
    return Fail(Error(ErrorKind::kUnknownWrapping, std::string(kUnknownWrapping)));
  }
  auto salt = Base64Decode(parts[1], B64::kStdRaw);
  auto box = Base64Decode(parts[2], B64::kStdRaw);
  if (!salt || !box) return Fail(WrongKey());
  SecretBytes key = ZV_TRY(Scrypt(password, AsBytes(*salt), kScryptN, kScryptR, kScryptP));
  return Open(key.bytes(), *box, kPasswordAd);
}


std::string Fingerprint(std::string_view public_key) {
  // The cut is made on the raw digest, before Hex; six bytes give the 12 digits.
  return Hex(Sha256(AsBytes(public_key)).substr(0, 6));
}

}  // namespace zv::vault
