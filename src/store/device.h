// Devices paired for LAN sharing. Only the hash of a device's token is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zv::store {

struct Device {
  int64_t id = 0;
  std::string name;
  int64_t created_at = 0;
  std::optional<int64_t> last_seen_at;
};

nlohmann::ordered_json ToJson(const Device& d);

}  // namespace zv::store
