/*
 * Builds ffmpeg argument lists that produce an MP4 from a source file, runs them, and also offers
 * a plain byte copy. NormalizeArgs and CutArgs lay out input, stream maps, codecs and output in
 * the order ffmpeg reads them, and call VideoArgs and AudioArgs for streams that are re-encoded.
 * Normalize and Cut hand such a list to Tools together with the output length in seconds. The
 * builders share no state, so their result depends on the parameters alone.
 */
#include "media/encode.h"

#include <fcntl.h>

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "media/input.h"
#include "media/picture.h"

namespace zv::media {
namespace {

// 4:2:0 stores chroma at half size both ways, so odd dimensions must go: 853x481 becomes 852x480.
constexpr const char* kEvenYuv420 = "scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p";
// n_forced counts the key frames forced so far: after three, the next is the first frame at or
// past 6 s.
constexpr const char* kKeyFrameEvery2s = "expr:gte(t,n_forced*2)";

void Append(Args& to, const Args& from) { to.insert(to.end(), from.begin(), from.end()); }

// Must be appended last, because ffmpeg applies options to the output name that follows them.
// faststart moves the index to the front so playback can begin before the download ends.
void AppendMp4Output(Args& args, const std::string& destination) {
  Append(args, {"-movflags", "+faststart", "-f", "mp4", destination});
}

}  // namespace

void to_json(nlohmann::json& j, const Rect& r) {
  j = nlohmann::json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}};
}

// A missing key becomes 0, but one holding a non-number throws.
void from_json(const nlohmann::json& j, Rect& r) {
  r.x = j.value("x", 0);
  r.y = j.value("y", 0);
  r.w = j.value("w", 0);
  r.h = j.value("h", 0);
}

// Any encoder name but "videotoolbox" selects libx264. Quality below 1 means the default, and the
// scales run in opposite directions: higher is better for VideoToolbox, lower for x264's CRF.
Args VideoArgs(const Encode& encode) {
  Args args;
  if (encode.encoder == "videotoolbox") {
    args = {"-c:v", "h264_videotoolbox", "-q:v", std::to_string(encode.quality < 1 ? 62 : encode.quality),
            "-profile:v", "high", "-allow_sw", "1"};
  } else {
    args = {"-c:v",   "libx264",
            "-preset", encode.preset.empty() ? "medium" : encode.preset,
            "-crf",    std::to_string(encode.quality < 1 ? 20 : encode.quality),
            "-profile:v", "high"};
    if (encode.threads >= 1) Append(args, {"-threads", std::to_string(encode.threads)});
  }
  // A seek starts decoding at the key frame before it: one every 2 s keeps seeks short on a
  // slow link, whatever the frame rate (x264 alone leaves up to 10 s).
  Append(args, {"-force_key_frames", kKeyFrameEvery2s});
  return args;
}

Args AudioArgs(const Probe* probe, AudioMode mode, int bitrate) {
  if (!probe || !probe->audio) return {"-an"};
  const AudioStream& a = *probe->audio;
  if (mode == AudioMode::kCopySafe && (a.codec == "aac" || a.codec == "mp3")) {
    return {"-c:a", "copy"};
  }
  // Mono and stereo are kept; anything else, such as 6 or an unknown 0, becomes stereo.
  int channels = a.channels == 1 || a.channels == 2 ? a.channels : 2;
  return {"-c:a", "aac", "-b:a", std::to_string(bitrate <= 0 ? 192 : bitrate) + "k", "-ac",
          std::to_string(channels)};
}

