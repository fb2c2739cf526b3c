// The data keys of the encrypted videos the user has unlocked, in memory only. One instance
// lives for the whole process, held by the catalogue store and shared with the job engine and
// the HTTP API; a restart locks everything.
//
// Thread-safe: readers (Key, IDs, Count) run in parallel, writers (Put, Forget, Lock) are
// exclusive, and nothing is called out to while the lock is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vault/secret_bytes.h"

namespace zv::vault {

// The size of a video's data key.
inline constexpr size_t kDataKeySize = 32;

class State {
 public:
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { Lock(); }

  // A copy of the video's data key, or nullopt while the video is locked. The caller owns the
  // copy (it is wiped when dropped), so a later Forget or Lock never changes bytes a running
  // job is still using; such a job finishes its step with its own copy.
  std::optional<SecretBytes> Key(std::string_view id) const;
  // Stores or replaces the key of a video; a replaced key is wiped.
  void Put(std::string id, SecretBytes key);
  // Wipes and removes the key of a video; an unknown id is ignored.
  void Forget(std::string_view id);
  // Wipes and removes every key; returns how many there were.
  size_t Lock();
  // The ids of all unlocked videos, in no particular order.
  std::vector<std::string> IDs() const;
  size_t Count() const;
  // Grows with every Put, Forget of a known id and Lock: a value read before a computation
  // that still holds afterwards means the computation saw the same keys.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  // Lets find() take a string_view without building a string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, SecretBytes, Hash, std::equal_to<>> deks_;  // guarded by mu_
  std::atomic<uint64_t> changes_{0};  // raised under mu_, read without it
};

}  // namespace zv::vault
