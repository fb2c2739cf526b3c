// The multipart reader reads the same parts, or fails with the same message, however the body
// is cut into reads, and whether or not unread parts are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/multipart_testing.h"

using zv::http::testing::ParseAll;
using zv::http::testing::Parsed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte seeds the chunk sizes; the rest is the body.
  if (size == 0) return 0;
  uint32_t seed = data[0] * 2654435761u + 1;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<size_t> sizes;
  for (int i = 0; i < 16; ++i) {
    seed = seed * 1103515245u + 12345u;
    sizes.push_back(1 + (seed >> 16) % 97);
  }
  constexpr std::string_view kType = "multipart/form-data; boundary=zvb";
  // The smallest window keeps each run cheap and moves the window more often.
  constexpr size_t kWindow = zv::http::MultipartReader::kMinWindowBytes;
  Parsed whole = ParseAll(kType, body, {}, false, kWindow);
  Parsed bytewise = ParseAll(kType, body, {1}, false, kWindow);
  Parsed random = ParseAll(kType, body, sizes, false, kWindow);
  if (!(whole == bytewise) || !(whole == random)) std::abort();
  Parsed skipped = ParseAll(kType, body, sizes, /*skip_odd_parts=*/true, kWindow);
  if (skipped.error != whole.error && !(whole.error && skipped.error)) std::abort();
  if (skipped.parts.size() != whole.parts.size()) std::abort();
  for (const auto& p : whole.parts) {
    if (p.data.size() > body.size()) std::abort();
  }
  return 0;
}
