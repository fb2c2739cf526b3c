// The data keys of the encrypted videos the user has unlocked, in memory only. One instance
// lives for the whole process, held by the catalogue store and shared with the job engine and
// the HTTP API; a restart locks everything.
//
// Beside each data key it keeps the key derived from it for the video's sealed metadata and
// the last record opened with that, so that listing many unlocked videos neither derives
// keys nor decrypts and parses the same records again. All of it is memory only and goes
// with the key.
//
// Thread-safe: readers (Key, OpenMeta, IDs, Count) run in parallel, writers (Put, Forget,
// Lock) are exclusive, and nothing is called out to while the lock is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "vault/secret_bytes.h"

namespace zv::vault {

// The size of a video's data key.
inline constexpr size_t kDataKeySize = 32;

class State {
 public:
  // What a reader made of a video's opened metadata record. It is kept beside the video's key
  // and dropped with it, so a subclass holding revealed text wipes it in its destructor.
  class Opened {
   public:
    virtual ~Opened() = default;
  };
  using OpenedPtr = std::shared_ptr<const Opened>;
  // Makes an Opened of a record's plaintext; null for text that is not such a record. It must
  // not keep `plain`, which is wiped once it returns.
  using Parse = std::function<OpenedPtr(std::string_view plain)>;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { Lock(); }

  // A copy of the video's data key, or nullopt while the video is locked. The caller owns the
  // copy (it is wiped when dropped), so a later Forget or Lock never changes bytes a running
  // job is still using; such a job finishes its step with its own copy.
  std::optional<SecretBytes> Key(std::string_view id) const;
  // Opens `box`, the sealed metadata record of video `id`, and gives what `parse` makes of its
  // plaintext. The result is kept while the key stays: asked again for the same box, it is
  // given without opening or parsing anything. A locked video is a kLocked error, a box that
  // does not open "vault: wrong key", a plaintext that parse refuses a kInvalid error.
  Result<OpenedPtr> OpenMeta(std::string_view id, std::string_view box, const Parse& parse) const;
  // Stores or replaces the key of a video; a replaced key, and what was opened with it, is
  // wiped.
  void Put(std::string id, SecretBytes key);
  // Wipes and removes the key of a video, and drops what was opened with it; an unknown id is
  // ignored.
  void Forget(std::string_view id);
  // Wipes and removes every key, and drops everything opened; returns how many keys there
  // were.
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

  struct Entry {
    SecretBytes key;
    SecretBytes meta_key;  // empty for a key that is not a data key
    // The last record opened and what was made of it; written only under the exclusive lock.
    mutable std::string box;
    mutable OpenedPtr opened;

    void Wipe();
  };

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> deks_;  // guarded by mu_
  std::atomic<uint64_t> changes_{0};  // raised under mu_, read without it
};

}  // namespace zv::vault
