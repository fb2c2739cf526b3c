// Fakes of the platform for the tests: a file system of bundles, a distributed notification
// centre with a main queue that the test drains, preferences that another process (the test,
// playing the app) writes and that are seen only after a synchronisation, and an image decoder
// that takes PNG bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docktile/platform.h"

namespace zv::docktile {

std::vector<std::uint8_t> FakePng(const std::string& tag);

// What DecodeImage makes of an image file: its bytes.
struct FakeImage final : Image {
  std::vector<std::uint8_t> bytes;
};

class FakeTile final : public Tile {
 public:
  explicit FakeTile(Size size) : size_(size) {}
  Size GetSize() const override { return size_; }
  void SetContentView(std::optional<ImageView> view) override;
  void Display() override { ++displays; }

  std::optional<ImageView> content;
  int content_sets = 0;
  int displays = 0;

 private:
  Size size_;
};

class FakePlatform final : public Platform {
 public:
  struct Registration {
    int id;
    std::string name;
    std::string object;
    std::function<void()> deliver;
  };

  std::string PlugInBundlePath() override { return plugin_path; }
  std::optional<std::string> BundleIdentifier(const std::string& path) override;
  std::unique_ptr<Observer> AddObserver(const std::string& name, const std::string& object,
                                        std::function<void()> deliver) override;
  void RemoveObserver(std::unique_ptr<Observer> observer) override;
  void SynchronizePreferences(const std::string& domain) override;
  PreferenceValue CopyPreference(const std::string& key, const std::string& domain) override;
  std::shared_ptr<const Image> DecodeImage(std::span<const std::uint8_t> bytes) override;

  // The app's side: stores a value (or removes it, with an absent one) in its domain.
  void AppWrites(const std::string& domain, const std::string& key, PreferenceValue value);
  // Another process posts a distributed notification: every matching registration's delivery
  // is queued on the main queue.
  void Post(const std::string& name, const std::string& object);
  // Runs the queued deliveries.
  void RunMainQueue();

  const std::list<Registration>& registrations() const { return registrations_; }

  std::string plugin_path;
  std::map<std::string, std::optional<std::string>> bundles;  // path -> identifier
  std::vector<std::string> bundle_lookups;
  int preference_reads = 0;

 private:
  using Domain = std::map<std::string, PreferenceValue>;
  std::map<std::string, Domain> written_;  // what the app stored
  std::map<std::string, Domain> seen_;     // what this process read at its last synchronisation
  std::list<Registration> registrations_;
  int next_id_ = 1;
  std::deque<std::function<void()>> main_queue_;
};

}  // namespace zv::docktile
