// The two command lines that write library video files: Normalize (an imported file made
// browser-safe) and Cut (a time range, optionally cropped). Every output is an MP4 with its
// index first, H.264 4:2:0 video at even dimensions, AAC or MP3 audio.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "media/probe.h"
#include "media/tools.h"

namespace zv::media {

// Encoder settings, filled by the job engine from the library settings and the job.
struct Encode {
  std::string encoder;    // "videotoolbox": the platform hardware encoder; else libx264
  int quality = 0;        // -q:v (videotoolbox) or -crf (x264); below 1: 62 or 20
  std::string preset;     // x264 preset; empty: "medium"
  int threads = 0;        // x264 threads; below 1: ffmpeg decides
  int audio_bitrate = 0;  // kbit/s for re-encoded AAC; 0 or less: 192
};

// A crop rectangle in source pixels; JSON {"x","y","w","h"}.
struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
void to_json(nlohmann::json& j, const Rect& r);
void from_json(const nlohmann::json& j, Rect& r);

// Whether an audio re-encode is forced even for audio that could be copied.
enum class AudioMode { kCopySafe, kForce };
// Whether a cut without crop re-encodes for frame exactness.
enum class Precision { kKeyFrames, kExact };

Args VideoArgs(const Encode& encode);
// "-an" without audio; "-c:a copy" for safe audio unless forced; else AAC at `bitrate` kbit/s,
// mixed down to stereo beyond two channels.
Args AudioArgs(const Probe* probe, AudioMode mode, int bitrate);

// The argument lists (without the fixed ffmpeg prefix). `source` is a video file from outside.
// `keep_until` > 0 keeps only that many seconds from the start (the readable part of a file
// that ends early). A transcode deinterlaces and squares the pixels of streams that need it.
Args NormalizeArgs(const std::string& source, const std::string& destination, Action action,
                   const Probe& probe, const Encode& encode, double keep_until = 0);
// Error "empty range" (kInvalid) when end − start is 0.05 s or less.
Result<Args> CutArgs(const std::string& source, const std::string& destination, const Probe& probe,
                     double start, double end, const std::optional<Rect>& crop,
                     Precision precision, const Encode& encode);

// Writes `destination` (overwriting it; a failed run may leave a partial file, so callers write
// to a work name and rename). Progress against the probe's duration. Errors are FFmpeg's.
Result<void> Normalize(const Tools& tools, std::stop_token stop, const std::string& source,
                       const std::string& destination, Action action, const Probe& probe,
                       const ProgressFunc& progress, const Encode& encode,
                       double keep_until = 0);
// Progress against end − start.
Result<void> Cut(const Tools& tools, std::stop_token stop, const std::string& source,
                 const std::string& destination, const Probe& probe, const ProgressFunc& progress,
                 double start, double end, const std::optional<Rect>& crop, Precision precision,
                 const Encode& encode);

// Copies a whole file; the destination gets permissions 0644.
Result<void> CopyFile(const std::string& source, const std::string& destination);

}  // namespace zv::media
