/*
 * Writes a paired device as JSON with its keys in a fixed order; last_seen_at is null when unset.
 */
#include "store/device.h"

namespace zv::store {

nlohmann::ordered_json ToJson(const Device& d) {
  nlohmann::ordered_json o;
  o["id"] = d.id;
  o["name"] = d.name;
  o["created_at"] = d.created_at;
  o["last_seen_at"] = d.last_seen_at ? nlohmann::ordered_json(*d.last_seen_at) : nullptr;
  return o;
}

}  // namespace zv::store
