/*
 * Drives the plug-in through FakePlatform and FakeTile, whose counters show which calls were made
 * as well as what ended up on the tile. The test plays the app: AppWrites stores an icon, Post
 * queues a delivery for each matching registration, and RunMainQueue runs what is queued. A redraw
 * shows a new icon only if it was written before the queue runs. Tests that vary the stored value,
 * the bundles or the plug-in path build a fresh platform for each case, so that counters and
 * registrations start from nothing.
 */
#include "docktile/dock_tile_plugin.h"

#include <gtest/gtest.h>

#include "docktile/fake_platform.h"

namespace zv::docktile {
namespace {

constexpr const char* kAppID = "org.example.zv";
constexpr const char* kAppPath = "/Applications/zv.app";
constexpr const char* kPlugInPath =
    "/Applications/zv.app/Contents/PlugIns/zvDockTile.docktileplugin";
constexpr Size kTileSize{128, 128};

PreferenceValue Data(std::vector<std::uint8_t> bytes) {
  return {.kind = PreferenceValue::Kind::kData, .data = std::move(bytes)};
}

// The bytes of the image the tile shows, or none when it has no content view.
std::optional<std::vector<std::uint8_t>> Shown(const FakeTile& tile) {
  if (!tile.content) return std::nullopt;
  // The cast to a reference throws std::bad_cast if the image did not come from the fake decoder,
  // which fails the test instead of comparing wrong bytes.
  return dynamic_cast<const FakeImage&>(*tile.content->image).bytes;
}

class DockTilePlugInTest : public ::testing::Test {
 protected:
  DockTilePlugInTest() {
    platform_.plugin_path = kPlugInPath;
    platform_.bundles[kAppPath] = kAppID;
  }

