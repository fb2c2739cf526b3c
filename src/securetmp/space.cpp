/*
 * Pads a byte request for both back-ends' Reserve checks.
 */
#include "securetmp/space.h"

namespace zv::securetmp {

// 100 MiB becomes 174 MiB; 0 still needs 64 MiB.
uint64_t WithMargin(uint64_t bytes) { return bytes + bytes / 10 + (uint64_t{64} << 20); }

}  // namespace zv::securetmp
