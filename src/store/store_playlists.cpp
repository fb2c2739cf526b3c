// Playlists and their items. Items whose video is in the trash stay stored but are neither
// listed nor counted, so restoring the video brings them back.
#include <unordered_map>
#include <unordered_set>

#include "store/store.h"

namespace zv::store {
namespace {

// Playlists() reads these columns by index, 0 to 7, so a new one goes at the end or shifts the
// reads there. The three subqueries repeat the deleted_at test, which keeps count, duration and
// cover in agreement. With no listed item the count is 0, COALESCE turns the NULL sum into 0, and
// the cover id is NULL.
constexpr std::string_view kPlaylistsSelect =
    "SELECT p.id, p.name, p.description, p.updated_at, p.pinned, (SELECT COUNT(*) FROM "
    "playlist_items i JOIN videos v ON v.id = i.video_id AND v.deleted_at IS NULL WHERE "
    "i.playlist_id = p.id), (SELECT COALESCE(SUM(v.duration), 0) FROM playlist_items i JOIN "
    "videos v ON v.id = i.video_id AND v.deleted_at IS NULL WHERE i.playlist_id = p.id), (SELECT "
    "i.video_id FROM playlist_items i JOIN videos v ON v.id = i.video_id AND v.deleted_at IS "
    "NULL WHERE i.playlist_id = p.id ORDER BY i.position LIMIT 1) FROM playlists p ORDER BY "
    "p.updated_at DESC";

// The playlist list is sorted by updated_at, newest first, so this also moves the playlist towards
// the top.
Result<void> Touch(db::Conn& c, std::string_view id, int64_t now) {
  return c.Run("UPDATE playlists SET updated_at = ? WHERE id = ?", now, id);
}

// Call it inside a transaction: the highest position is read first and the inserts build on it.
// That maximum covers items of trashed videos too, so new items land behind hidden ones. With
// positions 1, 2 and 5 stored, two new videos get 6 and 7.
Result<void> AppendItems(db::Conn& c, std::string_view id,
                         const std::vector<std::string>& video_ids, int64_t now) {
  auto max = ZV_TRY(
      c.Prepare("SELECT COALESCE(MAX(position), 0) FROM playlist_items WHERE playlist_id = ?"));
  max.BindAll(id);
  // An aggregate without GROUP BY gives one row even for an empty playlist, so only the error
  // needs checking. COALESCE makes the start 0 and the first item's position 1.
  ZV_TRY(max.Step());
  double p = max.Double(0);
  for (const auto& video_id : video_ids) {
    p += 1;
    // An id without a video inserts nothing but still uses up its position.
    ZV_TRY(c.Run(
        "INSERT INTO playlist_items(playlist_id, video_id, position, added_at) SELECT ?, id, ?, ? "
        "FROM videos WHERE id = ?",
        id, p, now, video_id));
  }
  // Runs even when video_ids is empty or matched no video, so the update time changes anyway.
  return Touch(c, id, now);
}

}  // namespace

Result<std::vector<PlaylistLite>> Store::Playlists(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<PlaylistLite>> {
    std::vector<PlaylistLite> out;
    // Runs parallel to out: entry i is the cover id of playlist i, or null, so both must grow
    // together.
    std::vector<std::optional<std::string>> cover_ids;
    {
      // The inner block ends this statement before VideosByIDs starts its own read on the same
      // connection.
      auto stmt = ZV_TRY(c.Prepare(kPlaylistsSelect));
      while (ZV_TRY(stmt.Step())) {
        PlaylistLite p;
        p.id = stmt.Text(0);
        p.name = stmt.Text(1);
        p.description = stmt.Text(2);
        p.updated_at = stmt.Int(3);
        p.pinned = stmt.Int(4) != 0;
        p.count = stmt.Int(5);
        p.duration = stmt.Double(6);
        cover_ids.push_back(stmt.OptText(7));
        out.push_back(std::move(p));
      }
    }
    // All covers in one read; a cover that cannot be read stays null.
    std::vector<std::string> wanted;
    for (const auto& id : cover_ids) {
      if (id) wanted.push_back(*id);
    }
    auto covers = ZV_TRY(VideosByIDs(c, wanted));
    std::unordered_map<std::string, VideoLite> by_id;
    // The pair builds its key before its value, so v.id is copied before v is moved from.
    // Playlists sharing a cover ask for it twice, and emplace keeps the first.
    for (auto& v : covers) by_id.emplace(v.id, std::move(v));
    for (size_t i = 0; i < out.size(); ++i) {
      if (!cover_ids[i]) continue;
      if (auto it = by_id.find(*cover_ids[i]); it != by_id.end()) out[i].cover = it->second;
    }
    return out;
  });
}

// Reads the whole list and picks one entry, so the summary is the same as in the listing, at the
// cost of reading all playlists.
Result<PlaylistLite> Store::PlaylistLiteByID(const std::stop_token& st, std::string_view id) {
  auto all = ZV_TRY(Playlists(st));
  for (auto& p : all) {
    if (p.id == id) return std::move(p);
  }
  return Fail(ErrNotFound());
}

