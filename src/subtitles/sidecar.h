// Subtitle files found beside a video: "trip.srt", "trip.en.srt", "trip.fr.forced.vtt" belong
// to "trip.mp4", and the words between the names say the track's language and kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::subtitles {

enum class Forced { kNo, kYes };

struct SidecarTags {
  std::string language;  // lower case, as written ("en", "fre"); "" when none is given
  std::string label;     // the words that are neither language nor kind ("Commentary"), or ""
  Forced forced = Forced::kNo;
  bool hearing_impaired = false;  // "sdh", "cc" or "hi"
};

// The tags of `file_name` when it is a subtitle file (".srt", ".vtt", ".ass", ".ssa") of the
// video whose name without extension is `video_stem`, compared without regard to case;
// nullopt otherwise. A language is a word of two or three letters or an English language name
// ("English" gives "en").
std::optional<SidecarTags> MatchSidecar(std::string_view file_name, std::string_view video_stem);

}  // namespace zv::subtitles
