/*
 * Builds and runs the ffmpeg command for a short silent preview clip. PreviewArgs takes one piece
 * from the start of a short video, or joins three pieces from a longer one; both ways share the
 * filter and output arguments. The plan also carries the length of the result, against which
 * Preview measures progress.
 */
#include "media/preview.h"

#include <algorithm>

#include <fmt/format.h>

#include "media/input.h"
#include "media/picture.h"
#include "media/stills.h"

namespace zv::media {
namespace {

void Append(Args& to, const Args& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

Args PreviewEncoder(const Tools& tools) {
  if (tools.HasEncoder("h264_videotoolbox")) {
    return {"-c:v", "h264_videotoolbox", "-q:v", "45", "-profile:v", "main", "-allow_sw", "1"};
  }
  return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "27", "-profile:v", "main"};
}

PreviewPlan PreviewArgs(const Args& encoder, const std::string& source,
                        const std::string& destination, int width, int fps, double duration,
                        double segment, const std::string& picture) {
  if (segment <= 0) segment = 3;
  Args output = encoder;
  Append(output, {"-pix_fmt", "yuv420p", "-an", "-movflags", "+faststart", "-f", "mp4",
                  destination});
  std::string filter = Chain(
      picture, fmt::format("{},fps={},format=yuv420p", BoundingBox(width), fps < 1 ? 30 : fps));

  PreviewPlan plan;
  // With 3 s segments the limit is 10 s: a 10 s video gives its first 9 s.
  if (duration <= 3 * segment + 1) {
    double length = std::min(duration, 3 * segment);
    AppendInput(plan.args, Input::kVideo, source);
    Append(plan.args, {"-t", Ff(length), "-vf", filter});
    Append(plan.args, output);
    plan.progress_total = length;
    return plan;
  }
  std::string graph;
  for (int i = 0; i < 3; ++i) {
    double fraction = 0.25 * (i + 1);
    // Starts at 25, 50 and 75 percent, held back so that a whole segment fits before the end. For
    // 12 s and 3 s segments: 3, 6 and 8.9 instead of 9.
    double start = std::max(0.0, std::min(fraction * duration, duration - segment - 0.1));
    Append(plan.args, {"-ss", Ff(start), "-t", Ff(segment)});
    AppendInput(plan.args, Input::kVideo, source);
    // The same file is opened once per segment, so `i` is the input number. Resetting the
    // timestamps makes each piece start at zero for concat.
    graph += fmt::format("[{0}:v:0]{1},setpts=PTS-STARTPTS[v{0}];", i, filter);
  }
  graph += "[v0][v1][v2]concat=n=3:v=1:a=0[out]";
  Append(plan.args, {"-filter_complex", graph, "-map", "[out]"});
  Append(plan.args, output);
  plan.progress_total = 3 * segment;
  return plan;
}

Result<void> Preview(const Tools& tools, std::stop_token stop, const std::string& source,
                     const std::string& destination, int width, int fps,
                     const ProgressFunc& progress, double duration, double segment,
                     const std::string& picture) {
  PreviewPlan plan = PreviewArgs(PreviewEncoder(tools), source, destination, width, fps, duration,
                                 segment, picture);
  return tools.FFmpeg(std::move(stop), progress, plan.args, plan.progress_total);
}

}  // namespace zv::media
