/*
 * Converts playback reports into heat weights and turns stored weights into a relative curve.
 * ComputeWatch spreads time and seeks over equal slices of the duration, while ReadHeat fetches
 * the rows and passes them to NormalizeHeat. Nothing here writes to the database.
 */
#include "store/watch.h"

#include <algorithm>
#include <cmath>

namespace zv::store {
namespace {

// A single range longer than this is a glitch of the player, not watching.
constexpr double kMaxRange = 600;

}  // namespace

WatchDelta ComputeWatch(const WatchReport& r) {
  WatchDelta d;
  const double duration = r.duration;
  if (duration > 0 && std::isfinite(duration)) {
    const double w = duration / kHeatBuckets;
    for (auto [start, end] : r.ranges) {
      if (!std::isfinite(start) || !std::isfinite(end)) continue;
      double a = std::max(0.0, start), b = std::min(duration, end);
      if (a >= b || b - a > kMaxRange) continue;
      d.seconds += b - a;
      // Starts at the bucket holding a and adds the overlap with each: 0 to 1.5 of a 100 s video
      // gives 1 to bucket 0 and 0.5 to bucket 1.
      for (int j = static_cast<int>(a / w); j < kHeatBuckets && b > j * w; ++j) {
        double overlap = std::min(b, (j + 1) * w) - std::max(a, j * w);
        if (overlap > 0) d.buckets[j] += overlap;
      }
    }
    for (double s : r.seeks) {
      // Written as a negation so that NaN is skipped too.
      if (!(s >= 0 && s <= duration)) continue;
      // A seek to the very end computes index 100, hence the clamp to 99.
      int j = std::min(static_cast<int>(s / w), kHeatBuckets - 1);
      d.buckets[j] += std::max(2.0, w);
    }
    // The margin is 5% up to 600 s and 30 s beyond: 95 of 100 s finishes.
    d.finished = r.position >= duration - std::min(30.0, duration * 0.05);
  }
  return d;
}

std::vector<double> NormalizeHeat(const std::vector<std::pair<int64_t, double>>& rows) {
  std::vector<double> heat(kHeatBuckets, 0.0);
  double max = 0;
  bool any = false;
  for (auto [bucket, weight] : rows) {
    if (bucket < 0 || bucket >= kHeatBuckets) continue;
    heat[bucket] = weight;
    max = std::max(max, weight);
    any = true;
  }
  if (!any || max <= 0) return {};
  // std::round rounds halves away from zero.
  for (double& h : heat) h = std::round(h / max * 1000) / 1000;
  return heat;
}

Result<std::vector<double>> ReadHeat(db::Conn& c, std::string_view video_id) {
  auto stmt = ZV_TRY(c.Prepare("SELECT bucket, weight FROM heat WHERE video_id = ?"));
  stmt.BindAll(video_id);
  std::vector<std::pair<int64_t, double>> rows;
  while (ZV_TRY(stmt.Step())) rows.emplace_back(stmt.Int(0), stmt.Double(1));
  return NormalizeHeat(rows);
}

bool WatchedWithin(const Video& v, std::chrono::milliseconds span, int64_t now) {
  // Strict: an age of exactly span is outside, and a video never watched gives false.
  return v.last_watched_at && now - *v.last_watched_at < span.count();
}

}  // namespace zv::store
