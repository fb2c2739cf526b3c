// The detail shape of one video.
#include "store/store.h"
#include "store/watch.h"

namespace zv::store {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json OrNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// The chapter rows as Chapter objects; while the video is unlocked their titles come from the
// sealed metadata, since the rows hold empty titles.
Result<Json> Store::FullChapters(db::Conn& c, const Video& v) {
  // Starting from an explicit array makes a video without chapters give [] instead of null, which
  // a default Json would be.
  Json out = Json::array();
  // The id breaks ties, so chapters with the same start keep a stable order.
  auto s = ZV_TRY(c.Prepare(
      "SELECT id, video_id, start, title, thumb_v FROM chapters WHERE video_id = ? ORDER BY "
      "start, id"));
  s.BindAll(v.id);
  while (ZV_TRY(s.Step())) {
    int64_t id = s.Int(0);
    std::string title = s.Text(3);
    if (v.meta) {
      auto it = v.meta->chapters.find(id);
      // Once metadata is present, the row's title is never used: a chapter with no entry there
      // gets an empty title.
      title = it != v.meta->chapters.end() ? it->second : std::string();
    }
    out.push_back(Json{{"id", id},
                       {"video_id", s.Text(1)},
                       {"start", s.Double(2)},
                       {"title", std::move(title)},
                       {"thumb_v", s.Int(4)}});
  }
  return out;
}

// The latest job of each kind of the video, by job id.
Result<std::vector<Job>> Store::FullJobs(db::Conn& c, std::string_view id) {
  // Bound to the placeholder in the subquery, which keeps the highest id per kind. If jobs 3 and 7
  // are of one kind and 5 of another, the result is 5, then 7.
  std::vector<db::Value> values = {std::string(id)};
  return SelectJobs(c,
                    " WHERE j.id IN (SELECT MAX(id) FROM jobs WHERE video_id = ? GROUP BY kind) "
                    "ORDER BY j.id",
                    values);
}

Result<VideoFull> Store::Full(const std::stop_token& st, std::string_view id) {
  // All reads share one connection, and the helpers take it as a parameter instead of acquiring
  // their own. Except for the parent lookup, any failed read fails the whole call.
  return WithConn(st, [&](db::Conn& c) -> Result<VideoFull> {
    Video v = ZV_TRY(ReadVideo(c, id));
    VideoFull f;
    f.lite = Lite(v);
    f.description = v.description;
    f.original_name = v.original_name;
    f.container = v.container;
    f.video_codec = v.video_codec;
    f.audio_codec = v.audio_codec;
    f.bitrate = v.bitrate;
    f.fps = v.fps;
    f.has_original = !v.original_ext.empty();
    f.original_size = v.original_size;
    f.sprite = ParseSprite(v.sprite);
    f.intro_end = v.intro_end;
    f.intro_suggested = v.intro_suggested;
    f.poster_at = v.poster_at;
    f.poster_custom = v.poster_file.has_value();
    f.source_start = v.source_start;
    f.source_end = v.source_end;
    // Watch time is reported as 0 while the video is locked, so the caller cannot tell a hidden
    // value from a real zero.
    f.watch_seconds = v.locked() ? 0 : v.watch_seconds;

    f.chapters = ZV_TRY(FullChapters(c, v));
    for (SubtitleTrack& t : ZV_TRY(SelectSubtitleTracks(c, v.id))) {
      if (v.meta) {
        auto it = v.meta->subtitles.find(t.id);
        // Labels follow the same rule as chapter titles: metadata replaces the row's label, and a
        // missing entry gives an empty one. Only the copy in memory changes.
        t.label = it != v.meta->subtitles.end() ? it->second : std::string();
      }
      f.subtitles.push_back(ToJson(t));
    }
    // For a locked video the heat is not read at all, and the field keeps its initial value.
    if (!v.locked()) f.heat = ZV_TRY(ReadHeat(c, v.id));
    // Clips are videos whose parent_id is this one; those marked as deleted are left out, and the
    // rest follow their position in the source.
    auto clips = ZV_TRY(ReadVideos(
        c, " WHERE v.parent_id = ? AND v.deleted_at IS NULL ORDER BY v.source_start", {v.id}));
    for (const auto& clip : clips) f.clips.push_back(Lite(clip));
    f.jobs = ZV_TRY(FullJobs(c, v.id));
    if (v.parent_id) {
      // A parent that cannot be read is skipped instead of failing the call, so the clip's own
      // details still come back without a parent reference.
      if (auto parent = ReadVideo(c, *v.parent_id)) f.parent = Ref{parent->id, parent->title};
    }
    return f;
  });
}

}  // namespace zv::store
