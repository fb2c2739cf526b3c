// Taking the text subtitle streams out of a video file as WebVTT.
#pragma once

#include <span>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "media/probe.h"
#include "media/tools.h"

namespace zv::media {

// Writes stream `streams[i]` of `path` (text streams: see SubtitleStream::Text) as the WebVTT
// file `outputs[i]`, all in one ffmpeg pass over the file. Errors: ffmpeg's, Error::Cancelled.
Result<void> ExtractTextStreams(const Tools& tools, std::stop_token stop, const std::string& path,
                                std::span<const SubtitleStream> streams,
                                std::span<const std::string> outputs);

}  // namespace zv::media
