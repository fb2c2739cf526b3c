// Sprite sheets for scrubbing: evenly spaced frames, extracted in parallel, joined in a grid.
#pragma once

#include <stop_token>
#include <string>

#include "base/error.h"
#include "media/tools.h"

namespace zv::media {

struct SpriteResult {
  double interval = 0;  // seconds between two tiles
  int cols = 0;
  int rows = 0;
  int tile_w = 0;
  int tile_h = 0;
  int count = 0;  // tiles used; the last row may be partly black
  friend bool operator==(const SpriteResult&, const SpriteResult&) = default;
};

// The layout of a sprite sheet, without running anything. Error "unknown duration" when
// `duration` is 0 or less.
Result<SpriteResult> PlanSprite(double duration, int source_width, int source_height,
                                int tile_width, int max_tiles, double min_interval);

// The time of tile j: the middle of its interval, at most a quarter second before the end.
double SpriteTileTime(const SpriteResult& plan, int j, double duration);
// "f_00012.jpg" for tile 12.
std::string SpriteTileName(int j);

// One tile of the video `source`, seeking in the input.
Args SpriteTileArgs(const std::string& source, const std::string& tile, double at, int tile_w,
                    int tile_h, const std::string& picture = {});
// The join of the tiles in `frames_dir` into one picture.
Args SpriteJoinArgs(const std::string& frames_dir, int cols, int rows,
                    const std::string& destination);

// Builds the sprite sheet of the video `source` into `destination`, writing the tiles into
// `frames_dir` (created 0755; left for the caller to remove). At most `workers` ffmpeg processes
// run at once; a missing tile after the first is replaced by a copy of the one before.
// `progress` is never called by two tasks at once. Returns only after every task has ended.
// Errors: "unknown duration", "sprite frame 0: ...", Error::Cancelled, FFmpeg's.
Result<SpriteResult> Sprite(const Tools& tools, std::stop_token stop, const std::string& source,
                            const std::string& destination, const std::string& frames_dir,
                            int source_width, int source_height, int tile_width, int max_tiles,
                            int workers, const ProgressFunc& progress, double duration,
                            double min_interval, const std::string& picture = {});

}  // namespace zv::media
