// A video's subtitle tracks: one row per WebVTT file in its folder.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/conn.h"
#include "store/video.h"

namespace zv::store {

struct SubtitleTrack {
  int64_t id = 0;
  std::string video_id;
  std::string file;           // the WebVTT file's name in the video's folder
  std::string original_file;  // the file it was read from, "" when none is kept
  std::string language;       // as given ("en", "fre"), "" when unknown
  std::string label;          // "" while the video is encrypted: the real label is sealed
  std::string source;         // "sidecar", "upload" or "embedded"
  bool is_default = false;
  bool forced = false;
  int64_t cue_count = 0;
  std::string charset;  // what the file's bytes were read as
  // Seconds added to the original file's times to place them on the video's timeline before
  // any trim (see Video::trim_offset): the trim offset when the track was added.
  double base_offset = 0;
};

// What a track says, for search: one line per cue (its text on one line) and each line's
// start on the video's timeline.
struct SubtitleText {
  std::vector<int64_t> starts_ms;
  std::string body;
};

// A track to add; the row's id is chosen by the store.
struct NewSubtitleTrack {
  std::string video_id;
  std::string file;
  std::string original_file;
  std::string language;
  std::string label;
  std::string source;
  bool forced = false;
  int64_t cue_count = 0;
  std::string charset;
  double base_offset = 0;
  SubtitleText text;  // indexed unless the video is encrypted
};

// What the rename and default endpoint may change.
struct SubtitlePatch {
  std::optional<std::string> label;
  std::optional<std::string> language;
  std::optional<bool> is_default;
};

// The tracks of a video by id.
Result<std::vector<SubtitleTrack>> SelectSubtitleTracks(db::Conn& c, std::string_view video_id);

// {"id", "language", "label", "source", "default", "forced", "cues", "charset", "url"}; the url
// names the WebVTT file under /media, so it changes whenever the file does.
nlohmann::ordered_json ToJson(const SubtitleTrack& t);

// Makes `text` the searchable words of the track, unless its video is encrypted.
Result<void> IndexSubtitleText(db::Conn& c, int64_t track_id, const SubtitleText& text);

// The line of `text` that holds the most of `words` (lower-case, each the beginning of a
// word), the earliest of equals; nothing when no line holds any.
std::optional<SubtitleMatch> FindLine(const std::vector<std::string>& words,
                                      std::string_view starts, std::string_view body);

}  // namespace zv::store
