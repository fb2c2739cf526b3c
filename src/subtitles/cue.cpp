/*
 * Clips cues to a time window and shifts them to its start: for 2000 to 4000, a cue at 1500-2500
 * becomes 0-500.
 */
#include "subtitles/cue.h"

#include <algorithm>
#include <limits>

namespace zv::subtitles {

std::vector<Cue> CutToRange(std::span<const Cue> cues, int64_t from_ms, int64_t to_ms) {
  if (to_ms <= 0) to_ms = std::numeric_limits<int64_t>::max();
  from_ms = std::max<int64_t>(from_ms, 0);
  std::vector<Cue> kept;
  for (const Cue& cue : cues) {
    int64_t start = std::max(cue.start_ms, from_ms);
    int64_t end = std::min(cue.end_ms, to_ms);
    // Also drops cues that merely touch an edge.
    if (end <= start) continue;
    kept.push_back({start - from_ms, end - from_ms, cue.text});
  }
  return kept;
}

}  // namespace zv::subtitles
