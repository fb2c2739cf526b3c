/*
 * Writes playlists as JSON. The whole playlist starts from the list shape and appends its items,
 * so a key added to the list shape shows up in both.
 */
#include "store/playlist.h"

namespace zv::store {

nlohmann::ordered_json ToJson(const PlaylistLite& p) {
  nlohmann::ordered_json o;
  o["id"] = p.id;
  o["name"] = p.name;
  o["description"] = p.description;
  o["count"] = p.count;
  o["duration"] = p.duration;
  o["cover"] = p.cover ? ToJson(*p.cover) : nlohmann::ordered_json(nullptr);
  o["updated_at"] = p.updated_at;
  o["pinned"] = p.pinned;
  return o;
}

nlohmann::ordered_json ToJson(const Playlist& p) {
  nlohmann::ordered_json o = ToJson(p.lite);
  // Set before the loop so that a playlist without items has an empty array, not a missing key.
  o["items"] = nlohmann::ordered_json::array();
  for (const PlaylistItem& item : p.items) {
    nlohmann::ordered_json i;
    i["item_id"] = item.item_id;
    i["video"] = ToJson(item.video);
    o["items"].push_back(std::move(i));
  }
  return o;
}

}  // namespace zv::store
