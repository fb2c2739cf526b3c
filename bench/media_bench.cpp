// Media toolkit overhead: each operation against the very same ffmpeg command lines run bare
// from a shell script with the same parallelism, alternating anchor and project (A B A B) and
// comparing medians. Also times a single-pass sprite sheet (fps, scale, tile) against the
// per-tile seeks.
//
// Usage: media_bench [fixture folder] [pairs] [2min|10min]
// The fixtures (2- and 10-minute 1080p30 H.264/AAC files with their index at the end) are made
// on the first run and kept in the folder (default ./media-bench-fixtures).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "base/subprocess.h"
#include "media/encode.h"
#include "media/preview.h"
#include "media/probe.h"
#include "media/sprite.h"
#include "media/stills.h"
#include "media/tools.h"
#include "timing.h"

namespace zv::media {
namespace {

// These words go before commands whose standard output carries only progress, so each script line
// built from them ends in >/dev/null. They have to match what the toolkit itself puts before its
// runs, or the two sides would time different commands.
constexpr const char* kPrefix[] = {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-loglevel",
                                   "error", "-progress", "pipe:1", "-nostats"};
// No -progress here: standard output is the picture itself, and progress text would be mixed into
// it.
constexpr const char* kOutPrefix[] = {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-loglevel",
                                      "error"};

// Inside single quotes the shell treats nothing as special, so only the quote itself needs care:
// it closes the string, adds an escaped quote and opens it again. For example it's becomes
// 'it'\''s', and an empty string becomes ''.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A template, so that each prefix array arrives by reference with its length and the range loop
// works for both. The prefix words are joined unquoted and must stay free of spaces and shell
// characters, while the arguments, which hold paths and filters, are quoted. No newline is added,
// so a caller can still append a redirection.
template <class Prefix>
std::string CommandLine(const Prefix& prefix, const Args& args) {
  std::string line;
  for (const char* p : prefix) line += std::string(p) + " ";
  for (const std::string& a : args) line += Quote(a) + " ";
  return line;
}

using bench::Seconds;
using bench::Median;

// Takes only void results; callers holding another kind rewrap the error with Fail first. Exiting
// here skips the clean-up at the end of Main, which is why Main also clears the work folder when
// it starts.
void Must(const Result<void>& r, const std::string& what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().message());
    std::exit(1);
  }
}

// The temporary stream is destroyed at the end of its statement, so the script is flushed and
// closed before bash opens it. With set -e a failed command ends the script with an error instead
// of being timed as a success. Inside a timed anchor, writing the script and starting bash count
// towards the anchor's time.
void Shell(const std::string& script_path, const std::string& script) {
  std::ofstream(script_path) << "#!/bin/bash\nset -e\n" << script;
  ProcessResult r = RunProcess({"bash", script_path}, {});
  if (!r.status) {
    fmt::print(stderr, "{}: {}\n{}\n", script_path, r.status.error().message(), r.err);
    std::exit(1);
  }
}

// A file that exists is taken as complete. That holds because ffmpeg writes to a .part.mp4 name
// and mv gives it the final one only after success; an interrupted run leaves just the part, which
// -y overwrites next time. The part name still ends in .mp4 because ffmpeg picks the container
// from the extension.
void MakeFixtures(const std::string& dir) {
  MakeDirs(dir).value();
  std::string minute = JoinPath(dir, "minute.mp4");
  auto make = [&](const std::string& out, const std::string& cmd) {
    if (Exists(out)) return;
    fmt::print(stderr, "making {}\n", out);
    Shell(JoinPath(dir, "make.sh"), cmd + " && mv " + Quote(out + ".part.mp4") + " " + Quote(out) + "\n");
  };
  // Must come first, as the longer files are copied from it. With -g 60 at 30 frames per second,
  // keyframes are at most 2 seconds apart, which bounds the decoding needed after a seek.
  make(minute,
       "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
       "testsrc2=size=1920x1080:rate=30:duration=60 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=60 -c:v libx264 -preset ultrafast -crf 30 "
       "-g 60 -pix_fmt yuv420p -c:a aac " + Quote(minute + ".part.mp4"));
  // Longer files repeat the minute by stream copy; the mp4 muxer writes the index at the end.
  for (auto [name, loops] : {std::pair{"2min.mp4", 1}, std::pair{"10min.mp4", 9}}) {
    std::string out = JoinPath(dir, name);
    // -stream_loop counts the extra repeats: 1 plays the minute twice for 2 minutes, 9 plays it
    // ten times for 10.
    make(out, fmt::format("ffmpeg -hide_banner -loglevel error -y -stream_loop {} -i {} -c copy {}",
                          loops, Quote(minute), Quote(out + ".part.mp4")));
  }
}

