// The media toolkit's base: where ffmpeg and ffprobe are, and the three ways of running them
// (with live progress, with captured output, raw). The toolkit is the only code that starts them.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zv::media {

using Args = std::vector<std::string>;

// Receives the fraction of the work done, 0 to 1. May be empty; an empty one is not called.
using ProgressFunc = std::function<void(double)>;

// What a raw run left behind: both outputs whole, and the process's error (or the cancellation
// error when the stop token fired, whatever the process returned).
struct RunResult {
  std::string out;
  std::string err;
  Result<void> status;
};

// One per process, built at start-up and shared by every caller. Thread-safe: every run is a
// process of its own; the encoder list is built once, on first use.
class Tools {
 public:
  // Paths or bare names (looked up on $PATH when a tool is started).
  Tools(std::string ffmpeg_bin, std::string ffprobe_bin)
      : ffmpeg_bin_(std::move(ffmpeg_bin)), ffprobe_bin_(std::move(ffprobe_bin)) {}
  Tools(const Tools&) = delete;
  Tools& operator=(const Tools&) = delete;

  const std::string& ffmpeg_bin() const { return ffmpeg_bin_; }
  const std::string& ffprobe_bin() const { return ffprobe_bin_; }

  // Runs ffmpeg with "-hide_banner -nostdin -y -loglevel error -progress pipe:1 -nostats" before
  // `args`, reporting progress from its "out_time_us=" lines against `duration` seconds (0 or
  // less: unknown, so only the final 1). Fractions stay below 1 until a successful end, which
  // reports exactly 1. `progress` is called on this thread. Errors: Error::Cancelled when `stop`
  // fired; the start error unchanged; otherwise "ffmpeg: <last line of its standard error>".
  // Keeps at most the last 8192 bytes of standard error.
  Result<void> FFmpeg(std::stop_token stop, const ProgressFunc& progress, const Args& args,
                      double duration) const;

  // Runs ffmpeg with "-hide_banner -nostdin -y -loglevel error" before `args` and returns its
  // standard output (for pictures written to "-"). Errors: Error::Cancelled, or "ffmpeg: ...".
  Result<std::string> FFmpegOut(std::stop_token stop, const Args& args) const;

  // Runs `executable` with `args` exactly, capturing both outputs whole.
  RunResult Run(std::stop_token stop, const std::string& executable, const Args& args) const;

  // Whether the installed ffmpeg lists an encoder of that name. The list is built on the first
  // call (concurrent first calls wait for one build) and kept until the process ends; when ffmpeg
  // cannot be run then, every answer is false.
  bool HasEncoder(std::string_view name) const;
  // Whether the installed ffmpeg lists a filter of that name ("zscale" needs a build with
  // zimg). Built and kept like the encoder list.
  bool HasFilter(std::string_view name) const;

 private:
  // Constant after construction.
  const std::string ffmpeg_bin_;
  const std::string ffprobe_bin_;

  mutable std::once_flag encoders_once_;
  mutable std::set<std::string, std::less<>> encoders_;  // written once under encoders_once_
  mutable std::once_flag filters_once_;
  mutable std::set<std::string, std::less<>> filters_;  // written once under filters_once_
};

// The one-line diagnostic of a failed run: the last non-empty line of `output` (trimmed, at most
// 300 bytes); without output the error's text, else "unknown error". (ffmpeg and ffprobe print
// their fatal message last.)
std::string LastLine(std::string_view output, const Error* error);

// A time for a command line: fixed-point with exactly three decimals ("12.500", "0.000").
std::string Ff(double seconds);

// Keeps only the last 8192 bytes written to it. Thread-safe.
class TailBuffer {
 public:
  static constexpr size_t kLimit = 8192;
  void Write(std::string_view bytes);
  std::string Contents() const;

 private:
  mutable std::mutex mu_;
  std::string data_;  // guarded by mu_
};

// Parses the names out of "ffmpeg -encoders": the second field of every line whose first field
// is six characters long (the capability column).
std::set<std::string, std::less<>> ParseEncoderList(std::string_view text);

// Parses the names out of "ffmpeg -filters": the second field of every line whose first field
// is three characters long (the capability column).
std::set<std::string, std::less<>> ParseFilterList(std::string_view text);

// Handles ffmpeg's "-progress" lines: calls `progress` with min(us / 1e6 / duration, 0.999) for
// a line "out_time_us=<n>" with n >= 1. Ignores every other line. Pure; exposed for tests.
void HandleProgressLine(std::string_view line, double duration, const ProgressFunc& progress);

}  // namespace zv::media
