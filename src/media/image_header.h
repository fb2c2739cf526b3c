// Recognising an image from its first bytes and reading a PNG or JPEG header without decoding
// the picture, for images that come from outside (poster uploads). Both take any bytes at all.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace zv::media {

// The content type of the image signatures a web server's content sniffing knows ("image/png",
// "image/jpeg", "image/webp", "image/gif", "image/bmp", "image/x-icon"), else "" .
std::string_view SniffImageType(std::string_view bytes);

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The dimensions from the header of a PNG ("image/png") or JPEG ("image/jpeg") image: libpng
// reads up to the first image data, libjpeg-turbo up to the start of the scan; nothing is
// decoded. Errors (kInvalid "unreadable image: ...") for anything the decoder refuses and for
// other types.
Result<ImageSize> ReadImageHeader(std::string_view bytes, std::string_view type);

}  // namespace zv::media
