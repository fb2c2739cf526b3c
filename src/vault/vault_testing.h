// For the vault's tests: a random source that hands out given bytes, and hex helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "base/random.h"
#include "vault/crypto.h"
#include "vault/encoding.h"

namespace zv::vault::testing {

// `n` bytes counting up from `start` (wrapping at 256).
inline std::string Seq(uint8_t start, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(static_cast<uint8_t>(start + i));
  return out;
}

inline SecretBytes SeqKey(uint8_t start) { return SecretBytes(AsBytes(Seq(start, 32))); }

inline std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// While it lives, each random draw takes the next of `draws`, which must have the drawn size;
// a draw with nothing left, or of another size, fails the test and the draw (Fault).
class FixedRandom {
 public:
  explicit FixedRandom(std::deque<std::string> draws)
      : draws_(std::move(draws)), scope_([this](std::span<uint8_t> out) {
          if (draws_.empty() || draws_.front().size() != out.size()) {
            ADD_FAILURE() << "unexpected random draw of " << out.size() << " bytes";
            return false;
          }
          std::memcpy(out.data(), draws_.front().data(), out.size());
          draws_.pop_front();
          return true;
        }) {}
  ~FixedRandom() { EXPECT_TRUE(draws_.empty()) << draws_.size() << " draws left unused"; }

 private:
  std::deque<std::string> draws_;
  ScopedRandomSource scope_;
};

}  // namespace zv::vault::testing