// Times are median seconds. The goal is the highest wanted project/anchor ratio, and 0 marks a row
// that is only informative.
struct Row {
  std::string name;
  double anchor, project, goal;
};

// Runs anchor and project alternately `pairs` times.
Row Measure(const std::string& name, int pairs, double goal, const std::function<void()>& anchor,
            const std::function<void()>& project) {
  std::vector<double> a, p;
  anchor();  // warm the page cache for both sides
  // Alternating the sides spreads a slow drift of the machine, such as heat or other load, over
  // both instead of charging it to one.
  for (int i = 0; i < pairs; ++i) {
    a.push_back(Seconds(anchor));
    p.push_back(Seconds(project));
  }
  Row row{name, Median(a), Median(p), goal};
  fmt::print(stderr, "{:<34} anchor {:7.3f}s project {:7.3f}s ratio {:.3f}\n", name, row.anchor,
             row.project, row.project / row.anchor);
  return row;
}

int Main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "media-bench-fixtures";
  // Fewer than three pairs are raised to 3, and text that is no number reads as 0 and so also
  // gives 3.
  int pairs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 3;
  MakeFixtures(dir);
  std::string work = JoinPath(dir, "work");
  RemoveAll(work).value();
  MakeDirs(work).value();
  Tools tools("ffmpeg", "ffprobe");
  std::vector<Row> rows;

  std::vector<std::string> files = {"2min.mp4", "10min.mp4"};
  if (argc > 3) files = {std::string(argv[3]) + ".mp4"};
  for (const std::string& name : files) {
    std::string src = JoinPath(dir, name);
    Probe probe = ProbeFile(tools, {}, src).value();
    const std::string tag = name.substr(0, name.find('.'));

    // Normalize "remux".
    std::string remuxed = JoinPath(work, "remux.mp4");
    // Built from the same source, action, probe and encode settings as the Normalize call below; a
    // change to one side has to be made on the other.
    Args remux = NormalizeArgs(src, remuxed, Action::kRemux, probe, Encode{});
    std::string remux_sh = JoinPath(work, "remux.sh");
    std::string remux_script = CommandLine(kPrefix, remux) + " >/dev/null\n";
    rows.push_back(Measure(
        "Normalize remux " + tag, pairs, 1.05, [&] { Shell(remux_sh, remux_script); },
        [&] {
          Must(Normalize(tools, {}, src, remuxed, Action::kRemux, probe, [](double) {}, Encode{}),
               "normalize");
        }));

    // Sprite: per-tile seeks, four at a time, then the join.
    const int tile_width = 160, max_tiles = 100, workers = 4;
    const double min_interval = 1;
    // The scripts need the tile times and grid in advance, so the plan is made here with the same
    // limits that Sprite gets below.
    SpriteResult plan = PlanSprite(probe.duration, probe.video->width, probe.video->height,
                                   tile_width, max_tiles, min_interval)
                            .value();
    std::string frames = JoinPath(work, "frames");
    std::string sheet = JoinPath(work, "sprite.jpg");
    // One small script per tile, run by xargs with the same number of workers, then the join.
    std::string tiles_dir = JoinPath(work, "tiles");
    // Emptied for each fixture: the script picks up tiles by the pattern t*.sh, so scripts left
    // from a file with more tiles would run too.
    RemoveAll(tiles_dir).value();
    MakeDirs(tiles_dir).value();
    for (int j = 0; j < plan.count; ++j) {
      std::ofstream(JoinPath(tiles_dir, fmt::format("t{:05d}.sh", j)))
          << CommandLine(kPrefix, SpriteTileArgs(src, JoinPath(frames, SpriteTileName(j)),
                                                 SpriteTileTime(plan, j, probe.duration),
                                                 plan.tile_w, plan.tile_h))
          << " >/dev/null\n";
    }
    // xargs starts one bash per tile script, at most four at once. It exits with an error when a
    // tile fails, and set -e then stops the script before the join. The names are padded with
    // zeros, so t00009.sh sorts before t00010.sh and tiles start in order.
    std::string sprite_script =
        fmt::format("mkdir -p {}\nprintf '%s\\n' {}/t*.sh | xargs -P {} -n 1 bash\n", Quote(frames),
                    Quote(tiles_dir), workers) +
        CommandLine(kPrefix, SpriteJoinArgs(frames, plan.cols, plan.rows, sheet)) + " >/dev/null\n";
    std::string sprite_sh = JoinPath(work, "sprite.sh");
    rows.push_back(Measure(
        "Sprite " + tag + fmt::format(" ({} tiles)", plan.count), pairs, 1.05,
        [&] {
          // Both sides drop the old frames inside the timed part, so each pays for the removal and
          // neither finds tiles already made.
          RemoveAll(frames).value();
          Shell(sprite_sh, sprite_script);
        },
        [&] {
          RemoveAll(frames).value();
          auto r = Sprite(tools, {}, src, sheet, frames, probe.video->width, probe.video->height,
                          tile_width, max_tiles, workers, [](double) {}, probe.duration,
                          min_interval);
          if (!r) Must(Fail(r.error()), "sprite");
        }));
    // The alternative: one pass decoding everything.
    std::string single = CommandLine(
        kPrefix,
        {"-i", src, "-vf",
         fmt::format("fps=1/{},scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/"
                     "2:(oh-ih)/2,setsar=1,tile={}x{}:color=black",
                     plan.interval, plan.tile_w, plan.tile_h, plan.tile_w, plan.tile_h, plan.cols,
                     plan.rows),
         "-frames:v", "1", "-q:v", "4", "-update", "1", JoinPath(work, "single.jpg")}) +
        " >/dev/null\n";
    std::string single_sh = JoinPath(work, "single.sh");
    // Here the tile script stands as the anchor and the single pass as the project, so a ratio
    // below 1 means the single pass is faster. The 10-minute file gets one timed pair instead of
    // the usual number.
    Row alt = Measure(
        "Sprite " + tag + " single pass vs tiles", name == "10min.mp4" ? 1 : pairs, 0,
        [&] {
          RemoveAll(frames).value();
          Shell(sprite_sh, sprite_script);
        },
        [&] { Shell(single_sh, single); });
    rows.push_back(alt);

    // Thumbs with the placeholder, from a full-size poster.
    std::string poster = JoinPath(work, "poster.jpg");
    // Made once, outside the timing, from the frame at a tenth of the length: 12 s into a 120 s
    // file.
    Must(Frame(tools, {}, src, Input::kVideo, poster, 0, probe.duration * 0.1), "poster");
    std::vector<int> widths = {1280, 640, 320};
    std::string thumbs_sh = JoinPath(work, "thumbs.sh");
    // Two ffmpeg runs in one script: the thumbnails write files and discard progress, while the
    // placeholder comes out on standard output and is redirected to a file.
    std::string thumbs_script = CommandLine(kPrefix, ThumbsArgs(poster, work, widths, ".tmp1")) +
                                " >/dev/null\n" + CommandLine(kOutPrefix, PlaceholderArgs(poster)) +
                                " > " + Quote(JoinPath(work, "lqip.webp")) + "\n";
    rows.push_back(Measure(
        "Thumbs+placeholder " + tag, pairs, 1.10, [&] { Shell(thumbs_sh, thumbs_script); },
        [&] {
          auto r = Thumbs(tools, {}, poster, work, widths, ".tmp1");
          if (!r) Must(Fail(r.error()), "thumbs");
        }));

    // Preview: three excerpts of 3 s, 480 wide at 24 fps.
    std::string preview = JoinPath(work, "preview.mp4");
    // Size, frame rate, duration and excerpt length repeat those of the Preview call below and
    // must change together with them.
    PreviewPlan pp = PreviewArgs(PreviewEncoder(tools), src, preview, 480, 24, probe.duration, 3);
    std::string preview_sh = JoinPath(work, "preview.sh");
    std::string preview_script = CommandLine(kPrefix, pp.args) + " >/dev/null\n";
    rows.push_back(Measure(
        "Preview " + tag, pairs, 1.05, [&] { Shell(preview_sh, preview_script); },
        [&] {
          Must(Preview(tools, {}, src, preview, 480, 24, [](double) {}, probe.duration, 3),
               "preview");
        }));
  }

  // The table goes to standard output and the running messages to standard error, so the table can
  // be redirected alone. Goals are printed beside the ratios and do not affect the exit code.
  fmt::print("{:<40} {:>10} {:>10} {:>7} {:>7}\n", "operation", "anchor s", "project s", "ratio",
             "goal");
  for (const Row& r : rows) {
    fmt::print("{:<40} {:>10.3f} {:>10.3f} {:>7.3f} {:>7}\n", r.name, r.anchor, r.project,
               r.project / r.anchor, r.goal > 0 ? fmt::format("<={:.2f}", r.goal) : "info");
  }
  RemoveAll(work).value();
  return 0;
}

}  // namespace
}  // namespace zv::media

int main(int argc, char** argv) { return zv::media::Main(argc, argv); }
