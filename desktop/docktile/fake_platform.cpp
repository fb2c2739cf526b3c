/*
 * Plays both the system and the app for the tests, all in one process and without threads.
 * Preferences pass through two stores: AppWrites fills written_, SynchronizePreferences copies a
 * domain to seen_, and CopyPreference reads only seen_, so a reader that skips the synchronisation
 * gets old values. Notifications likewise wait in main_queue_ between Post and RunMainQueue, which
 * lets a test change things before delivery.
 */
#include "docktile/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zv::docktile {
namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct FakeObserver final : Observer {
  explicit FakeObserver(int id) : id(id) {}
  int id;
};

}  // namespace

std::vector<std::uint8_t> FakePng(const std::string& tag) {
  std::string bytes(std::begin(kPngSignature), std::end(kPngSignature));
  bytes += tag;
  return {bytes.begin(), bytes.end()};
}

void FakeTile::SetContentView(std::optional<ImageView> view) {
  if (view && !view->image) ADD_FAILURE() << "an image view without an image";
  content = std::move(view);
  ++content_sets;
}

std::optional<std::string> FakePlatform::BundleIdentifier(const std::string& path) {
  bundle_lookups.push_back(path);
  // A path that is not in the map and a bundle stored without an identifier give the same answer,
  // none.
  const auto it = bundles.find(path);
  return it == bundles.end() ? std::nullopt : it->second;
}

std::unique_ptr<Observer> FakePlatform::AddObserver(const std::string& name,
                                                    const std::string& object,
                                                    std::function<void()> deliver) {
  const int id = next_id_++;
  registrations_.push_back({id, name, object, std::move(deliver)});
  return std::make_unique<FakeObserver>(id);
}

void FakePlatform::RemoveObserver(std::unique_ptr<Observer> observer) {
  const auto* fake = dynamic_cast<const FakeObserver*>(observer.get());
  if (fake == nullptr) {
    ADD_FAILURE() << "not an observer of this centre";
    return;
  }
  const auto removed =
      std::erase_if(registrations_, [&](const auto& r) { return r.id == fake->id; });
  // Ids are not reused, so a registration that was already removed gives a count of 0 here and
  // fails the test.
  EXPECT_EQ(removed, 1u) << "observer removed twice";
}

void FakePlatform::SynchronizePreferences(const std::string& domain) {
  // Replaces the whole domain, so keys that the app erased disappear here too. A domain nobody
  // wrote to becomes an empty one.
  seen_[domain] = written_[domain];
}

PreferenceValue FakePlatform::CopyPreference(const std::string& key, const std::string& domain) {
  ++preference_reads;
  const Domain& values = seen_[domain];
  const auto it = values.find(key);
  return it == values.end() ? PreferenceValue{} : it->second;
}

std::shared_ptr<const Image> FakePlatform::DecodeImage(std::span<const std::uint8_t> bytes) {
  // The length is checked first because std::equal reads as many bytes as the signature has,
  // whatever the input's size.
  if (bytes.size() < std::size(kPngSignature) ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    return nullptr;
  }
  auto image = std::make_shared<FakeImage>();
  image->bytes.assign(bytes.begin(), bytes.end());
  return image;
}

void FakePlatform::AppWrites(const std::string& domain, const std::string& key,
                             PreferenceValue value) {
  if (value.kind == PreferenceValue::Kind::kAbsent) {
    written_[domain].erase(key);
  } else {
    written_[domain][key] = std::move(value);
  }
}

void FakePlatform::Post(const std::string& name, const std::string& object) {
  for (const auto& r : registrations_) {
    // Queues a copy of the callback, which therefore still runs if the registration is removed
    // before the queue is drained.
    if (r.name == name && r.object == object) main_queue_.push_back(r.deliver);
  }
}

void FakePlatform::RunMainQueue() {
  while (!main_queue_.empty()) {
    // Taken off the queue before it runs, so a callback may post again; the loop then runs that
    // delivery too.
    auto deliver = std::move(main_queue_.front());
    main_queue_.pop_front();
    deliver();
  }
}

}  // namespace zv::docktile
