/*
 * Turns subtitle streams into WebVTT files with one ffmpeg run, pairing streams and outputs by
 * position.
 */
#include "media/text_tracks.h"

#include "media/input.h"

namespace zv::media {

Result<void> ExtractTextStreams(const Tools& tools, std::stop_token stop, const std::string& path,
                                std::span<const SubtitleStream> streams,
                                std::span<const std::string> outputs) {
  if (streams.size() != outputs.size()) return Fail(Error::Internal("one output per stream"));
  // ffmpeg fails when it is given no output file, so an empty list succeeds here without starting
  // it.
  if (streams.empty()) return {};
  Args args;
  AppendInput(args, Input::kVideo, path);
  for (size_t i = 0; i < streams.size(); ++i) {
    // Each group makes one output: index 3 gives "0:3", stream 3 of the first input.
    args.insert(args.end(), {"-map", "0:" + std::to_string(streams[i].index), "-c:s", "webvtt",
                             "-f", "webvtt", outputs[i]});
  }
  return tools.FFmpeg(
      std::move(stop), [](double) {}, args, 0);
}

}  // namespace zv::media
