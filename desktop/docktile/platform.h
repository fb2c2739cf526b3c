// The platform services that the Dock tile plug-in uses, as one small interface. On macOS the
// adapter binds them to AppKit, Foundation and CoreFoundation; the tests bind them to fakes.
// Everything here is called on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zv::docktile {

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  Size size;
};

// A decoded image; only the platform that made it knows what is inside.
class Image {
 public:
  virtual ~Image() = default;
};

// How an image view fits its image into its frame. The values are AppKit's.
enum class ImageScaling { kProportionallyUpOrDown = 3 };

// An image view to become the tile's content view. `image` is never null.
struct ImageView {
  Rect frame;
  std::shared_ptr<const Image> image;
  ImageScaling scaling = ImageScaling::kProportionallyUpOrDown;
};

// The app's tile in the Dock.
class Tile {
 public:
  virtual ~Tile() = default;
  virtual Size GetSize() const = 0;
  // Makes a view as described by `view` the tile's content view. None removes the content view,
  // so that the Dock shows the app's ordinary icon.
  virtual void SetContentView(std::optional<ImageView> view) = 0;
  // Asks the Dock to redraw the tile.
  virtual void Display() = 0;
};

// A value read from a preferences domain, with its kind.
struct PreferenceValue {
  enum class Kind { kAbsent, kData, kOther };
  Kind kind = Kind::kAbsent;
  std::vector<std::uint8_t> data;  // the bytes of a kData value
};

// One registration with the distributed notification centre.
class Observer {
 public:
  virtual ~Observer() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The file-system path of the bundle that contains the plug-in's code.
  virtual std::string PlugInBundlePath() = 0;
  // The identifier of the bundle at `path`; none when no bundle opens there or it has none.
  virtual std::optional<std::string> BundleIdentifier(const std::string& path) = 0;

  // Registers with the default distributed notification centre for the notifications named
  // `name` whose object is `object`; each one runs `deliver` on the main queue. The registration
  // lasts until it is handed to RemoveObserver.
  virtual std::unique_ptr<Observer> AddObserver(const std::string& name, const std::string& object,
                                                std::function<void()> deliver) = 0;
  // Ends a registration that AddObserver returned.
  virtual void RemoveObserver(std::unique_ptr<Observer> observer) = 0;

  // Re-reads the preferences domain `domain`, so that what another process wrote there since the
  // last read is seen.
  virtual void SynchronizePreferences(const std::string& domain) = 0;
  virtual PreferenceValue CopyPreference(const std::string& key, const std::string& domain) = 0;

  // Decodes the bytes of an image file; null when they are no image.
  virtual std::shared_ptr<const Image> DecodeImage(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace zv::docktile
