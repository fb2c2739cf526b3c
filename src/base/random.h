// The process's one source of random bytes: the kernel's cryptographic generator
// (getrandom(2)), which tests can replace. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"

namespace zv {

// Fills `out`. An error (kIo "getrandom: …", or kInternal "random source failed" from a test's
// source) means nothing usable was drawn; callers must not fall back to weaker bytes where the
// bytes are secret.
Result<void> FillRandom(std::span<uint8_t> out);
Result<uint64_t> RandomU64();

// Replaces the source while it lives, so that tests can pin keys, nonces and ids to known
// bytes or make a draw fail (`source` returns false). One at a time; draws of other threads
// meanwhile see the replacement too.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(std::function<bool(std::span<uint8_t>)> source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;
};

}  // namespace zv
