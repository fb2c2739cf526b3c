// Password hashes of the lock: bcrypt ("$2b$", cost 10) through the system's libcrypt.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zv::lock {

inline constexpr int kBcryptCost = 10;

// A new bcrypt hash of `password` with a random salt. bcrypt reads at most 72 bytes and stops
// at a zero byte, so longer passwords and passwords with a zero byte are refused (kInvalid)
// rather than silently shortened.
Result<std::string> HashPassword(std::string_view password);

// Whether `password` matches `hash` (constant-time comparison of the results). False for an
// empty or malformed hash.
bool PasswordMatches(std::string_view password, std::string_view hash);

}  // namespace zv::lock
