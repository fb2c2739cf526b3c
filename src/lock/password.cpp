#include "lock/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace zv::lock {
namespace {

constexpr size_t kBcryptMaxBytes = 72;

// crypt_rn with a scratch area on the heap (it is some 32 KiB), wiped afterwards because it
// held the password.
std::optional<std::string> Crypt(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  std::optional<std::string> result;
  // Failures give null or, in some builds, a text starting with "*".
  if (out != nullptr && out[0] != '*') result = std::string(out);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kBcryptMaxBytes) {
    return Fail(Error::Invalid("password must be at most 72 bytes"));
  }
  if (password.find('\0') != std::string_view::npos) {
    return Fail(Error::Invalid("password must not contain a zero byte"));
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Null random bytes: libcrypt draws the salt from the system's random source.
  if (crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return Fail(Error::FromErrno("crypt_gensalt_rn", "$2b$", errno));
  }
  std::string pw(password);
  auto hash = Crypt(pw, setting);
  OPENSSL_cleanse(pw.data(), pw.size());
  if (!hash) return Fail(Error::FromErrno("crypt_rn", "$2b$", errno));
  return std::move(*hash);
}

bool PasswordMatches(std::string_view password, std::string_view hash) {
  if (hash.empty() || password.find('\0') != std::string_view::npos ||
      password.size() > kBcryptMaxBytes) {
    return false;
  }
  std::string pw(password);
  auto got = Crypt(pw, std::string(hash));
  OPENSSL_cleanse(pw.data(), pw.size());
  return got && got->size() == hash.size() &&
         CRYPTO_memcmp(got->data(), hash.data(), hash.size()) == 0;
}

}  // namespace zv::lock
