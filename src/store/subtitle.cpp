#include "store/subtitle.h"

namespace zv::store {

Result<std::vector<SubtitleTrack>> SelectSubtitleTracks(db::Conn& c, std::string_view video_id) {
  auto s = ZV_TRY(c.Prepare(
      "SELECT id, video_id, file, original_file, language, label, source, is_default, forced, "
      "cue_count, charset, base_offset FROM subtitle_tracks WHERE video_id = ? ORDER BY id"));
  s.BindAll(video_id);
  std::vector<SubtitleTrack> out;
  while (ZV_TRY(s.Step())) {
    out.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5), s.Text(6),
                   s.Int(7) != 0, s.Int(8) != 0, s.Int(9), s.Text(10), s.Double(11)});
  }
  return out;
}

nlohmann::ordered_json ToJson(const SubtitleTrack& t) {
  nlohmann::ordered_json o;
  o["id"] = t.id;
  o["language"] = t.language;
  o["label"] = t.label;
  o["source"] = t.source;
  o["default"] = t.is_default;
  o["forced"] = t.forced;
  o["cues"] = t.cue_count;
  o["charset"] = t.charset;
  o["url"] = "/media/" + t.video_id + "/" + t.file;
  return o;
}

}  // namespace zv::store
