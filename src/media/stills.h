// Still pictures: poster frames, WebP thumbnails with their tiny placeholder, chapter pictures.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/input.h"
#include "media/tools.h"

namespace zv::media {

// The bounding-box filter for limit n: the longer side at most n pixels (never enlarged), the
// other side following the aspect ratio rounded to even, square pixels.
std::string BoundingBox(int n);

// One try of Frame at `at` seconds (no seek in a still picture). `picture` (picture.h) comes
// first, then BoundingBox(limit) when `limit` > 0.
Args FrameArgs(const std::string& source, Input input, const std::string& destination, int limit,
               double at, const std::string& picture = {});

// One still (JPEG when the destination ends in ".jpg") of `source` at `at` seconds; when that
// fails, at half of it, then at 0. `input` is kVideo for a video, kImage for the user's own
// poster picture (a still: `at` is not used). Errors: the last try's, "no frame at 12.34s" when ffmpeg wrote nothing, or
// Error::Cancelled.
Result<void> Frame(const Tools& tools, std::stop_token stop, const std::string& source,
                   Input input, const std::string& destination, int limit, double at,
                   const std::string& picture = {});

// The WebP output arguments.
Args WebpArgs(int quality, const std::string& output);

// Thumbnail arguments for `widths` (already sorted, largest first): one decode, a split graph,
// one "thumb_<w>.webp<suffix>" per width at qualities 82, 80, 78, ...
Args ThumbsArgs(const std::string& source, const std::string& folder,
                const std::vector<int>& widths, std::string_view suffix);
// The 24-pixel placeholder written to standard output.
Args PlaceholderArgs(const std::string& source);

// Writes the thumbnails of the still `source` (a picture this toolkit wrote) into `folder` and
// returns the placeholder as "data:image/webp;base64,...". Sorts `widths` in place, largest first.
Result<std::string> Thumbs(const Tools& tools, std::stop_token stop, const std::string& source,
                           const std::string& folder, std::vector<int>& widths,
                           std::string_view suffix);

Args ImageToWebpArgs(const std::string& source, const std::string& destination, int limit,
                     int quality);
// Converts a still this toolkit wrote to WebP, its longer side at most `limit` pixels.
Result<void> ImageToWebp(const Tools& tools, std::stop_token stop, const std::string& source,
                         const std::string& destination, int limit, int quality);

// Standard padded base64.
std::string Base64(std::string_view bytes);

}  // namespace zv::media
