// The revealing text of an encrypted video, kept sealed in its row and opened in memory only
// while the video's data key is unlocked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zv::store {

struct SealedMeta {
  std::string title;
  std::string description;
  std::string original_name;
  std::optional<std::string> lqip;        // absent when the record holds no placeholder
  std::map<int64_t, std::string> chapters;  // chapter id -> title
};

}  // namespace zv::store
