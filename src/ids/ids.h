// Short random public identifiers.
#pragma once

#include <cstddef>
#include <string>

namespace zv::ids {

// The length of every public id the system makes (videos, clips, playlists, uploads).
inline constexpr size_t kIdLength = 11;

// n characters from the URL-safe alphabet "A-Za-z0-9-_", drawn from the system's cryptographic
// random source. Never begins with "-", so an id never looks like a command-line option.
// A failing random source ends the program. n must be at least 1.
std::string NewN(size_t n);

}  // namespace zv::ids
