// Whatever bytes arrive as a subtitle file, reading them neither crashes nor reads outside the
// input, and every track read is written as WebVTT that reads back to the very same cues.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "subtitles/parse.h"
#include "subtitles/webvtt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"a.srt", "a.vtt", "a.ass"}) {
    auto read = zv::subtitles::ReadSubtitleFile(bytes, name);
    if (!read) continue;
    if (read->cues.empty() || read->cues.size() > zv::subtitles::kMaxCues) std::abort();
    std::string vtt = zv::subtitles::WriteWebVtt(read->cues);
    auto again = zv::subtitles::ParseCues(vtt, zv::subtitles::Format::kWebVtt);
    if (!again || *again != read->cues) std::abort();
  }
  return 0;
}
