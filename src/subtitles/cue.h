// A subtitle track as this server keeps it: timed cues whose text is a WebVTT cue payload.
// Every format is read into this shape and every stored track is written from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zv::subtitles {

// Bounds on what a subtitle file may hold; beyond them it is refused, not cut short.
inline constexpr size_t kMaxFileBytes = size_t{10} << 20;
inline constexpr size_t kMaxCues = 100'000;

struct Cue {
  int64_t start_ms = 0;
  int64_t end_ms = 0;  // after start_ms
  // A WebVTT cue payload: lines joined by "\n", never an empty line, never "-->", with
  // "&", "<" and ">" escaped outside the markup tags.
  std::string text;

  bool operator==(const Cue&) const = default;
};

// The cues of `cues` that show during [from_ms, to_ms), clipped to that range and moved so that
// from_ms becomes 0: what a trim or a clip of that range keeps. A to_ms of 0 or less means the
// end. Cues left without duration are dropped.
std::vector<Cue> CutToRange(std::span<const Cue> cues, int64_t from_ms, int64_t to_ms);

}  // namespace zv::subtitles
