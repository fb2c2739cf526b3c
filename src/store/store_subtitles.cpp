// Subtitle track rows. For an encrypted video the rows hold empty labels; sealing the real ones
// is the caller's part, as for chapter titles.
#include "store/store.h"

namespace zv::store {
namespace {

// Searches only the tracks of the given video, so an id that belongs to another video ends in
// ErrNotFound just like an unknown one. The writing methods below rely on this, because several of
// their statements match on the track id alone.
Result<SubtitleTrack> ReadTrack(db::Conn& c, std::string_view video_id, int64_t id) {
  for (SubtitleTrack& t : ZV_TRY(SelectSubtitleTracks(c, video_id))) {
    if (t.id == id) return std::move(t);
  }
  return Fail(ErrNotFound());
}

}  // namespace

Result<std::vector<SubtitleTrack>> Store::SubtitleTracks(const std::stop_token& st,
                                                         std::string_view video_id) {
  return WithConn(st, [&](db::Conn& c) { return SelectSubtitleTracks(c, video_id); });
}

Result<SubtitleTrack> Store::GetSubtitleTrack(const std::stop_token& st, std::string_view video_id,
                                              int64_t id) {
  return WithConn(st, [&](db::Conn& c) { return ReadTrack(c, video_id, id); });
}

Result<SubtitleTrack> Store::AddSubtitleTrack(const std::stop_token& st,
                                              const NewSubtitleTrack& t) {
  return WithTx(st, [&](db::Conn& c) -> Result<SubtitleTrack> {
    // The value is dropped; the call is here so that an unreadable video ends the work before
    // anything is inserted.
    ZV_TRY(ReadVideo(c, t.video_id));
    // The first track a video gets is the one the player turns on, unless it is forced-only.
    auto s = ZV_TRY(c.Prepare("SELECT COUNT(*) FROM subtitle_tracks WHERE video_id = ?"));
    s.BindAll(t.video_id);
    ZV_TRY(s.Step());
    // Counted before the insert, so the new row is not included. With 0 rows and forced unset,
    // is_default is stored as 1; with 0 rows and forced set, or with 1 or more rows, it is stored
    // as 0.
    const bool first = s.Int(0) == 0;
    ZV_TRY(
        c.Run("INSERT INTO subtitle_tracks(video_id, file, original_file, language, label, source, "
              "is_default, forced, cue_count, charset, base_offset, created_at) VALUES "
        "(?,?,?,?,?,?,?,?,?,?,?,?)",
              t.video_id, t.file, t.original_file, t.language, t.label, t.source,
              int64_t{first && !t.forced}, int64_t{t.forced}, t.cue_count, t.charset, t.base_offset, Now()));
    // Taken before the text is indexed, since a later insert on this connection would change the
    // value.
    const int64_t id = c.LastInsertRowId();
    ZV_TRY(IndexSubtitleText(c, id, t.text));
    return ReadTrack(c, t.video_id, id);
  });
}

Result<SubtitleTrack> Store::UpdateSubtitleTrack(const std::stop_token& st,
                                                 std::string_view video_id, int64_t id,
                                                 const SubtitlePatch& patch) {
  return WithTx(st, [&](db::Conn& c) -> Result<SubtitleTrack> {
    // Besides checking that the track belongs to the video, this protects the is_default update
    // below: with a foreign id, "id = ?" would be false for every row and the video would lose its
    // default.
    ZV_TRY(ReadTrack(c, video_id, id));
    if (patch.label)
      ZV_TRY(c.Run("UPDATE subtitle_tracks SET label = ? WHERE id = ?", *patch.label, id));
    if (patch.language) {
      ZV_TRY(c.Run("UPDATE subtitle_tracks SET language = ? WHERE id = ?", *patch.language, id));
    }
    // One statement rewrites the flag on all rows of the video. With tracks 3, 4 and 5 and default
    // 3, setting it on 4 gives 0, 1, 0, so there is no moment with two defaults.
    if (patch.is_default) {
      // At most one default per video.
      ZV_TRY(c.Run("UPDATE subtitle_tracks SET is_default = (id = ? AND ?) WHERE video_id = ?", id,
                   int64_t{*patch.is_default}, video_id));
    }
    return ReadTrack(c, video_id, id);
  });
}

// Changes the file, the cue count and the indexed text; label, language and flags stay. The
// returned track already names the new file, so a caller that needs the old name has to read it
// first.
Result<SubtitleTrack> Store::ReplaceSubtitleFile(const std::stop_token& st,
                                                 std::string_view video_id, int64_t id,
                                                 std::string_view file, int64_t cue_count,
                                                 const SubtitleText& text) {
  return WithTx(st, [&](db::Conn& c) -> Result<SubtitleTrack> {
    ZV_TRY(ReadTrack(c, video_id, id));
    ZV_TRY(c.Run("UPDATE subtitle_tracks SET file = ?, cue_count = ? WHERE id = ?", file, cue_count,
                 id));
    ZV_TRY(IndexSubtitleText(c, id, text));
    return ReadTrack(c, video_id, id);
  });
}

// Takes no video id and looks up no track first; the id goes straight to IndexSubtitleText.
Result<void> Store::IndexSubtitleTrack(const std::stop_token& st, int64_t id,
                                       const SubtitleText& text) {
  return WithTx(st, [&](db::Conn& c) { return IndexSubtitleText(c, id, text); });
}

Result<std::vector<SubtitleTrack>> Store::UnindexedSubtitleTracks(const std::stop_token& st,
                                                                  std::string_view video_id) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<SubtitleTrack>> {
    // Finds the videos, not the tracks: DISTINCT gives a video once even if several of its tracks
    // lack text. ?1 appears twice but is bound once, and an empty id selects all unencrypted
    // videos.
    auto s = ZV_TRY(c.Prepare(
        "SELECT DISTINCT t.video_id FROM subtitle_tracks t JOIN videos v ON v.id = t.video_id "
        "WHERE v.encrypted = 0 AND (?1 = '' OR v.id = ?1) AND NOT EXISTS (SELECT 1 FROM "
        "subtitle_text x WHERE x.track_id = t.id)"));
    // With a null, both comparisons against ?1 would yield null and no video would match.
    s.BindAll(std::string(video_id));  // "" rather than the null an empty view binds
    std::vector<std::string> videos;
    while (ZV_TRY(s.Step())) videos.push_back(s.Text(0));
    std::vector<SubtitleTrack> out;
    for (const std::string& id : videos) {
      for (SubtitleTrack& t : ZV_TRY(SelectSubtitleTracks(c, id))) {
        // A listed video may also hold indexed tracks, so each one is checked again. If track 1
        // has text and track 2 has none, only 2 is returned.
        auto has = ZV_TRY(c.Prepare("SELECT 1 FROM subtitle_text WHERE track_id = ?"));
        has.BindAll(t.id);
        if (!ZV_TRY(has.Step())) out.push_back(std::move(t));
      }
    }
    return out;
  });
}

Result<SubtitleTrack> Store::DeleteSubtitleTrack(const std::stop_token& st,
                                                 std::string_view video_id, int64_t id) {
  return WithTx(st, [&](db::Conn& c) -> Result<SubtitleTrack> {
    // Read before the delete, as the row is gone afterwards; the caller gets the track as it was,
    // file name included.
    SubtitleTrack t = ZV_TRY(ReadTrack(c, video_id, id));
    ZV_TRY(c.Run("DELETE FROM subtitle_tracks WHERE id = ?", id));
    return t;
  });
}

}  // namespace zv::store
