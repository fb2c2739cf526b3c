// Writing WebVTT, the one format browsers show in a <track>, and reading the plain words of a
// cue for search and for showing a matching line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "subtitles/cue.h"

namespace zv::subtitles {

// A cue payload that cannot break the file it is written into: lines trimmed at the end, empty
// lines removed (one would end the cue) and "-->" written as "--&gt;".
std::string CleanPayload(std::string_view text);

// "HH:MM:SS.mmm".
std::string VttTimestamp(int64_t ms);

// A complete WebVTT file of `cues`, which are written as they are (see Cue::text).
std::string WriteWebVtt(std::span<const Cue> cues);

// The words of a payload as a viewer reads them: tags removed, the common character
// references decoded, lines joined with a space.
std::string PlainText(std::string_view payload);

}  // namespace zv::subtitles
