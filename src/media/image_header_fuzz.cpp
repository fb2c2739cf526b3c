// Whatever bytes are uploaded as a poster, sniffing and header reading neither crash nor read
// outside the input, and a header that reads gives a size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view type = zv::media::SniffImageType(bytes);
  // Every header reader, whatever the sniffing said: the endpoint only calls the matching one,
  // but neither may trust its input.
  for (std::string_view t : {type, std::string_view("image/png"), std::string_view("image/jpeg")}) {
    auto got = zv::media::ReadImageHeader(bytes, t);
    if (got && (got->width == 0 || got->height == 0)) std::abort();
  }
  return 0;
}
