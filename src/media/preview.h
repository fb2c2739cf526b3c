// The short silent preview clip: one piece of a short video, or three excerpts of a long one.
#pragma once

#include <stop_token>
#include <string>

#include "base/error.h"
#include "media/tools.h"

namespace zv::media {

// The video encoder arguments for preview clips: the platform encoder when ffmpeg has it,
// otherwise libx264 veryfast, independent of the library's encoder setting.
Args PreviewEncoder(const Tools& tools);

struct PreviewPlan {
  Args args;              // without the fixed ffmpeg prefix
  double progress_total;  // seconds the progress is measured against
};

// The preview command line. `segment` 0 or less means 3 s, `fps` below 1 means 30. A video of at
// most 3 × segment + 1 s gives one piece from the start; a longer one three pieces starting at
// 25, 50 and 75 % (each cut at the input), joined with concat.
PreviewPlan PreviewArgs(const Args& encoder, const std::string& source,
                        const std::string& destination, int width, int fps, double duration,
                        double segment, const std::string& picture = {});

// Writes the preview MP4 (no sound) of the video `source`. `picture` (picture.h) comes before
// the scaling.
Result<void> Preview(const Tools& tools, std::stop_token stop, const std::string& source,
                     const std::string& destination, int width, int fps,
                     const ProgressFunc& progress, double duration, double segment,
                     const std::string& picture = {});

}  // namespace zv::media
