/*
 * Converts a video row into its list shape and turns the list, detail and helper records into
 * JSON. A row passes through Lite(), which decides what a locked video may show, and the detail
 * JSON starts from the list JSON and appends its own keys. The ordered JSON type keeps keys as
 * inserted, so the order of the assignments is the order in the output.
 */
#include "store/video.h"

namespace zv::store {
namespace {

using Json = nlohmann::ordered_json;

// Keeps the key in the output with a null value when the optional is empty, so clients see the
// same set of keys for every record.
template <class T>
Json OrNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// Title and lqip are copied as the row object holds them, so an encrypted video has to be unsealed
// before this call for its real text to appear. Unsealing also sets the metadata that locked()
// looks at.
VideoLite Lite(const Video& v) {
  VideoLite l;
  l.id = v.id;
  l.kind = v.kind;
  l.parent_id = v.parent_id;
  l.title = v.title;
  l.duration = v.duration;
  l.width = v.width;
  l.height = v.height;
  l.size = v.size;
  l.status = v.status;
  l.error = v.error;
  l.attention = v.attention;
  l.compatible = v.compatible;
  l.favorite = v.favorite;
  // The list shape tells only whether a time is set, not which.
  l.watch_later = v.watch_later_at.has_value();
  l.category_id = v.category_id;
  l.tag_ids = v.tag_ids;
  l.created_at = v.created_at;
  l.updated_at = v.updated_at;
  l.deleted_at = v.deleted_at;
  l.lqip = v.lqip;
  l.v = {v.v_file, v.v_thumb, v.v_preview, v.v_sprite};
  l.encrypted = v.encrypted;
  l.locked = v.locked();
  // The history of a locked video is hidden along with its text.
  if (!l.locked) {
    // When this is skipped, the defaults stand: a play count of 0 and no last time or position.
    l.play_count = v.play_count;
    l.last_watched_at = v.last_watched_at;
    l.last_position = v.last_position;
  }
  return l;
}

std::optional<SpriteMeta> ParseSprite(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which is not an object and so is
  // turned away by the next check.
  auto j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  SpriteMeta s;
  // Reads a number into the type of its target, a double for the interval and int64_t for the
  // rest. A key that is missing or not a number leaves the 0 in place: {"cols":10,"rows":"x"}
  // gives cols 10 and rows 0.
  auto num = [&](const char* key, auto& out) {
    auto it = j.find(key);
    if (it != j.end() && it->is_number()) out = it->get<std::decay_t<decltype(out)>>();
  };
  num("interval", s.interval);
  num("cols", s.cols);
  num("rows", s.rows);
  num("tile_w", s.tile_w);
  num("tile_h", s.tile_h);
  num("count", s.count);
  return s;
}

Json ToJson(const VideoLite& v) {
  Json j;
  j["id"] = v.id;
  j["kind"] = v.kind;
  j["parent_id"] = OrNull(v.parent_id);
  j["title"] = v.title;
  j["duration"] = OrNull(v.duration);
  j["width"] = OrNull(v.width);
  j["height"] = OrNull(v.height);
  j["size"] = OrNull(v.size);
  j["status"] = v.status;
  j["error"] = OrNull(v.error);
  j["attention"] = v.attention;
  j["compatible"] = OrNull(v.compatible);
  j["favorite"] = v.favorite;
  j["watch_later"] = v.watch_later;
  j["category_id"] = OrNull(v.category_id);
  j["tag_ids"] = Json(v.tag_ids);
  if (v.tag_ids.empty()) j["tag_ids"] = Json::array();
  j["created_at"] = v.created_at;
  j["updated_at"] = v.updated_at;
  j["deleted_at"] = OrNull(v.deleted_at);
  j["play_count"] = v.play_count;
  j["last_watched_at"] = OrNull(v.last_watched_at);
  j["last_position"] = OrNull(v.last_position);
  j["lqip"] = OrNull(v.lqip);
  j["v"] = Json{{"file", v.v.file}, {"thumb", v.v.thumb}, {"preview", v.v.preview},
                {"sprite", v.v.sprite}};
  j["encrypted"] = v.encrypted;
  j["locked"] = v.locked;
  // Unlike the optional fields above, this key is left out altogether when there is no match. The
  // number of hits is not sent.
  if (v.subtitle_match) {
    j["subtitle_match"] = Json{{"text", v.subtitle_match->text}, {"at", v.subtitle_match->at}};
  }
  return j;
}

Json ToJson(const SpriteMeta& s) {
  return Json{{"interval", s.interval}, {"cols", s.cols},     {"rows", s.rows},
              {"tile_w", s.tile_w},     {"tile_h", s.tile_h}, {"count", s.count}};
}

// A braced list of pairs that each begin with a string becomes a JSON object, not an array.
Json ToJson(const Ref& r) { return Json{{"id", r.id}, {"title", r.title}}; }

Json ToJson(const Counts& c) {
  return Json{{"videos", c.videos}, {"clips", c.clips},         {"favorites", c.favorites},
              {"watch_later", c.watch_later}, {"trash", c.trash}, {"processing", c.processing}};
}

Json ToJson(const VideoFull& v) {
  Json j = ToJson(v.lite);
  j["description"] = v.description;
  j["original_name"] = v.original_name;
  j["container"] = OrNull(v.container);
  j["video_codec"] = OrNull(v.video_codec);
  j["audio_codec"] = OrNull(v.audio_codec);
  j["bitrate"] = OrNull(v.bitrate);
  j["fps"] = OrNull(v.fps);
  j["has_original"] = v.has_original;
  j["original_size"] = OrNull(v.original_size);
  j["sprite"] = v.sprite ? ToJson(*v.sprite) : Json(nullptr);
  // Anything but an array is replaced by an empty one, so clients can loop over chapters and
  // subtitles without a check.
  j["chapters"] = v.chapters.is_array() ? v.chapters : Json::array();
  j["subtitles"] = v.subtitles.is_array() ? v.subtitles : Json::array();
  // Starting from an explicit array makes an empty heatmap come out as [] instead of null; clips
  // and jobs below do the same.
  j["heat"] = Json::array();
  for (double h : v.heat) j["heat"].push_back(h);
  j["intro_end"] = OrNull(v.intro_end);
  j["intro_suggested"] = OrNull(v.intro_suggested);
  j["poster_at"] = OrNull(v.poster_at);
  j["poster_custom"] = v.poster_custom;
  j["source_start"] = OrNull(v.source_start);
  j["source_end"] = OrNull(v.source_end);
  j["parent"] = v.parent ? ToJson(*v.parent) : Json(nullptr);
  j["clips"] = Json::array();
  for (const auto& c : v.clips) j["clips"].push_back(ToJson(c));
  j["jobs"] = Json::array();
  for (const auto& job : v.jobs) j["jobs"].push_back(ToJson(job));
  j["watch_seconds"] = v.watch_seconds;
  return j;
}

}  // namespace zv::store