  FakePlatform platform_;
  // The fixture keeps its own reference, so a use count of 1 later shows that the plug-in has let
  // go of the tile.
  std::shared_ptr<FakeTile> tile_ = std::make_shared<FakeTile>(kTileSize);
};

TEST_F(DockTilePlugInTest, DrawsTheStoredIconToFillTheTile) {
  platform_.AppWrites(kAppID, "appIcon", Data(FakePng("teal")));
  DockTilePlugIn plugin(platform_);
  plugin.SetDockTile(tile_);

  ASSERT_TRUE(tile_->content);
  EXPECT_EQ(Shown(*tile_), FakePng("teal"));
  const Rect& frame = tile_->content->frame;
  EXPECT_EQ(frame.x, 0);
  EXPECT_EQ(frame.y, 0);
  EXPECT_EQ(frame.size.width, kTileSize.width);
  EXPECT_EQ(frame.size.height, kTileSize.height);
  EXPECT_EQ(static_cast<int>(tile_->content->scaling), 3);  // AppKit's proportionally up or down
  EXPECT_EQ(tile_->displays, 1);

  ASSERT_EQ(platform_.registrations().size(), 1u);
  EXPECT_EQ(platform_.registrations().front().name, ZV_DESKTOP_APP_ID ".appIconChanged");
  EXPECT_EQ(platform_.registrations().front().name, DockTilePlugIn::ChangedNotificationName());
  EXPECT_EQ(platform_.registrations().front().object, kAppID);
}

TEST_F(DockTilePlugInTest, WithoutAnImageClearsTheContentViewAndRedisplays) {
  struct Case {
    const char* name;
    std::optional<PreferenceValue> icon;
  };
  // Each case reaches the null image by another way: no entry, a kind other than data, no bytes to
  // decode, and bytes without the PNG signature.
  const Case cases[] = {
      {"no value", std::nullopt},
      {"not a data value", PreferenceValue{.kind = PreferenceValue::Kind::kOther}},
      {"empty data", Data({})},
      {"bytes that are no image", Data({'G', 'I', 'F', '8', '9', 'a', 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.plugin_path = kPlugInPath;
    platform.bundles[kAppPath] = kAppID;
    if (c.icon) platform.AppWrites(kAppID, "appIcon", *c.icon);
    auto tile = std::make_shared<FakeTile>(kTileSize);
    tile->content = ImageView{.image = std::make_shared<FakeImage>()};  // left by an earlier draw

    DockTilePlugIn plugin(platform);
    plugin.SetDockTile(tile);

    EXPECT_FALSE(tile->content);
    // Exactly one set, to none: the leftover view is removed by the draw itself and not by a
    // separate clearing step before it.
    EXPECT_EQ(tile->content_sets, 1);
    EXPECT_EQ(tile->displays, 1);
    // The registration must exist even without an icon, or a first icon picked later would go
    // unnoticed.
    EXPECT_EQ(platform.registrations().size(), 1u);
  }
}

TEST_F(DockTilePlugInTest, RedrawsWhenTheAppPostsItsNotification) {
  platform_.AppWrites(kAppID, "appIcon", Data(FakePng("teal")));
  DockTilePlugIn plugin(platform_);
  plugin.SetDockTile(tile_);

  // Writing alone changes nothing on the tile. The post queues the delivery, and running the queue
  // leads to the second display; the first came from SetDockTile.
  platform_.AppWrites(kAppID, "appIcon", Data(FakePng("rose")));
  platform_.Post(DockTilePlugIn::ChangedNotificationName(), kAppID);
  platform_.RunMainQueue();
  EXPECT_EQ(Shown(*tile_), FakePng("rose"));
  EXPECT_EQ(tile_->displays, 2);

  // Back to the default icon.
  platform_.AppWrites(kAppID, "appIcon", {});
  platform_.Post(DockTilePlugIn::ChangedNotificationName(), kAppID);
  platform_.RunMainQueue();
  EXPECT_FALSE(tile_->content);
  EXPECT_EQ(tile_->displays, 3);
}

TEST_F(DockTilePlugInTest, IgnoresOtherNotifications) {
  platform_.AppWrites(kAppID, "appIcon", Data(FakePng("teal")));
  DockTilePlugIn plugin(platform_);
  plugin.SetDockTile(tile_);
  // With a different icon already stored, a redraw caused by mistake would show up as rose and not
  // pass for the old picture.
  platform_.AppWrites(kAppID, "appIcon", Data(FakePng("rose")));

  // Name and object must both match the registration, so each post gets just one of them wrong.
  const std::pair<std::string, std::string> posts[] = {
      {DockTilePlugIn::ChangedNotificationName(), "org.example.other"},  // another object
      {DockTilePlugIn::ChangedNotificationName(), ""},
      {"org.example.other.appIconChanged", kAppID},  // another name
  };
  for (const auto& [name, object] : posts) platform_.Post(name, object);
  platform_.RunMainQueue();

  EXPECT_EQ(Shown(*tile_), FakePng("teal"));
  EXPECT_EQ(tile_->displays, 1);
  // The one read belongs to the draw in SetDockTile, so none of the posts reached Draw.
  EXPECT_EQ(platform_.preference_reads, 1);
}

TEST_F(DockTilePlugInTest, AnotherTileReplacesTheRegistration) {
  DockTilePlugIn plugin(platform_);
  auto first = std::make_shared<FakeTile>(kTileSize);
  // A weak reference watches the first tile without keeping it alive. As `first` is moved into the
  // call, the plug-in is then its sole owner.
  const std::weak_ptr<FakeTile> first_held = first;
  plugin.SetDockTile(std::move(first));
  plugin.SetDockTile(tile_);
  plugin.SetDockTile(tile_);

  EXPECT_EQ(platform_.registrations().size(), 1u);
  EXPECT_TRUE(first_held.expired());
  // Two displays for the two calls with tile_; the first tile counted its own. Handing over the
  // same tile again still draws it.
  EXPECT_EQ(tile_->displays, 2);

  platform_.Post(DockTilePlugIn::ChangedNotificationName(), kAppID);
  platform_.RunMainQueue();
  EXPECT_EQ(tile_->displays, 3);  // one delivery, one redraw
}

TEST_F(DockTilePlugInTest, NoTileEndsTheRegistration) {
  DockTilePlugIn plugin(platform_);
  plugin.SetDockTile(tile_);
  plugin.SetDockTile(nullptr);
  EXPECT_TRUE(platform_.registrations().empty());
  // Only the fixture's reference is left, so the plug-in dropped the tile along with the
  // registration.
  EXPECT_EQ(tile_.use_count(), 1);

  platform_.Post(DockTilePlugIn::ChangedNotificationName(), kAppID);
  platform_.RunMainQueue();
  // The one display is from the first SetDockTile; the post found no registration and queued
  // nothing.
  EXPECT_EQ(tile_->displays, 1);
}

TEST_F(DockTilePlugInTest, OutsideAnAppRegistersAndDrawsNothing) {
  struct Case {
    const char* name;
    const char* plugin_path;
    std::map<std::string, std::optional<std::string>> bundles;
    const char* looked_up;
  };
  // In the first case three steps up lead from the plug-in to ".../x/y", ".../x" and
  // "/Users/me/Downloads", so the identifier that sits one level up is not used. In the last, "/a"
  // is followed by "/" twice, because the root is its own parent.
  const Case cases[] = {
      {"plain folder three levels up",
       "/Users/me/Downloads/x/y/zvDockTile.docktileplugin",
       {{"/Users/me/Downloads/x/y", "org.example.y"}},
       "/Users/me/Downloads"},
      {"bundle without identifier", kPlugInPath, {{kAppPath, std::nullopt}}, kAppPath},
      {"near the root", "/a/zvDockTile.docktileplugin", {}, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.plugin_path = c.plugin_path;
    platform.bundles = c.bundles;
    // An icon is stored, so the zero counts below come from the missing identifier and not from a
    // missing picture.
    platform.AppWrites(kAppID, "appIcon", Data(FakePng("teal")));
    auto tile = std::make_shared<FakeTile>(kTileSize);

    DockTilePlugIn plugin(platform);
    plugin.SetDockTile(tile);
    // The second call would repeat the bundle lookup if the empty answer were not cached.
    plugin.SetDockTile(tile);

    EXPECT_TRUE(platform.registrations().empty());
    EXPECT_EQ(tile->content_sets, 0);
    EXPECT_EQ(tile->displays, 0);
    EXPECT_EQ(platform.preference_reads, 0);
    // Looked up once; the missing answer is kept.
    EXPECT_EQ(platform.bundle_lookups, std::vector<std::string>{c.looked_up});
  }
}

TEST_F(DockTilePlugInTest, FindsTheAppThreeLevelsAboveThePlugIn) {
  // No bundle is set up for these cases, so nothing is drawn and only the path asked for counts.
  // The trailing slash in the second case must not use up one of the three levels.
  const std::pair<const char*, const char*> cases[] = {
      {kPlugInPath, kAppPath},
      {"/Applications/zv.app/Contents/PlugIns/zvDockTile.docktileplugin/", kAppPath},
      {"/Volumes/My Disk/zv.app/Contents/PlugIns/zvDockTile.docktileplugin",
       "/Volumes/My Disk/zv.app"},
      {"/", "/"},
  };
  for (const auto& [plugin_path, app_path] : cases) {
    SCOPED_TRACE(plugin_path);
    FakePlatform platform;
    platform.plugin_path = plugin_path;
    DockTilePlugIn plugin(platform);
    plugin.SetDockTile(tile_);
    EXPECT_EQ(platform.bundle_lookups, std::vector<std::string>{app_path});
  }
}

TEST_F(DockTilePlugInTest, NotificationAfterThePlugInIsGoneDoesNothing) {
  platform_.AppWrites(kAppID, "appIcon", Data(FakePng("teal")));
  auto plugin = std::make_unique<DockTilePlugIn>(platform_);
  plugin->SetDockTile(tile_);
  // Queued on the main queue while the plug-in still exists, delivered after it is gone.
  platform_.Post(DockTilePlugIn::ChangedNotificationName(), kAppID);
  // Removing the registration does not take back the delivery that is already queued. What stops
  // it is the weak pointer, which can no longer be locked once the plug-in's members are
  // destroyed.
  plugin.reset();
  EXPECT_TRUE(platform_.registrations().empty());
  EXPECT_EQ(tile_.use_count(), 1);

  platform_.RunMainQueue();
  EXPECT_EQ(tile_->displays, 1);
  // A count still at 1 shows that the late delivery did not get as far as reading the preference.
  EXPECT_EQ(platform_.preference_reads, 1);
}

}  // namespace
}  // namespace zv::docktile
