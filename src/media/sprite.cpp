/*
 * Lays out a sprite sheet, extracts one frame per tile with separate ffmpeg runs and joins the
 * frames into a grid. PlanSprite fixes the interval, tile size and grid that the later steps
 * share. In Sprite, worker threads take tile numbers from an atomic counter; once they are joined,
 * gaps are filled in ascending order and the join runs last. The names from SpriteTileName must
 * match the pattern in SpriteJoinArgs and be numbered without gaps, since ffmpeg reads them as an
 * image sequence.
 */
#include "media/sprite.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "media/encode.h"
#include "base/cancel.h"
#include "media/input.h"
#include "media/picture.h"

namespace zv::media {
namespace {

// Must stay ascending: the first step that is large enough is taken.
constexpr double kLadder[] = {1, 2, 3, 5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 300, 600};

}  // namespace

Result<SpriteResult> PlanSprite(double duration, int source_width, int source_height,
                                int tile_width, int max_tiles, double min_interval) {
  if (duration <= 0) return Fail(Error::Invalid("unknown duration"));
  // Three hours in 100 tiles want 108 s, which the ladder raises to 120. Rounding up keeps the
  // count within max_tiles; a max_tiles below 1 counts as 1 and avoids a division by zero.
  double wanted = std::max(duration / std::max(max_tiles, 1), min_interval);
  // Used beyond the ladder's 600 s: whole minutes, rounded up.
  double interval = 60 * std::ceil(wanted / 60);
  for (double step : kLadder) {
    if (step >= wanted) {
      interval = step;
      break;
    }
  }
  SpriteResult r;
  r.interval = interval;
  r.tile_w = tile_width;
  // 16:9 is kept when the source size is unknown.
  r.tile_h = tile_width * 9 / 16;
  if (source_width > 0 && source_height > 0) {
    if (source_height > source_width) {
      // For portrait video tile_width limits the height: 1080x1920 at 160 gives 90x160.
      r.tile_h = tile_width;
      r.tile_w = std::max(2, 2 * static_cast<int>(std::round(static_cast<double>(tile_width) *
                                                             source_width / source_height / 2)));
    } else {
      // Halving, rounding and doubling gives the nearest even number: 160 * 800 / 1920 / 2 is
      // 33.3, so the height is 66.
      r.tile_h = std::max(2, 2 * static_cast<int>(std::round(static_cast<double>(tile_width) *
                                                             source_height / source_width / 2)));
    }
  }
  r.count = std::max(1, static_cast<int>(std::ceil(duration / interval)));
  r.cols = std::min(r.count, 10);
  // Division rounded up: 20 tiles in 10 columns make 2 rows. cols is at least 1 because count is.
  r.rows = (r.count + r.cols - 1) / r.cols;
  return r;
}

double SpriteTileTime(const SpriteResult& plan, int j, double duration) {
  // The inner max keeps the time from going negative for clips under a quarter second.
  return std::min(j * plan.interval + plan.interval * 0.5, std::max(0.0, duration - 0.25));
}

std::string SpriteTileName(int j) { return fmt::format("f_{:05d}.jpg", j); }

Args SpriteTileArgs(const std::string& source, const std::string& tile, double at, int tile_w,
                    int tile_h, const std::string& picture) {
  Args args = {"-ss", Ff(at)};
  AppendInput(args, Input::kVideo, source);
  // Scaling to fit and then padding gives every tile the same size, with the picture centred.
  std::string filter = Chain(
      picture,
      fmt::format(
          "scale={0}:{1}:force_original_aspect_ratio=decrease,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2,setsar=1",
          tile_w, tile_h));
  args.insert(args.end(), {"-frames:v", "1", "-vf", filter, "-q:v", "4", "-update", "1", tile});
  return args;
}

Args SpriteJoinArgs(const std::string& frames_dir, int cols, int rows,
                    const std::string& destination) {
  return {"-framerate", "1", "-i", JoinPath(frames_dir, "f_%05d.jpg"),
          "-vf", fmt::format("tile={}x{}:color=black", cols, rows),
          "-frames:v", "1", "-q:v", "4", "-update", "1", "-f", "image2", destination};
}

Result<SpriteResult> Sprite(const Tools& tools, std::stop_token stop, const std::string& source,
                            const std::string& destination, const std::string& frames_dir,
                            int source_width, int source_height, int tile_width, int max_tiles,
                            int workers, const ProgressFunc& progress, double duration,
                            double min_interval, const std::string& picture) {
  SpriteResult plan = ZV_TRY(
      PlanSprite(duration, source_width, source_height, tile_width, max_tiles, min_interval));
  ZV_TRY(MakeDirs(frames_dir, 0755));

  const int count = plan.count;
  std::vector<std::optional<Error>> errors(count);  // slot j written only by tile j's task
  std::atomic<int> next{0};
  std::mutex mu;
  int finished = 0;  // guarded by mu, like the calls of `progress`
  auto work = [&] {
    // Each number is handed out once. After a stop the remaining tiles are still counted, but no
    // ffmpeg is started for them.
    for (int j = next++; j < count; j = next++) {
      Result<void> r = CheckStop(stop);
      if (r) {
        double at = SpriteTileTime(plan, j, duration);
        r = tools.FFmpeg(stop, nullptr,
                         SpriteTileArgs(source, JoinPath(frames_dir, SpriteTileName(j)), at,
                                        plan.tile_w, plan.tile_h, picture),
                         0);
      }
      if (!r) errors[j] = std::move(r).error();
      std::lock_guard lock(mu);
      ++finished;
      // Extraction fills the first 90 % and the join the rest. The callback runs under the lock,
      // so a slow one holds up the other workers.
      if (progress) progress(static_cast<double>(finished) / count * 0.9);
    }
  };
  // Each thread runs one tile's ffmpeg at a time, so at most `workers` run at once.
  std::vector<std::thread> threads;
  // The calling thread is one of the workers, so one thread fewer is started.
  int n = std::min(std::max(workers, 1), count);
  for (int i = 1; i < n; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  // Comes before the repair loop, or a cancellation would be reported as a failure of frame 0.
  ZV_TRY(CheckStop(stop));

  // Ascending order matters: tile j - 1 exists by now, extracted or copied, so a run of missing
  // tiles repeats the last good one.
  for (int j = 0; j < count; ++j) {
    std::string tile = JoinPath(frames_dir, SpriteTileName(j));
    std::optional<Error> failure = errors[j];
    if (!failure) {
      // ffmpeg can succeed without writing a frame, for instance after seeking past the end, so
      // the file itself is checked.
      auto st = StatPath(tile);
      if (st) continue;
      failure = st.error();
    }
    if (j == 0) return Fail(Error(failure->kind(), "sprite frame 0: " + failure->message()));
    // A missing tile in the middle is no failure: the one before stands in.
    ZV_TRY(CopyFile(JoinPath(frames_dir, SpriteTileName(j - 1)), tile));
  }
  ZV_TRY(tools.FFmpeg(stop, nullptr, SpriteJoinArgs(frames_dir, plan.cols, plan.rows, destination),
                      0));
  if (progress) progress(1.0);
  return plan;
}

}  // namespace zv::media
