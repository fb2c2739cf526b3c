// Chapters of a video, and how they move when the video's timeline is trimmed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "db/conn.h"

namespace zv::store {

struct Chapter {
  int64_t id = 0;
  std::string video_id;
  double start = 0;  // seconds
  std::string title;  // "" while the video is encrypted: the real title is sealed
  int64_t thumb_v = 0;
};

// What a trim does to the chapters: rows to delete and new starts of the others.
struct ChapterShift {
  std::vector<int64_t> deleted;
  std::vector<std::pair<int64_t, double>> moved;  // (id, new start), by old start
};

// Keeping the stretch from `s` to `e` of the old timeline (e = 0: no end trim) of chapters
// given as (id, start) in order of start: chapters beyond the end go; the chapter playing at
// `s` becomes the first one at 0 unless another already begins there; the rest move back by
// `s`, a start within 0.05 s of the new beginning snapping to 0.
ChapterShift PlanChapterShift(const std::vector<std::pair<int64_t, double>>& chapters, double s,
                              double e);

// The chapters of a video by start, then id.
Result<std::vector<Chapter>> SelectChapters(db::Conn& c, std::string_view video_id);

nlohmann::ordered_json ToJson(const Chapter& ch);

}  // namespace zv::store
