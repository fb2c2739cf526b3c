// Playlists: the list shape with counts and a cover, and the whole playlist with its items.
// Items whose video is in the trash are neither listed nor counted, but stay stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/video.h"

namespace zv::store {

struct PlaylistLite {
  std::string id;
  std::string name;
  std::string description;
  int64_t count = 0;                // items whose video is outside the trash
  double duration = 0;              // the sum of those videos' durations
  std::optional<VideoLite> cover;   // the first such item by position
  int64_t updated_at = 0;
  bool pinned = false;
};

struct PlaylistItem {
  int64_t item_id = 0;
  VideoLite video;
};

struct Playlist {
  PlaylistLite lite;
  std::vector<PlaylistItem> items;
};

nlohmann::ordered_json ToJson(const PlaylistLite& p);
// The keys of PlaylistLite, then "items".
nlohmann::ordered_json ToJson(const Playlist& p);

}  // namespace zv::store
