/*
 * Plans how a trim moves a video's chapters, and reads chapter rows and writes them as JSON. The
 * plan works on plain (id, start) pairs and changes nothing in the database; applying it is left
 * to the caller. It needs the pairs in order of start, the order in which SelectChapters returns
 * its rows.
 */
#include "store/chapter.h"

#include <optional>

namespace zv::store {
namespace {

// A chapter starting this close to the new beginning starts at it.
constexpr double kSnap = 0.05;

}  // namespace

ChapterShift PlanChapterShift(const std::vector<std::pair<int64_t, double>>& chapters, double s,
                              double e) {
  ChapterShift plan;
  std::optional<int64_t> carried;  // the last chapter that began before the new start
  bool starts_at_zero = false;
  for (auto [id, start] : chapters) {
    if (start < s) {
      // A later chapter also began before `s`, so the one carried until now had ended by then.
      if (carried) plan.deleted.push_back(*carried);
      carried = id;
    } else if (e > 0 && start >= e) {
      plan.deleted.push_back(id);
    } else {
      double moved = start - s;
      if (moved < kSnap) {
        moved = 0;
        starts_at_zero = true;
      }
      plan.moved.emplace_back(id, moved);
    }
  }
  // Settled after the loop, when it is known whether a kept chapter snapped to 0. The carried
  // chapter is therefore last in `moved`, although its new start is the smallest.
  if (carried) {
    if (starts_at_zero) {
      plan.deleted.push_back(*carried);
    } else {
      plan.moved.emplace_back(*carried, 0.0);
    }
  }
  return plan;
}

Result<std::vector<Chapter>> SelectChapters(db::Conn& c, std::string_view video_id) {
  auto stmt = ZV_TRY(c.Prepare(
      "SELECT id, video_id, start, title, thumb_v FROM chapters WHERE video_id = ? ORDER BY "
      "start, id"));
  stmt.BindAll(video_id);
  std::vector<Chapter> out;
  while (ZV_TRY(stmt.Step())) {
    out.push_back({stmt.Int(0), stmt.Text(1), stmt.Double(2), stmt.Text(3), stmt.Int(4)});
  }
  return out;
}

nlohmann::ordered_json ToJson(const Chapter& ch) {
  nlohmann::ordered_json o;
  o["id"] = ch.id;
  o["video_id"] = ch.video_id;
  o["start"] = ch.start;
  o["title"] = ch.title;
  o["thumb_v"] = ch.thumb_v;
  return o;
}

}  // namespace zv::store
