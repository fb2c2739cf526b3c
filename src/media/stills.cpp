/*
 * Builds ffmpeg argument lists for still pictures and runs them. The functions ending in Args only
 * assemble lists; Frame, Thumbs and ImageToWebp pass these to Tools and hand back its errors.
 * Frame takes a picture out of a video or the user's own image, while the other two turn an
 * existing still into WebP.
 */
#include "media/stills.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "base/file.h"
#include "media/picture.h"

namespace zv::media {
namespace {

void Append(Args& to, const Args& from) { to.insert(to.end(), from.begin(), from.end()); }

Result<void> FrameAt(const Tools& tools, std::stop_token stop, const std::string& source,
                     Input input, const std::string& destination, int limit, double t,
                     const std::string& picture) {
  ZV_TRY(tools.FFmpeg(std::move(stop), nullptr,
                      FrameArgs(source, input, destination, limit, t, picture), 0));
  // Past the last frame ffmpeg succeeds without writing anything.
  auto st = StatPath(destination);
  if (!st || st->st_size <= 0) return Fail(Error::Internal(fmt::format("no frame at {:.2f}s", t)));
  return {};
}

}  // namespace

// For n = 640, 1280x720 becomes 640x360 and 720x1280 becomes 360x640, while 320x180 keeps its size
// because min() picks the smaller value. -2 makes ffmpeg derive that side from the ratio as an
// even number. The single quotes keep the commas inside if() and min() from splitting the filter
// chain.
std::string BoundingBox(int n) {
  return fmt::format("scale='if(gte(iw,ih),min({0},iw),-2)':'if(gte(iw,ih),-2,min({0},ih))',setsar=1",
                     n);
}

Args FrameArgs(const std::string& source, Input input, const std::string& destination, int limit,
               double at, const std::string& picture) {
  Args args;
  // ffmpeg drops the only frame of a still picture when asked to seek in it, even to 0.
  if (input != Input::kImage) Append(args, {"-ss", Ff(at)});
  // ffmpeg applies options to the file that follows them, so -ss must already be in the list here
  // to seek in the input.
  AppendInput(args, input, source);
  Append(args, {"-frames:v", "1"});
  std::string filter = Chain(picture, limit > 0 ? BoundingBox(limit) : std::string());
  if (!filter.empty()) Append(args, {"-vf", filter});
  Append(args, {"-q:v", "2", "-update", "1", destination});
  return args;
}

Result<void> Frame(const Tools& tools, std::stop_token stop, const std::string& source,
                   Input input, const std::string& destination, int limit, double at,
                   const std::string& picture) {
  Result<void> r;
  // at = 3 gives tries at 3, 1.5 and 0 seconds. The token is copied into each try because the loop
  // and the check after it still read it.
  for (double t : {at, at * 0.5, 0.0}) {
    r = FrameAt(tools, stop, source, input, destination, limit, t, picture);
    if (r || stop.stop_requested()) break;
  }
  // Only a failure becomes Cancelled; a frame already written stays a success if the stop comes
  // just after it.
  if (!r && stop.stop_requested()) return Fail(Error::Cancelled());
  return r;
}

// The format is named with -f because "thumb_640.webp.tmp7" and "-" have no extension ffmpeg could
// go by. -map_metadata -1 drops the source's metadata.
Args WebpArgs(int quality, const std::string& output) {
  return {"-frames:v", "1",      "-map_metadata", "-1", "-c:v", "libwebp", "-quality",
          std::to_string(quality), "-compression_level", "4", "-f", "webp", output};
}

Args ThumbsArgs(const std::string& source, const std::string& folder,
                const std::vector<int>& widths, std::string_view suffix) {
  // Widths {1280, 640} give "split=2[s0][s1]", then one chain per width from [s0] to [t0] and from
  // [s1] to [t1].
  std::string graph = fmt::format("[0:v]format=yuv420p,split={}", widths.size());
  for (size_t i = 0; i < widths.size(); ++i) graph += fmt::format("[s{}]", i);
  for (size_t i = 0; i < widths.size(); ++i) {
    graph += fmt::format(";[s{}]{}[t{}]", i, BoundingBox(widths[i]), i);
  }
  Args args;
  AppendInput(args, Input::kInternal, source);
  Append(args, {"-filter_complex", graph});
  for (size_t i = 0; i < widths.size(); ++i) {
    Append(args, {"-map", fmt::format("[t{}]", i)});
    std::string name = fmt::format("thumb_{}.webp{}", widths[i], suffix);
    // Quality follows the position and not the width, so an unsorted list would give the largest
    // picture a lower quality than a smaller one.
    Append(args, WebpArgs(82 - 2 * static_cast<int>(i), JoinPath(folder, name)));
  }
  return args;
}

Args PlaceholderArgs(const std::string& source) {
  Args args;
  AppendInput(args, Input::kInternal, source);
  Append(args, {"-vf", "scale=24:24:force_original_aspect_ratio=decrease,format=yuv420p"});
  Append(args, WebpArgs(45, "-"));
  return args;
}

Result<std::string> Thumbs(const Tools& tools, std::stop_token stop, const std::string& source,
                           const std::string& folder, std::vector<int>& widths,
                           std::string_view suffix) {
  // Must come before ThumbsArgs, which expects this order. The caller's vector stays sorted even
  // when ffmpeg then fails.
  std::sort(widths.begin(), widths.end(), std::greater<>());
  ZV_TRY(tools.FFmpeg(stop, nullptr, ThumbsArgs(source, folder, widths, suffix), 0));
  std::string webp = ZV_TRY(tools.FFmpegOut(stop, PlaceholderArgs(source)));
  return "data:image/webp;base64," + Base64(webp);
}

Args ImageToWebpArgs(const std::string& source, const std::string& destination, int limit,
                     int quality) {
  Args args;
  AppendInput(args, Input::kInternal, source);
  Append(args, {"-vf", BoundingBox(limit) + ",format=yuv420p"});
  Append(args, WebpArgs(quality, destination));
  return args;
}

Result<void> ImageToWebp(const Tools& tools, std::stop_token stop, const std::string& source,
                         const std::string& destination, int limit, int quality) {
  return tools.FFmpeg(std::move(stop), nullptr,
                      ImageToWebpArgs(source, destination, limit, quality), 0);
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // char may be signed: without the casts a byte such as 0xff would widen to a negative number
    // and overwrite the bits of its neighbours. "foo" is 0x666F6F, which splits into 25, 38, 61,
    // 47, or "Zm9v".
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                 static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  // One or two bytes are left. The missing low bits count as zero and '=' fills the group to four:
  // "f" gives "Zg==", "fo" gives "Zm8=".
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace zv::media
