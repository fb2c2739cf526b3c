#include "vault/state.h"

#include <mutex>

namespace zv::vault {

std::optional<SecretBytes> State::Key(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = deks_.find(id);
  if (it == deks_.end()) return std::nullopt;
  return it->second.Copy();
}

void State::Put(std::string id, SecretBytes key) {
  // The replaced key is wiped by its destructor once the lock is released; no other thread
  // can reach it after the assignment.
  SecretBytes old;
  std::unique_lock lock(mu_);
  auto [it, inserted] = deks_.try_emplace(std::move(id));
  old = std::move(it->second);
  it->second = std::move(key);
  changes_.fetch_add(1, std::memory_order_release);
}

void State::Forget(std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = deks_.find(id);
  if (it == deks_.end()) return;
  it->second.Wipe();
  deks_.erase(it);
  changes_.fetch_add(1, std::memory_order_release);
}

size_t State::Lock() {
  std::unique_lock lock(mu_);
  size_t n = deks_.size();
  for (auto& [id, key] : deks_) key.Wipe();
  deks_.clear();
  changes_.fetch_add(1, std::memory_order_release);
  return n;
}

std::vector<std::string> State::IDs() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(deks_.size());
  for (const auto& [id, key] : deks_) ids.push_back(id);
  return ids;
}

size_t State::Count() const {
  std::shared_lock lock(mu_);
  return deks_.size();
}

}  // namespace zv::vault
