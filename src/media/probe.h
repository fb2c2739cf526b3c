// What a video file holds (from ffprobe's JSON report) and what must happen to it so that a
// browser can play it.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/tools.h"

namespace zv::media {

struct VideoStream {
  std::string codec;    // ffprobe codec name: "h264", "hevc"
  std::string profile;  // "High", "High 10"
  std::string pix_fmt;  // "yuv420p"
  int width = 0;        // displayed size: the sample aspect ratio applied to the width, and
  int height = 0;       // swapped for a quarter-turn rotation
  double fps = 0;       // three decimals
  int rotation = 0;     // degrees as stored in the file
  int bit_depth = 0;    // 0 when neither the stream nor its pixel format says
  double duration = 0;  // seconds, as the stream's own index says; 0 when it does not
  int sar_num = 1;      // sample (pixel) aspect ratio; 1:1 when the file does not say
  int sar_den = 1;
  std::string field_order;      // "progressive", "tt", "bb", "tb", "bt", or "" when unknown
  std::string color_transfer;   // "bt709", "smpte2084" (PQ), "arib-std-b67" (HLG), ...
  std::string color_primaries;  // "bt709", "bt2020", ...
  std::string color_space;      // the matrix: "bt709", "bt2020nc", ...

  bool Anamorphic() const { return sar_num != sar_den; }
  bool Interlaced() const;
  bool TopFieldFirst() const { return field_order == "tt" || field_order == "tb"; }
  bool Hdr() const { return color_transfer == "smpte2084" || color_transfer == "arib-std-b67"; }
};

struct AudioStream {
  std::string codec;
  int channels = 0;
};

// A subtitle stream. Text streams (SubRip, mov_text, ASS, WebVTT) can become tracks; picture
// streams (PGS, VobSub, DVB) cannot.
struct SubtitleStream {
  int index = 0;         // the stream's index in the file
  std::string codec;     // "subrip", "mov_text", "ass", "hdmv_pgs_subtitle", ...
  std::string language;  // the stream's language tag ("eng"), "" when none
  std::string title;     // its title tag, "" when none
  bool is_default = false;
  bool forced = false;

  bool Text() const;
};

struct Probe {
  double duration = 0;  // seconds: container, else the chosen video stream, else 0
  int64_t size = 0;     // bytes: container report, else the file system
  int64_t bitrate = 0;  // bits per second from the container, else 0
  std::string format_name;  // "mov,mp4,m4a,3gp,3g2,mj2" for an MP4 file
  std::optional<VideoStream> video;  // the first video stream that is not cover art
  std::optional<AudioStream> audio;  // the first audio stream
  // What a conversion leaves out: audio streams after the first, subtitle streams and
  // attachments (fonts of styled subtitles).
  int more_audio = 0;
  int subtitles = 0;
  int attachments = 0;
  std::vector<SubtitleStream> subtitle_streams;  // every subtitle stream, in file order

  bool VideoCompatible() const;  // H.264, 4:2:0, 8 bits, no 10-bit/4:2:2/4:4:4 profile
  bool AudioCompatible() const;  // no audio, AAC or MP3
};

// ffprobe's arguments for `path` (a video file from outside; see input.h).
Args ProbeArgs(const std::string& path);

// Runs ffprobe on `path`. Errors: "ffprobe: <its last line>" (also when cancelled: the caller
// reads that as a failed probe), "ffprobe json: ..." for an undecodable report.
Result<Probe> ProbeFile(const Tools& tools, std::stop_token stop, const std::string& path);

// Reduces ffprobe's JSON report to a Probe. `path` only serves the file-size fallback.
Result<Probe> ParseProbeReport(std::string_view text, const std::string& path);

// "30000/1001" → 29.97, "25" → 25, "0/0" and anything unreadable → 0.
double ParseRate(std::string_view text);

// What Normalize does with a file.
enum class Action {
  kNone,       // keep the file unchanged
  kRemux,      // copy both streams into a new MP4
  kAudio,      // copy the video, re-encode the audio
  kTranscode,  // re-encode the video; audio copied when safe
};
// "none", "remux", "audio", "transcode".
std::string_view ActionName(Action action);

struct Decision {
  Action action;
  std::string reason;  // "moov atom at end (no faststart)", "container .mkv", ...
};

// The browser-safe decision for a probed file. The probe must have a video stream.
Decision Decide(const Probe& probe, const std::string& path);

// Where the readable video data of `path` ends, in seconds: the end of the last video packet
// that can be read after `from` seconds (ffprobe seeks there first). 0 when none can be read.
// A file cut short keeps an index that promises more than its data holds. Errors: ffprobe's.
Result<double> ReadableEnd(const Tools& tools, std::stop_token stop, const std::string& path,
                           double from);

// Whether `readable` seconds of picture fall short of the `promised` ones by more than what
// muxers leave between streams.
bool EndsEarly(double readable, double promised);

// Whether an MP4 file's "moov" box comes before its "mdat" box. Errors: "bad box size", or the
// failing open or read.
Result<bool> IsFastStart(const std::string& path);

}  // namespace zv::media
