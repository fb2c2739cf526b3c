// Watch history: turning a player's report into seconds watched, a finished flag and heatmap
// weights, and reading the heatmap back normalised. The arithmetic is pure so that it can be
// tested without a database; Store::AddWatch and Store::Heat do the SQL.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/conn.h"
#include "store/video.h"

namespace zv::store {

// The heatmap has this many buckets per video.
inline constexpr int kHeatBuckets = 100;

// What the player reports, as the HTTP API passes it on (it bounds the list lengths).
struct WatchReport {
  std::string video_id;
  std::vector<std::pair<double, double>> ranges;  // (start, end) seconds played
  std::vector<double> seeks;                      // positions jumped to, seconds
  bool play = false;                              // starts a new, counted play
  double duration = 0;                            // the video's duration; 0 when unknown
  double position = 0;                            // current playback position, seconds
};

// The effect of one report.
struct WatchDelta {
  double seconds = 0;             // seconds watched, for watch_seconds
  std::map<int, double> buckets;  // heat weight to add, by bucket
  bool finished = false;          // watched to the end: leaves the watch-later list
};

// Ranges are clipped to the video and ranges over ten minutes are ignored entirely; each seek
// adds max(2 s, one bucket width) to its bucket. Nothing is counted without a duration.
WatchDelta ComputeWatch(const WatchReport& r);

// The heatmap from its stored (bucket, weight) rows: 100 weights divided by the largest and
// rounded to three decimals, or an empty list when nothing was watched. Buckets outside 0..99
// are ignored.
std::vector<double> NormalizeHeat(const std::vector<std::pair<int64_t, double>>& rows);

// Reads and normalises the heatmap of one video (shared with the video detail).
Result<std::vector<double>> ReadHeat(db::Conn& c, std::string_view video_id);

// The video was watched less than `span` before `now` (ms since the epoch).
bool WatchedWithin(const Video& v, std::chrono::milliseconds span, int64_t now);

}  // namespace zv::store