Args NormalizeArgs(const std::string& source, const std::string& destination, Action action,
                   const Probe& probe, const Encode& encode, double keep_until) {
  Args args;
  AppendInput(args, Input::kVideo, source);
  if (keep_until > 0) Append(args, {"-t", Ff(keep_until)});
  // The question mark makes audio optional; without it a silent source would fail.
  Append(args, {"-map", "0:v:0", "-map", "0:a:0?", "-map_metadata", "0", "-dn", "-sn"});
  switch (action) {
    case Action::kNone:
    case Action::kRemux:
      Append(args, {"-c", "copy"});
      break;
    case Action::kAudio:
      Append(args, {"-c:v", "copy"});
      Append(args, AudioArgs(&probe, AudioMode::kForce, encode.audio_bitrate));
      break;
    case Action::kTranscode:
      // HDR keeps its transfer: the browser follows the file's colour tags.
      Append(args, {"-vf", Chain(PictureFilter(probe.video ? &*probe.video : nullptr,
                                               ToneMap::kKeep),
                                 kEvenYuv420)});
      Append(args, VideoArgs(encode));
      Append(args, {"-pix_fmt", "yuv420p"});
      Append(args, AudioArgs(&probe, AudioMode::kCopySafe, encode.audio_bitrate));
      break;
  }
  AppendMp4Output(args, destination);
  return args;
}

Result<Args> CutArgs(const std::string& source, const std::string& destination, const Probe& probe,
                     double start, double end, const std::optional<Rect>& crop,
                     Precision precision, const Encode& encode) {
  double length = end - start;
  // Also rejects an end before the start; 10 to 10.04 is too short.
  if (length <= 0.05) return Fail(Error::Invalid("empty range"));
  // The seek comes before the input, so ffmpeg seeks in the input instead of decoding up to it.
  Args args = {"-ss", Ff(start)};
  AppendInput(args, Input::kVideo, source);
  // Seeking before the input restarts timestamps at zero, so -t takes a length: 30 to 45 gives 15.
  Append(args, {"-t", Ff(length), "-map", "0:v:0", "-map", "0:a:0?", "-dn", "-sn"});
  // Copied video can only start at a key frame, so the cut may begin earlier than asked. A crop
  // needs re-encoding whatever the precision.
  if (!crop && precision == Precision::kKeyFrames) {
    Append(args, {"-c", "copy", "-avoid_negative_ts", "make_zero"});
  } else {
    // Crop rectangles are in displayed pixels: after square pixels and whole frames.
    std::string filter = PictureFilter(probe.video ? &*probe.video : nullptr, ToneMap::kKeep);
    // ffmpeg wants size before position, unlike Rect's order. Even rounding follows the crop, so
    // 101x51 ends as 100x50.
    if (crop) filter = Chain(filter, fmt::format("crop={}:{}:{}:{}", crop->w, crop->h, crop->x, crop->y));
    filter = Chain(filter, kEvenYuv420);
    Append(args, {"-vf", filter});
    Append(args, VideoArgs(encode));
    Append(args, {"-pix_fmt", "yuv420p"});
    // Re-encoded video: the audio is re-encoded too, so that it stays in step.
    Append(args, AudioArgs(&probe, AudioMode::kForce, encode.audio_bitrate));
  }
  AppendMp4Output(args, destination);
  return args;
}

Result<void> Normalize(const Tools& tools, std::stop_token stop, const std::string& source,
                       const std::string& destination, Action action, const Probe& probe,
                       const ProgressFunc& progress, const Encode& encode, double keep_until) {
  return tools.FFmpeg(std::move(stop), progress,
                      NormalizeArgs(source, destination, action, probe, encode, keep_until),
                      keep_until > 0 ? keep_until : probe.duration);
}

Result<void> Cut(const Tools& tools, std::stop_token stop, const std::string& source,
                 const std::string& destination, const Probe& probe, const ProgressFunc& progress,
                 double start, double end, const std::optional<Rect>& crop, Precision precision,
                 const Encode& encode) {
  // An invalid range returns here, before ffmpeg is started.
  Args args = ZV_TRY(CutArgs(source, destination, probe, start, end, crop, precision, encode));
  return tools.FFmpeg(std::move(stop), progress, args, end - start);
}

Result<void> CopyFile(const std::string& source, const std::string& destination) {
  File in = ZV_TRY(File::Open(source, O_RDONLY));
  // O_TRUNC empties the destination before the first read, so it must not be the source file.
  File out = ZV_TRY(File::Open(destination, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  std::array<char, 65536> buf;
  while (true) {
    size_t n = ZV_TRY(in.Read(buf));
    if (n == 0) break;
    ZV_TRY(out.WriteAll(std::string_view(buf.data(), n)));
  }
  // Returning the result of Close lets an error reported only at closing reach the caller.
  return out.Close();
}

}  // namespace zv::media
