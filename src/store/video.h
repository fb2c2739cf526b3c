// Video records: the full row in memory (Video), its two JSON shapes (VideoLite for lists and
// events, VideoFull for the detail page) and the small records around them.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/job.h"
#include "store/sealed_meta.h"

namespace zv::store {

// Every column of a `videos` row (SQL NULL as nullopt) and three derived members.
struct Video {
  int64_t n = 0;
  std::string id;
  std::string kind;
  std::optional<std::string> parent_id;
  std::optional<double> source_start;
  std::optional<double> source_end;
  std::string title;
  std::string description;
  std::optional<int64_t> category_id;
  bool favorite = false;
  std::string status;
  std::optional<std::string> error;
  std::string original_name;
  std::string source_ext;
  std::string original_ext;
  std::optional<int64_t> original_size;
  std::optional<int64_t> size;
  std::optional<double> duration;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<double> fps;
  std::optional<std::string> container;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<int64_t> bitrate;
  std::optional<bool> compatible;
  std::optional<std::string> fingerprint;
  int64_t v_file = 0;
  int64_t v_thumb = 0;
  int64_t v_preview = 0;
  int64_t v_sprite = 0;
  std::optional<std::string> sprite;
  std::optional<std::string> lqip;
  std::optional<double> intro_end;
  std::optional<double> intro_suggested;
  int64_t play_count = 0;
  double watch_seconds = 0;
  std::optional<int64_t> last_watched_at;
  std::optional<double> last_position;
  double trim_offset = 0;
  std::optional<double> poster_at;
  std::optional<std::string> poster_file;
  std::optional<int64_t> watch_later_at;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool encrypted = false;
  std::optional<std::string> enc_key;  // wrapped data key bytes
  std::optional<std::string> sealed;   // sealed SealedMeta bytes

  bool attention = false;              // some job of the video has failed
  std::vector<int64_t> tag_ids;        // by tag name, ignoring letter case
  std::optional<SealedMeta> meta;      // present only while unlocked and opened

  // Encrypted and its sealed metadata not open: the text and watch history are hidden.
  bool locked() const { return encrypted && !meta; }
};

struct AssetVersions {
  int64_t file = 0, thumb = 0, preview = 0, sprite = 0;
};

// The list shape. Lite() already masks the watch history of a locked video.
// The line of a video's subtitles that a search found it by.
struct SubtitleMatch {
  std::string text;
  double at = 0;    // seconds on the video's timeline
  size_t hits = 0;  // how many of the search's words the line holds
};

struct VideoLite {
  std::string id;
  std::string kind;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<double> duration;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<int64_t> size;
  std::string status;
  std::optional<std::string> error;
  bool attention = false;
  std::optional<bool> compatible;
  bool favorite = false;
  bool watch_later = false;
  std::optional<int64_t> category_id;
  std::vector<int64_t> tag_ids;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  int64_t play_count = 0;
  std::optional<int64_t> last_watched_at;
  std::optional<double> last_position;
  std::optional<std::string> lqip;
  AssetVersions v;
  bool encrypted = false;
  bool locked = false;
  // Set in a search's results for a video found only by what its subtitles say.
  std::optional<SubtitleMatch> subtitle_match;
};

// The sprite sheet layout stored as JSON in `videos.sprite`.
struct SpriteMeta {
  double interval = 0;
  int64_t cols = 0, rows = 0, tile_w = 0, tile_h = 0, count = 0;
};

struct Ref {
  std::string id;
  std::string title;
};

// The detail shape: every key of VideoLite, then these.
struct VideoFull {
  VideoLite lite;
  std::string description;
  std::string original_name;
  std::optional<std::string> container;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<int64_t> bitrate;
  std::optional<double> fps;
  bool has_original = false;
  std::optional<int64_t> original_size;
  std::optional<SpriteMeta> sprite;
  nlohmann::ordered_json chapters = nlohmann::ordered_json::array();  // Chapter objects
  nlohmann::ordered_json subtitles = nlohmann::ordered_json::array();  // SubtitleTrack objects
  std::vector<double> heat;                                           // 100 numbers or none
  std::optional<double> intro_end;
  std::optional<double> intro_suggested;
  std::optional<double> poster_at;
  bool poster_custom = false;
  std::optional<double> source_start;
  std::optional<double> source_end;
  std::optional<Ref> parent;
  std::vector<VideoLite> clips;
  std::vector<Job> jobs;  // the latest job of each kind, by id
  double watch_seconds = 0;
};

struct Counts {
  int64_t videos = 0, clips = 0, favorites = 0, watch_later = 0, trash = 0, processing = 0;
};

// The input of CreateVideo.
struct NewVideo {
  std::string id;
  std::string kind;  // empty means "video"
  std::optional<std::string> parent_id;
  std::optional<double> source_start;
  std::optional<double> source_end;
  std::string title;
  std::string original_name;
  std::string source_ext;
  int64_t size = 0;
  std::string fingerprint;  // empty means none
  std::optional<int64_t> category_id;
};

// A raw SQL expression as an update value. Only ever built from fixed texts of this program
// ("v_file + 1", "COALESCE(watch_later_at, <now>)"), never from client input.
struct Expr {
  std::string sql;
};

// One (column, value) pair of UpdateVideo; an absent optional writes NULL.
struct Change {
  using Value = std::variant<std::nullptr_t, int64_t, double, std::string, Expr>;

  Change(std::string c, std::nullptr_t) : column(std::move(c)), value(nullptr) {}
  Change(std::string c, std::integral auto v) : column(std::move(c)), value(int64_t(v)) {}
  Change(std::string c, double v) : column(std::move(c)), value(v) {}
  Change(std::string c, std::string v) : column(std::move(c)), value(std::move(v)) {}
  Change(std::string c, const char* v) : column(std::move(c)), value(std::string(v)) {}
  Change(std::string c, Expr v) : column(std::move(c)), value(std::move(v)) {}
  template <class T>
  Change(std::string c, const std::optional<T>& v) : Change(std::move(c), nullptr) {
    if (v) *this = Change(column, *v);
  }

  std::string column;
  Value value;
};

// A video's timeline changed: an edit kept the stretch [kept_from, kept_to) of the old one (0:
// to the end), or a revert put back `moved_by` seconds cut from the front (every chapter moves
// forward by it, never below 0). The heatmap no longer fits either way and is forgotten.
struct TimelineChange {
  std::vector<Change> changes;
  // Further changes computed from the row as it stands inside the transaction, before
  // `changes`, so that a poster time or intro end set while the job ran is moved rather than
  // overwritten.
  std::function<std::vector<Change>(const Video&)> follow;
  std::optional<std::pair<double, double>> kept;
  double moved_by = 0;
  // The params of the job that records the change, written in the same transaction, so that
  // a run of the job started again can tell whether the change was recorded.
  std::optional<std::pair<int64_t, nlohmann::json>> job_params;
};

// The list shape of a row, with the watch history of a locked video masked.
VideoLite Lite(const Video& v);
// The parsed sprite layout; nullopt for NULL, empty or malformed JSON.
std::optional<SpriteMeta> ParseSprite(const std::optional<std::string>& text);

nlohmann::ordered_json ToJson(const VideoLite& v);
nlohmann::ordered_json ToJson(const VideoFull& v);
nlohmann::ordered_json ToJson(const SpriteMeta& s);
nlohmann::ordered_json ToJson(const Counts& c);
nlohmann::ordered_json ToJson(const Ref& r);

}  // namespace zv::store
