// Watch reports and the heatmap. Every write is additive, so concurrent reports for one
// video add up in either order.
#include "store/store.h"
#include "store/watch.h"

namespace zv::store {

Result<void> Store::AddWatch(const std::stop_token& st, const WatchReport& r) {
  WatchDelta d = ComputeWatch(r);
  ZV_TRY(WithConn(st, [&](db::Conn& c) -> Result<void> {
    // Reports come every few seconds while a video plays; counted as commits they would
    // rebuild the similarity index each time. NoteWatch below keeps it current instead.
    db::Conn::Uncounted quiet(c);
    auto tx = ZV_TRY(db::Tx::Begin(c));
    for (auto [bucket, weight] : d.buckets) {
      ZV_TRY(c.Run(
          "INSERT INTO heat(video_id, bucket, weight) VALUES (?,?,?) ON CONFLICT(video_id, "
          "bucket) DO UPDATE SET weight = weight + excluded.weight",
          r.video_id, bucket, weight));
    }
    ZV_TRY(c.Run(
        "UPDATE videos SET watch_seconds = watch_seconds + ?, last_position = ?, "
        "last_watched_at = ?, play_count = play_count + ?, watch_later_at = CASE WHEN ? THEN "
        "NULL ELSE watch_later_at END WHERE id = ?",
        d.seconds, r.position, Now(), r.play ? 1 : 0, d.finished, r.video_id));
    return tx.Commit();
  }));
  NoteWatch(r.video_id);
  return {};
}

Result<std::vector<double>> Store::Heat(const std::stop_token& st, std::string_view id) {
  return WithConn(st, [&](db::Conn& c) { return ReadHeat(c, id); });
}

Result<void> Store::DeleteHeat(const std::stop_token& st, std::string_view id) {
  return WithConn(st, [&](db::Conn& c) { return c.Run("DELETE FROM heat WHERE video_id = ?", id); });
}

}  // namespace zv::store
