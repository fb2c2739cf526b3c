// The veil of an encrypted video: a 6 × 4 colour mosaic of its poster that the client shows,
// blurred, while the video is locked.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zv::media {

// Decodes the JPEG `jpeg`, averages it into 6 × 4 cells and returns the mosaic as
// "data:image/png;base64,...". Error "decode jpeg: ..." for an undecodable picture.
Result<std::string> Veil(std::string_view jpeg);

}  // namespace zv::media
