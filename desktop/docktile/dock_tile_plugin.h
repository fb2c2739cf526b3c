// The Dock tile plug-in: shows the icon that the user picked in the desktop app on the app's
// Dock tile, also while the app is not running. The icon is an image file stored under
// "appIcon" in the app's preferences domain; the app posts the distributed notification
// "<app id>.appIconChanged" with its bundle identifier as object when it stores another one.
//
// Main thread only, like every call the Dock makes and every notification delivered on the main
// queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "docktile/platform.h"

namespace zv::docktile {

class DockTilePlugIn {
 public:
  // Holds no tile and no registration yet; the app's identifier is looked up on first need.
  // `platform` must outlive the plug-in.
  explicit DockTilePlugIn(Platform& platform);
  // Ends the registration. A notification already queued for delivery finds no plug-in and does
  // nothing.
  ~DockTilePlugIn();
  DockTilePlugIn(const DockTilePlugIn&) = delete;
  DockTilePlugIn& operator=(const DockTilePlugIn&) = delete;

  // The Dock hands over the tile when it needs one and none when the tile goes away. Every call
  // drops the previous tile and registration; with a tile inside a known app it registers for
  // the app's notification again and draws the tile at once.
  void SetDockTile(std::shared_ptr<Tile> tile);

  // "<app id>.appIconChanged", with the app identifier chosen when the plug-in is built.
  static const std::string& ChangedNotificationName();

 private:
  // The bundle identifier of the app that contains the plug-in, or none. Looked up once, and the
  // answer is kept also when it is none.
  const std::optional<std::string>& AppID();
  // Shows the stored icon, or the app's ordinary icon when there is none, and redisplays.
  void Draw();

  Platform& platform_;
  std::shared_ptr<Tile> tile_;
  std::unique_ptr<Observer> observer_;
  bool app_id_looked_up_ = false;
  std::optional<std::string> app_id_;
  // Deliveries hold this only weakly, so that they do nothing once the plug-in is gone.
  std::shared_ptr<DockTilePlugIn*> self_;
};

}  // namespace zv::docktile
