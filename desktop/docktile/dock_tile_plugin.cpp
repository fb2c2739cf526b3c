/*
 * Keeps a Dock tile in step with an icon kept in the app's preferences. SetDockTile swaps the tile
 * and the registration, derives the app's identifier from the plug-in's own path, registers for
 * the change notification and draws once; each delivery then runs Draw again. The notification
 * carries no icon, so Draw reads the preference afresh every time it has a tile and an identifier.
 */
#include "docktile/dock_tile_plugin.h"

#include <string_view>
#include <utility>

namespace zv::docktile {
namespace {

constexpr const char* kIconKey = "appIcon";
// <app>.app/Contents/PlugIns/<plug-in bundle>
constexpr int kLevelsUpToApp = 3;

// The path without its last component; the root stays the root.
std::string ParentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

DockTilePlugIn::DockTilePlugIn(Platform& platform)
    : platform_(platform), self_(std::make_shared<DockTilePlugIn*>(this)) {}

DockTilePlugIn::~DockTilePlugIn() {
  if (observer_) platform_.RemoveObserver(std::move(observer_));
}

const std::string& DockTilePlugIn::ChangedNotificationName() {
  static const std::string name = std::string(ZV_DESKTOP_APP_ID) + ".appIconChanged";
  return name;
}

void DockTilePlugIn::SetDockTile(std::shared_ptr<Tile> tile) {
  tile_ = std::move(tile);
  // Runs before the early returns, so that no registration is left when the tile is gone or the
  // app is unknown. The move leaves observer_ null, which keeps the destructor from removing it a
  // second time.
  if (observer_) platform_.RemoveObserver(std::move(observer_));
  if (!tile_) return;
  const auto& app_id = AppID();
  if (!app_id) return;
  observer_ = platform_.AddObserver(ChangedNotificationName(), *app_id,
                                    [self = std::weak_ptr<DockTilePlugIn*>(self_)] {
                                      if (const auto plugin = self.lock()) (*plugin)->Draw();
                                    });
  // Drawing after registering means that a change posted during this first draw still leads to a
  // delivery.
  Draw();
}

const std::optional<std::string>& DockTilePlugIn::AppID() {
  if (!app_id_looked_up_) {
    app_id_looked_up_ = true;
    std::string path = platform_.PlugInBundlePath();
    for (int i = 0; i < kLevelsUpToApp; ++i) path = ParentPath(path);
    app_id_ = platform_.BundleIdentifier(path);
  }
  return app_id_;
}

void DockTilePlugIn::Draw() {
  if (!tile_ || !AppID()) return;
  const std::string& domain = *app_id_;
  // The app writes the icon from its own process; without this we could read a stale copy.
  platform_.SynchronizePreferences(domain);
  const PreferenceValue icon = platform_.CopyPreference(kIconKey, domain);
  std::shared_ptr<const Image> image;
  // A value of another kind and bytes that do not decode both leave `image` null, and so end like
  // an absent value.
  if (icon.kind == PreferenceValue::Kind::kData) image = platform_.DecodeImage(icon.data);
  if (image) {
    tile_->SetContentView(ImageView{.frame = {.x = 0, .y = 0, .size = tile_->GetSize()},
                                    .image = std::move(image),
                                    .scaling = ImageScaling::kProportionallyUpOrDown});
  } else {
    tile_->SetContentView(std::nullopt);
  }
  tile_->Display();
}

}  // namespace zv::docktile