Result<Playlist> Store::GetPlaylist(const std::stop_token& st, std::string_view id) {
  Playlist out;
  // Comes first so that an unknown id ends in ErrNotFound instead of a playlist without items.
  out.lite = ZV_TRY(PlaylistLiteByID(st, id));
  return WithConn(st, [&](db::Conn& c) -> Result<Playlist> {
    std::vector<std::pair<int64_t, std::string>> rows;
    {
      auto stmt = ZV_TRY(c.Prepare(
          "SELECT i.id, i.video_id FROM playlist_items i JOIN videos v ON v.id = i.video_id AND "
          "v.deleted_at IS NULL WHERE i.playlist_id = ? ORDER BY i.position, i.id"));
      stmt.BindAll(id);
      while (ZV_TRY(stmt.Step())) rows.emplace_back(stmt.Int(0), stmt.Text(1));
    }
    // A video may stand in a playlist more than once. Each is read once here, and the loop over
    // rows then repeats it for each of its items.
    std::vector<std::string> distinct;
    std::unordered_set<std::string> seen;
    for (const auto& [item, video] : rows) {
      if (seen.insert(video).second) distinct.push_back(video);
    }
    auto videos = ZV_TRY(VideosByIDs(c, distinct));
    std::unordered_map<std::string, const VideoLite*> by_id;
    // These pointers lead into videos, which must stay unchanged until the items are built.
    for (const auto& v : videos) by_id.emplace(v.id, &v);
    for (const auto& [item, video] : rows) {
      if (auto it = by_id.find(video); it != by_id.end()) out.items.push_back({item, *it->second});
    }
    // out is captured by reference, so a plain return would copy it.
    return std::move(out);
  });
}

Result<void> Store::CreatePlaylist(const std::stop_token& st, std::string_view id,
                                   std::string_view name, std::string_view description,
                                   const std::vector<std::string>& video_ids) {
  // One transaction, so that a failed append leaves no half-made playlist behind.
  return WithTx(st, [&](db::Conn& c) -> Result<void> {
    int64_t now = Now();
    // The subquery counts the pinned playlists already there: with two the new one is pinned, with
    // three it is not.
    ZV_TRY(c.Run(
        "INSERT INTO playlists(id, name, description, created_at, updated_at, pinned) VALUES "
        "(?,?,?,?,?, (SELECT COUNT(*) < 3 FROM playlists WHERE pinned = 1))",
        id, name, description, now, now));
    return AppendItems(c, id, video_ids, now);
  });
}

Result<void> Store::AppendToPlaylist(const std::stop_token& st, std::string_view id,
                                     const std::vector<std::string>& video_ids) {
  return WithTx(st, [&](db::Conn& c) { return AppendItems(c, id, video_ids, Now()); });
}

// Items get positions 1, 2, 3 in the order given, and ids from another playlist change nothing.
// Items left out keep their old position and may tie: with items 10, 11, 12 at 1, 2, 3, passing
// only 12 gives 10, 12, 11, as GetPlaylist breaks ties by item id.
Result<void> Store::ReorderPlaylist(const std::stop_token& st, std::string_view id,
                                    const std::vector<int64_t>& item_ids) {
  return WithTx(st, [&](db::Conn& c) -> Result<void> {
    for (size_t i = 0; i < item_ids.size(); ++i) {
      ZV_TRY(c.Run("UPDATE playlist_items SET position = ? WHERE id = ? AND playlist_id = ?",
                   static_cast<double>(i + 1), item_ids[i], id));
    }
    return Touch(c, id, Now());
  });
}

// Leaves updated_at alone, so pinning does not move the playlist in the list. The limit of three
// applies only on creation.
Result<void> Store::PinPlaylist(const std::stop_token& st, std::string_view id, bool pinned) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run("UPDATE playlists SET pinned = ? WHERE id = ?", pinned, id);
  });
}

// A null field is left as it is, while an empty string is stored. With both null nothing is
// written, not even updated_at.
Result<void> Store::UpdatePlaylist(const std::stop_token& st, std::string_view id,
                                   const std::optional<std::string>& name,
                                   const std::optional<std::string>& description) {
  return WithConn(st, [&](db::Conn& c) -> Result<void> {
    if (name) {
      ZV_TRY(c.Run("UPDATE playlists SET name = ?, updated_at = ? WHERE id = ?", *name, Now(), id));
    }
    if (description) {
      ZV_TRY(c.Run("UPDATE playlists SET description = ?, updated_at = ? WHERE id = ?",
                   *description, Now(), id));
    }
    return {};
  });
}

Result<void> Store::RemovePlaylistItem(const std::stop_token& st, std::string_view id,
                                       int64_t item_id) {
  return WithConn(st, [&](db::Conn& c) -> Result<void> {
    // The other positions are not closed up: 1, 2, 3 becomes 1, 3, which still sorts correctly.
    ZV_TRY(c.Run("DELETE FROM playlist_items WHERE id = ? AND playlist_id = ?", item_id, id));
    return Touch(c, id, Now());
  });
}

Result<void> Store::DeletePlaylist(const std::stop_token& st, std::string_view id) {
  return WithConn(st, [&](db::Conn& c) { return c.Run("DELETE FROM playlists WHERE id = ?", id); });
}

}  // namespace zv::store
