// One entry of a ranked listing (related videos or recommendations).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "store/video.h"

namespace zv::store {

struct Recommendation {
  std::string id;
  double score = 0;
  std::string reason;  // a short text shown beside the video; may be empty
};

// A page of a ranked listing with the reasons of the listed videos that have one.
struct RankedPage {
  std::vector<VideoLite> items;
  int64_t total = 0;
  std::unordered_map<std::string, std::string> reasons;  // video id -> reason
};

}  // namespace zv::store
