// Large benchmark inputs made of random-looking bytes, so that nothing on their way (the page
// cache, a file system, a codec) can compress or share them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace zv::bench {

// Writes `size` bytes of a fixed xorshift sequence to `f`.
inline Result<void> WriteRandomBytes(File& f, uint64_t size) {
  std::vector<char> buf(1 << 20);
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (uint64_t done = 0; done < size;) {
    for (size_t i = 0; i < buf.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&buf[i], &x, 8);
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
    ZV_TRY(f.WriteAll(std::string_view(buf.data(), n)));
    done += n;
  }
  return {};
}

}  // namespace zv::bench
