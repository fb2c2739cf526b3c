// The principal class of the zvDockTile bundle. The Dock creates it and hands it the app's tile;
// all it does is bind the portable plug-in to AppKit, Foundation and CoreFoundation.
#import <AppKit/AppKit.h>
#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <optional>
#include <string>

#include "docktile/dock_tile_plugin.h"

#if !__has_feature(objc_arc)
#error "ZVDockTilePlugIn.mm is built with automatic reference counting (-fobjc-arc)"
#endif

static_assert(static_cast<NSImageScaling>(zv::docktile::ImageScaling::kProportionallyUpOrDown) ==
              NSImageScaleProportionallyUpOrDown);

namespace zv::docktile::mac {

// Nil when `s` is not UTF-8, which bundle identifiers and our keys always are.
NSString* ToNSString(const std::string& s) {
  return [[NSString alloc] initWithBytes:s.data() length:s.size() encoding:NSUTF8StringEncoding];
}

std::string ToString(NSString* s) {
  const char* utf8 = s.UTF8String;
  return utf8 != nullptr ? utf8 : "";
}

class MacImage final : public Image {
 public:
  explicit MacImage(NSImage* image) : image_(image) {}
  NSImage* image() const { return image_; }

 private:
  NSImage* image_;
};

class MacTile final : public Tile {
 public:
  explicit MacTile(NSDockTile* tile) : tile_(tile) {}

  Size GetSize() const override {
    const NSSize size = [tile_ size];
    return {size.width, size.height};
  }

  void SetContentView(std::optional<ImageView> view) override {
    if (!view) {
      [tile_ setContentView:nil];
      return;
    }
    const Rect& f = view->frame;
    NSImageView* image_view =
        [[NSImageView alloc] initWithFrame:NSMakeRect(f.x, f.y, f.size.width, f.size.height)];
    // Every Image reaching a tile was made by MacPlatform::DecodeImage.
    [image_view setImage:static_cast<const MacImage&>(*view->image).image()];
    [image_view setImageScaling:static_cast<NSImageScaling>(view->scaling)];
    [tile_ setContentView:image_view];
  }

  void Display() override { [tile_ display]; }

 private:
  NSDockTile* tile_;
};

class MacObserver final : public Observer {
 public:
  explicit MacObserver(id<NSObject> token) : token_(token) {}
  id<NSObject> token() const { return token_; }

 private:
  id<NSObject> token_;
};

class MacPlatform final : public Platform {
 public:
  explicit MacPlatform(Class plugin_class) : plugin_class_(plugin_class) {}

  std::string PlugInBundlePath() override {
    return ToString([[NSBundle bundleForClass:plugin_class_] bundleURL].path);
  }

  std::optional<std::string> BundleIdentifier(const std::string& path) override {
    NSString* ns_path = ToNSString(path);
    if (ns_path == nil) return std::nullopt;
    NSBundle* bundle = [[NSBundle alloc] initWithURL:[NSURL fileURLWithPath:ns_path
                                                                isDirectory:YES]];
    NSString* identifier = [bundle bundleIdentifier];
    if (identifier == nil) return std::nullopt;
    return ToString(identifier);
  }

  std::unique_ptr<Observer> AddObserver(const std::string& name, const std::string& object,
                                        std::function<void()> deliver) override {
    id<NSObject> token = [[NSDistributedNotificationCenter defaultCenter]
        addObserverForName:ToNSString(name)
                    object:ToNSString(object)
                     queue:[NSOperationQueue mainQueue]
                usingBlock:^(NSNotification* note) {
                  (void)note;
                  deliver();
                }];
    return std::make_unique<MacObserver>(token);
  }

  void RemoveObserver(std::unique_ptr<Observer> observer) override {
    [[NSDistributedNotificationCenter defaultCenter]
        removeObserver:static_cast<MacObserver&>(*observer).token()];
  }

  void SynchronizePreferences(const std::string& domain) override {
    // Held to the end of the scope: CoreFoundation uses it after ARC's last sight of it.
    __attribute__((objc_precise_lifetime)) NSString* app = ToNSString(domain);
    if (app == nil) return;
    CFPreferencesAppSynchronize((__bridge CFStringRef)app);
  }

  PreferenceValue CopyPreference(const std::string& key, const std::string& domain) override {
    __attribute__((objc_precise_lifetime)) NSString* ns_key = ToNSString(key);
    __attribute__((objc_precise_lifetime)) NSString* app = ToNSString(domain);
    PreferenceValue result;
    if (ns_key == nil || app == nil) return result;
    CFPropertyListRef value =
        CFPreferencesCopyAppValue((__bridge CFStringRef)ns_key, (__bridge CFStringRef)app);
    if (value == nullptr) return result;
    if (CFGetTypeID(value) == CFDataGetTypeID()) {
      const auto data = static_cast<CFDataRef>(value);
      const UInt8* bytes = CFDataGetBytePtr(data);
      result.kind = PreferenceValue::Kind::kData;
      result.data.assign(bytes, bytes + CFDataGetLength(data));
    } else {
      result.kind = PreferenceValue::Kind::kOther;
    }
    CFRelease(value);
    return result;
  }

  std::shared_ptr<const Image> DecodeImage(std::span<const std::uint8_t> bytes) override {
    NSData* data = [NSData dataWithBytes:bytes.data() length:bytes.size()];
    NSImage* image = [[NSImage alloc] initWithData:data];
    if (image == nil) return nullptr;
    return std::make_shared<MacImage>(image);
  }

 private:
  Class plugin_class_;
};

}  // namespace zv::docktile::mac

@interface ZVDockTilePlugIn : NSObject <NSDockTilePlugIn>
@end

@implementation ZVDockTilePlugIn {
  std::unique_ptr<zv::docktile::mac::MacPlatform> _platform;
  std::unique_ptr<zv::docktile::DockTilePlugIn> _plugIn;
}

- (instancetype)init {
  self = [super init];
  if (self != nil) {
    _platform = std::make_unique<zv::docktile::mac::MacPlatform>([ZVDockTilePlugIn class]);
    _plugIn = std::make_unique<zv::docktile::DockTilePlugIn>(*_platform);
  }
  return self;
}

- (void)setDockTile:(NSDockTile*)dockTile {
  _plugIn->SetDockTile(dockTile != nil ? std::make_shared<zv::docktile::mac::MacTile>(dockTile)
                                       : nullptr);
}

- (void)dealloc {
  // The plug-in uses the platform until its destructor has ended its registration.
  _plugIn.reset();
}

@end
