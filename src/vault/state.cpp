#include "vault/state.h"

#include <mutex>

#include "vault/crypto.h"
#include "vault/keys.h"

namespace zv::vault {

void State::Entry::Wipe() {
  key.Wipe();
  meta_key.Wipe();
}

std::optional<SecretBytes> State::Key(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = deks_.find(id);
  if (it == deks_.end()) return std::nullopt;
  return it->second.key.Copy();
}

Result<State::OpenedPtr> State::OpenMeta(std::string_view id, std::string_view box,
                                         const Parse& parse) const {
  SecretBytes meta_key;
  uint64_t seen = 0;
  {
    std::shared_lock lock(mu_);
    auto it = deks_.find(id);
    if (it == deks_.end()) return Fail(Error::Locked("vault: the video is locked"));
    // The same bytes opened under the same key give the same plaintext: no need to check
    // them again.
    if (it->second.opened && it->second.box == box) return it->second.opened;
    meta_key = it->second.meta_key.Copy();
    seen = changes_.load(std::memory_order_acquire);
  }
  if (meta_key.empty()) return Fail(WrongKey());
  OpenedPtr opened;
  {
    SecretBytes plain = ZV_TRY(OpenMetaWith(meta_key, box));
    opened = parse(AsText(plain.bytes()));
  }
  if (!opened) return Fail(Error::Invalid("vault: sealed record is not readable"));
  OpenedPtr replaced;  // dropped after the lock is released
  {
    std::unique_lock lock(mu_);
    // Kept only when no key changed meanwhile, so never beside another key than its own.
    auto it = deks_.find(id);
    if (it != deks_.end() && changes_.load(std::memory_order_acquire) == seen) {
      it->second.box.assign(box);
      replaced = std::exchange(it->second.opened, opened);
    }
  }
  return opened;
}

void State::Put(std::string id, SecretBytes key) {
  Entry entry;
  // Only a data key seals metadata; deriving needs no lock.
  if (key.size() == kDataKeySize) entry.meta_key = MetaKey(key);
  entry.key = std::move(key);
  // The replaced entry is wiped by its destructor once the lock is released; no other thread
  // can reach it after the assignment.
  Entry old;
  std::unique_lock lock(mu_);
  auto [it, inserted] = deks_.try_emplace(std::move(id));
  old = std::move(it->second);
  it->second = std::move(entry);
  changes_.fetch_add(1, std::memory_order_release);
}

void State::Forget(std::string_view id) {
  OpenedPtr opened;
  std::unique_lock lock(mu_);
  auto it = deks_.find(id);
  if (it == deks_.end()) return;
  it->second.Wipe();
  opened = std::move(it->second.opened);
  deks_.erase(it);
  changes_.fetch_add(1, std::memory_order_release);
  lock.unlock();
}

size_t State::Lock() {
  std::vector<OpenedPtr> opened;
  std::unique_lock lock(mu_);
  size_t n = deks_.size();
  opened.reserve(n);
  for (auto& [id, entry] : deks_) {
    entry.Wipe();
    if (entry.opened) opened.push_back(std::move(entry.opened));
  }
  deks_.clear();
  changes_.fetch_add(1, std::memory_order_release);
  lock.unlock();
  return n;
}

std::vector<std::string> State::IDs() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(deks_.size());
  for (const auto& [id, entry] : deks_) ids.push_back(id);
  return ids;
}

size_t State::Count() const {
  std::shared_lock lock(mu_);
  return deks_.size();
}

}  // namespace zv::vault
