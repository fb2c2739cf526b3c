// Edits and reverts change a video's timeline: its columns, chapters and heatmap change
// together, so that a job run again after a crash finds either all of it or none.
#include "store/store.h"

namespace zv::store {

Result<void> Store::ChangeTimeline(const std::stop_token& st, std::string_view id,
                                   const TimelineChange& change) {
  return WithTx(st, [&](db::Conn& c) -> Result<void> {
    std::vector<Change> followed;
    if (change.follow) followed = change.follow(ZV_TRY(ReadVideo(c, id)));
    ZV_TRY(UpdateVideoOn(c, id, change.changes));
    ZV_TRY(UpdateVideoOn(c, id, followed));
    if (change.kept) {
      auto chapters = ZV_TRY(SelectChapters(c, id));
      std::vector<std::pair<int64_t, double>> starts;
      for (const Chapter& ch : chapters) starts.emplace_back(ch.id, ch.start);
      ChapterShift plan = PlanChapterShift(starts, change.kept->first, change.kept->second);
      for (int64_t cid : plan.deleted) ZV_TRY(c.Run("DELETE FROM chapters WHERE id = ?", cid));
      for (auto [cid, start] : plan.moved) {
        if (start == 0) {
          ZV_TRY(c.Run("UPDATE chapters SET start = 0 WHERE id = ?", cid));
        } else {
          ZV_TRY(c.Run("UPDATE chapters SET start = ? WHERE id = ?", start, cid));
        }
      }
    }
    if (change.moved_by > 0) {
      ZV_TRY(c.Run("UPDATE chapters SET start = max(0, start + ?) WHERE video_id = ?",
                   change.moved_by, id));
    }
    if (change.job_params) {
      const auto& [job, params] = *change.job_params;
      ZV_TRY(c.Run("UPDATE jobs SET params = ? WHERE id = ?",
                   params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), job));
    }
    return c.Run("DELETE FROM heat WHERE video_id = ?", id);
  });
}

}  // namespace zv::store
