// Video rows: create, read, update, tags, trash, fingerprints, clips, counts, delete.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "store/store.h"
#include "store/video_select.h"
#include "store/words.h"
#include "vault/state.h"

namespace zv::store {
namespace {

// The columns UpdateVideo may set; anything else is refused before SQL is built.
const std::set<std::string, std::less<>>& UpdatableColumns() {
  // UpdateVideoOn puts column names straight into its SQL, so this list is what keeps other text
  // out. The columns encrypted, enc_key and sealed are not in it, and updated_at is set by
  // UpdateVideoOn itself.
  static const std::set<std::string, std::less<>> columns = {
      "title",         "description",     "category_id",  "favorite",     "status",
      "error",         "original_name",   "source_ext",   "original_ext", "original_size",
      "size",          "duration",        "width",        "height",       "fps",
      "container",     "video_codec",     "audio_codec",  "bitrate",      "compatible",
      "fingerprint",   "v_file",          "v_thumb",      "v_preview",    "v_sprite",
      "sprite",        "lqip",            "intro_end",    "intro_suggested", "last_position",
      "deleted_at",    "play_count",      "watch_seconds", "last_watched_at", "parent_id",
      "source_start",  "source_end",      "trim_offset",  "poster_at",    "poster_file",
      "watch_later_at"};
  return columns;
}

// Rebuilds a whole search row from the tables, keyed by the video's n. A video without tags gets
// empty text, not NULL, and an unknown id selects nothing and writes nothing. An encrypted row has
// blank text columns, so a refresh brings back its tags but not its title.
constexpr std::string_view kRefreshFts =
    "INSERT OR REPLACE INTO videos_fts(rowid, title, description, tags) SELECT v.n, v.title, "
    "v.description, COALESCE((SELECT group_concat(t.name, ' ') FROM video_tags vt JOIN tags t "
    "ON t.id = vt.tag_id WHERE vt.video_id = v.id), '') FROM videos v WHERE v.id = ?";

Result<std::vector<std::string>> ReadIds(db::Conn& c, std::string_view sql,
                                         const std::vector<db::Value>& values) {
  auto s = ZV_TRY(c.Prepare(sql));
  s.BindValues(1, values);
  std::vector<std::string> ids;
  while (ZV_TRY(s.Step())) ids.push_back(s.Text(0));
  return ids;
}

// The columns whose text an encrypted video keeps only in its sealed record.
bool Sealable(const Change& ch) {
  return ch.column == "title" || ch.column == "description" || ch.column == "original_name";
}

std::vector<VideoLite> Lites(const std::vector<Video>& videos) {
  std::vector<VideoLite> out;
  out.reserve(videos.size());
  for (const auto& v : videos) out.push_back(Lite(v));
  return out;
}

}  // namespace

// Reads the rows that `tail` selects and completes them: tags come from one second query for all
// videos, then sealed texts are opened. `tail` is added to the SQL as it stands and refers to the
// videos table as v; outside values belong in `values`, in the order of the question marks.
Result<std::vector<Video>> Store::ReadVideos(db::Conn& c, std::string_view tail,
                                             const std::vector<db::Value>& values) {
  std::string sql(kVideoSelect);
  sql += tail;
  std::vector<Video> videos;
  {
    auto s = ZV_TRY(c.Prepare(sql));
    s.BindValues(1, values);
    while (ZV_TRY(s.Step())) videos.push_back(ReadVideoRow(s));
  }
  // Nothing matched, so the tag query is spared.
  if (videos.empty()) return videos;
  std::vector<std::string> ids;
  ids.reserve(videos.size());
  for (const auto& v : videos) ids.push_back(v.id);
  auto tags = ZV_TRY(TagIDsFor(c, ids));
  for (auto& v : videos) {
    // Videos without tags have no entry in the map and keep their empty list.
    if (auto it = tags.find(v.id); it != tags.end()) v.tag_ids = it->second;
    // Single reads and lists both pass through here, so an unlocked video shows its real texts in
    // either. A record that cannot be opened leaves its video locked and does not fail the read.
    Unseal(v);
  }
  return videos;
}

Result<Video> Store::ReadVideo(db::Conn& c, std::string_view id) {
  auto videos = ZV_TRY(ReadVideos(c, " WHERE v.id = ?", {std::string(id)}));
  if (videos.empty()) return Fail(ErrNotFound());
  return std::move(videos.front());
}

// Gives each video its tag ids ordered by tag name, regardless of case. The join with tags is
// there for that order; the ids alone could come from video_tags.
Result<std::unordered_map<std::string, std::vector<int64_t>>> Store::TagIDsFor(
    db::Conn& c, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::vector<int64_t>> out;
  if (ids.empty()) return out;
  std::vector<db::Value> values;
  // InList returns the placeholders and fills `values` with the ids they stand for, so the binding
  // below must come after it.
  std::string sql =
      "SELECT vt.video_id, vt.tag_id FROM video_tags vt JOIN tags t ON t.id = vt.tag_id "
      "WHERE vt.video_id IN (" + InList(ids, values) + ") ORDER BY t.name COLLATE NOCASE";
  auto s = ZV_TRY(c.Prepare(sql));
  s.BindValues(1, values);
  while (ZV_TRY(s.Step())) out[s.Text(0)].push_back(s.Int(1));
  return out;
}

// Copies what the tables hold at this moment, so call it after the text or tags have been written.
Result<void> Store::RefreshFts(db::Conn& c, std::string_view id) {
  return c.Run(kRefreshFts, id);
}

// Finds the tag for each name and creates the ones that do not exist. Names that are empty after
// CleanName are skipped, and names that lead to the same tag give its id once, at the place of the
// first.
Result<std::vector<int64_t>> Store::TagIDsForNames(db::Conn& c,
                                                   const std::vector<std::string>& names) {
  std::vector<int64_t> ids;
  for (const auto& raw : names) {
    std::string name = CleanName(raw);
    if (name.empty()) continue;
    ZV_TRY(c.Run("INSERT INTO tags(name, created_at) VALUES (?, ?) ON CONFLICT(name) DO NOTHING",
                 name, Now()));
    // The id is looked up and not taken from the insert, because an insert that met an existing
    // tag adds no row and yields no id.
    auto s = ZV_TRY(c.Prepare("SELECT id FROM tags WHERE name = ?"));
    s.BindAll(name);
    if (!ZV_TRY(s.Step())) return Fail(ErrNotFound());
    int64_t id = s.Int(0);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// Adds the row as 'pending' together with its search row, in one transaction, so that neither
// exists without the other.
Result<void> Store::CreateVideo(const std::stop_token& st, const NewVideo& nv) {
  return WithTx(st, [&](db::Conn& c) -> Result<void> {
    int64_t now = Now();
    std::optional<std::string> fingerprint;
    // An empty fingerprint is stored as NULL, so videos that have none do not count as copies of
    // each other.
    if (!nv.fingerprint.empty()) fingerprint = nv.fingerprint;
    ZV_TRY(c.Run("INSERT INTO videos (id, kind, parent_id, source_start, source_end, title, "
                 "original_name, source_ext, size, fingerprint, category_id, status, created_at, "
                 "updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?, 'pending', ?, ?)",
                 nv.id, nv.kind.empty() ? std::string("video") : nv.kind, nv.parent_id,
                 nv.source_start, nv.source_end, nv.title, nv.original_name, nv.source_ext,
                 nv.size, fingerprint, nv.category_id, now, now));
    // The search row must have the same number as the video row, so LastInsertRowId is read before
    // any other insert. There are no tags yet; SetTags and AddTags refresh the row later.
    return c.Run("INSERT INTO videos_fts(rowid, title, description, tags) VALUES (?,?,?,?)",
                 c.LastInsertRowId(), nv.title, "", "");
  });
}

Result<Video> Store::GetVideo(const std::stop_token& st, std::string_view id) {
  return WithConn(st, [&](db::Conn& c) { return ReadVideo(c, id); });
}

Result<VideoLite> Store::GetLite(const std::stop_token& st, std::string_view id) {
  return Lite(ZV_TRY(GetVideo(st, id)));
}

// Changes without text go straight to one UPDATE. As soon as a title, description or original name
// is among them, the row is read first, and for an encrypted one those go into the record and the
// rest into the columns.
Result<void> Store::UpdateVideo(const std::stop_token& st, std::string_view id,
                                const std::vector<Change>& changes) {
  // An empty list succeeds without looking, even for an id that does not exist.
  if (changes.empty()) return {};
  if (std::none_of(changes.begin(), changes.end(), Sealable)) {
    return WithConn(st, [&](db::Conn& c) { return UpdateVideoOn(c, id, changes); });
  }
  // Whether the texts go to the plain columns or into the sealed record is decided by the row
  // as this transaction finds it: an encryption may have marked it since the caller read it.
  return WithTx(st, [&](db::Conn& c) -> Result<void> {
    const Video v = ZV_TRY(ReadVideo(c, id));
    if (!v.encrypted) return UpdateVideoOn(c, id, changes);
    std::optional<vault::SecretBytes> key = vault_.Key(id);
    // The key is needed to seal the record again and `meta` to keep the members this edit does not
    // name. If either is missing the whole edit is refused, its plain columns included.
    if (!key || !v.meta) return Fail(Error::Locked("unlock the video to edit it"));
    // Starting from the opened record carries the chapters, subtitles and lqip over into the new
    // one.
    SealedMeta meta = *v.meta;
    std::vector<Change> rest;
    for (const Change& ch : changes) {
      if (!Sealable(ch)) {
        rest.push_back(ch);
        continue;
      }
      // A value that is not a string becomes empty text in the record.
      const std::string* text = std::get_if<std::string>(&ch.value);
      const std::string value = text != nullptr ? *text : std::string();
      if (ch.column == "title") meta.title = value;
      if (ch.column == "description") meta.description = value;
      if (ch.column == "original_name") meta.original_name = value;
    }
    const std::string sealed = Seal(*key, meta);
    Wipe(meta);
    ZV_TRY(c.Run("UPDATE videos SET sealed = ?, updated_at = ? WHERE id = ? AND encrypted = 1",
                 db::Blob{sealed}, Now(), id));
    // Title and favorite together, for example, put the title into the record and leave only
    // favorite here. `rest` holds no text, so the search row is not touched; if it is empty the
    // call simply succeeds.
    return UpdateVideoOn(c, id, rest);
  });
}

// Builds a single UPDATE from the list. A title and a play_count expression "play_count + 1" give
// "SET title = ?, play_count = play_count + 1, updated_at = ? WHERE id = ?" with the title, the
// time and the id bound. It does not ask whether the row is encrypted, so a caller with text
// changes must have settled that first, as UpdateVideo does.
Result<void> Store::UpdateVideoOn(db::Conn& c, std::string_view id,
                                  const std::vector<Change>& changes) {
  if (changes.empty()) return {};
  const auto& allowed = UpdatableColumns();
  bool text_changed = false;
  std::string sql = "UPDATE videos SET ";
  std::vector<db::Value> values;
  for (const auto& ch : changes) {
    if (!allowed.contains(ch.column)) {
      return Fail(ErrInvalid("column \"" + ch.column + "\" not updatable"));
    }
    text_changed = text_changed || ch.column == "title" || ch.column == "description";
    sql += ch.column;
    if (const Expr* e = std::get_if<Expr>(&ch.value)) {
      // The expression becomes part of the statement and adds no bound value, so it must be SQL
      // made by the program and not text from outside.
      sql += " = " + e->sql;
    } else {
      sql += " = ?";
      std::visit(
          [&](const auto& x) {
            // The visitor is compiled for every type the value can have. Expr was handled above
            // and is no db::Value, so it is left out here.
            if constexpr (!std::is_same_v<std::decay_t<decltype(x)>, Expr>) values.push_back(x);
          },
          ch.value);
    }
    sql += ", ";
  }
  sql += "updated_at = ? WHERE id = ?";
  values.push_back(Now());
  values.push_back(std::string(id));
  auto s = ZV_TRY(c.Prepare(sql));
  s.BindValues(1, values);
  ZV_TRY(s.Run());
  // Read before RefreshFts, whose own statement would replace the count.
  if (c.Changes() == 0) return Fail(ErrNotFound());
  if (text_changed) return RefreshFts(c, id);
  return {};
}

// Replaces the whole set of tags; an empty list of names takes them all away.
Result<void> Store::SetTags(const std::stop_token& st, std::string_view id,
                            const std::vector<std::string>& names) {
  return WithConn(st, [&](db::Conn& c) -> Result<void> {
    auto tag_ids = ZV_TRY(TagIDsForNames(c, names));
    {
      // Deleting and inserting in one transaction keeps a reader from seeing the video with no
      // tags or only some of them.
      auto tx = ZV_TRY(db::Tx::Begin(c));
      ZV_TRY(c.Run("DELETE FROM video_tags WHERE video_id = ?", id));
      for (int64_t tag : tag_ids) {
        ZV_TRY(c.Run("INSERT OR IGNORE INTO video_tags(video_id, tag_id) VALUES (?,?)", id, tag));
      }
      ZV_TRY(c.Run("UPDATE videos SET updated_at = ? WHERE id = ?", Now(), id));
      ZV_TRY(tx.Commit());
    }
    // The search row is built from video_tags, so it is refreshed once the new set is committed.
    return RefreshFts(c, id);
  });
}

// Adds to the tags the videos already have. A pair that exists is passed over by INSERT OR IGNORE,
// so repeating the call changes nothing.
Result<void> Store::AddTags(const std::stop_token& st, const std::vector<std::string>& ids,
                            const std::vector<std::string>& names) {
  return WithConn(st, [&](db::Conn& c) -> Result<void> {
    auto tag_ids = ZV_TRY(TagIDsForNames(c, names));
    {
      auto tx = ZV_TRY(db::Tx::Begin(c));
      for (const auto& id : ids) {
        for (int64_t tag : tag_ids) {
          ZV_TRY(
              c.Run("INSERT OR IGNORE INTO video_tags(video_id, tag_id) VALUES (?,?)", id, tag));
        }
      }
      ZV_TRY(tx.Commit());
    }
    // Each video has its own search row holding all its tag names, so each one is rebuilt.
    for (const auto& id : ids) ZV_TRY(RefreshFts(c, id));
    return {};
  });
}

Result<void> Store::RemoveTags(const std::stop_token& st, const std::vector<std::string>& ids,
                               const std::vector<std::string>& names) {
  return WithConn(st, [&](db::Conn& c) -> Result<void> {
    {
      auto tx = ZV_TRY(db::Tx::Begin(c));
      for (const auto& id : ids) {
        for (const auto& name : names) {
          // An unknown name makes the subquery NULL, which equals nothing, so no row is deleted.
          // The tag itself stays in tags even when no video uses it any more.
          ZV_TRY(c.Run("DELETE FROM video_tags WHERE video_id = ? AND tag_id = (SELECT id FROM "
                       "tags WHERE name = ?)",
                       id, name));
        }
      }
      ZV_TRY(tx.Commit());
    }
    for (const auto& id : ids) ZV_TRY(RefreshFts(c, id));
    return {};
  });
}

// Returns how many videos went to the trash just now. Those already there are not matched, so they
// keep their first deletion time and are not counted.
Result<int64_t> Store::SoftDelete(const std::stop_token& st,
                                  const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  int64_t now = Now();
  // The order follows the question marks: deleted_at, updated_at, then the ids, which InList
  // appends while the SQL is put together.
  std::vector<db::Value> values = {now, now};
  std::string sql = "UPDATE videos SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL "
                    "AND id IN (" + InList(ids, values) + ")";
  return WithConn(st, [&](db::Conn& c) -> Result<int64_t> {
    auto s = ZV_TRY(c.Prepare(sql));
    s.BindValues(1, values);
    ZV_TRY(s.Run());
    return c.Changes();
  });
}

// The reverse of SoftDelete: only trashed videos match, so a live one is neither touched nor
// counted.
Result<int64_t> Store::Restore(const std::stop_token& st, const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  std::vector<db::Value> values = {Now()};
  std::string sql = "UPDATE videos SET deleted_at = NULL, updated_at = ? WHERE deleted_at IS "
                    "NOT NULL AND id IN (" + InList(ids, values) + ")";
  return WithConn(st, [&](db::Conn& c) -> Result<int64_t> {
    auto s = ZV_TRY(c.Prepare(sql));
    s.BindValues(1, values);
    ZV_TRY(s.Run());
    return c.Changes();
  });
}

// With a positive `before`, only videos trashed earlier than that moment, not at it; zero or less
// gives the whole trash.
Result<std::vector<std::string>> Store::TrashedIDs(const std::stop_token& st, int64_t before) {
  return WithConn(st, [&](db::Conn& c) {
    if (before > 0) {
      return ReadIds(c, "SELECT id FROM videos WHERE deleted_at IS NOT NULL AND deleted_at < ?",
                     {before});
    }
    return ReadIds(c, "SELECT id FROM videos WHERE deleted_at IS NOT NULL", {});
  });
}

// Trashed videos are included, since nothing here asks for deleted_at.
Result<std::vector<std::string>> Store::PlainOriginalIDs(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) {
    return ReadIds(c, "SELECT id FROM videos WHERE original_ext != '' AND encrypted = 0", {});
  });
}

// Live videos in the order of n, narrowed to one status if `status` is not empty. EveryVideoID
// below also returns the trashed ones, in no set order.
Result<std::vector<std::string>> Store::AllVideoIDs(const std::stop_token& st,
                                                    std::string_view status) {
  return WithConn(st, [&](db::Conn& c) {
    if (!status.empty()) {
      return ReadIds(c,
                     "SELECT id FROM videos WHERE deleted_at IS NULL AND status = ? ORDER BY n",
                     {std::string(status)});
    }
    return ReadIds(c, "SELECT id FROM videos WHERE deleted_at IS NULL ORDER BY n", {});
  });
}

Result<std::vector<std::string>> Store::EveryVideoID(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) { return ReadIds(c, "SELECT id FROM videos", {}); });
}

// Ignores the trash and accepts clips as well as videos. If several match, any one of them may be
// returned.
Result<std::string> Store::FindByFingerprint(const std::stop_token& st, std::string_view fp) {
  auto ids = ZV_TRY(WithConn(st, [&](db::Conn& c) {
    return ReadIds(c,
                   "SELECT id FROM videos WHERE fingerprint = ? AND deleted_at IS NULL LIMIT 1",
                   {std::string(fp)});
  }));
  if (ids.empty()) return Fail(ErrNotFound());
  return ids.front();
}

// Returns one video for each fingerprint found, a trashed one only if no live one has it.
Result<std::unordered_map<std::string, VideoLite>> Store::VideosByFingerprint(
    const std::stop_token& st, const std::vector<std::string>& fps) {
  std::unordered_map<std::string, VideoLite> out;
  if (fps.empty()) return out;
  std::vector<db::Value> values;
  // The first sort term is 0 for live rows and 1 for trashed ones. With a trashed video at n = 3
  // and live ones at 8 and 12, the one at 8 comes first.
  std::string tail = " WHERE v.kind = 'video' AND v.fingerprint IN (" + InList(fps, values) +
                     ") ORDER BY v.deleted_at IS NOT NULL, v.n";
  auto videos = ZV_TRY(WithConn(st, [&](db::Conn& c) { return ReadVideos(c, tail, values); }));
  for (const auto& v : videos) {
    // try_emplace keeps the first entry for a key, so the sort order above decides which video
    // wins.
    if (v.fingerprint) out.try_emplace(*v.fingerprint, Lite(v));
  }
  return out;
}

// The query returns only fingerprints shared by at least two live videos, sorted so that equal
// ones are neighbours. The loop then cuts the list wherever the fingerprint changes: a, a, b, b, b
// becomes a group of two and a group of three.
Result<std::vector<std::vector<VideoLite>>> Store::DuplicateGroups(const std::stop_token& st) {
  auto videos = ZV_TRY(WithConn(st, [&](db::Conn& c) {
    return ReadVideos(c,
                      " WHERE v.kind = 'video' AND v.deleted_at IS NULL AND v.fingerprint IN "
                      "(SELECT fingerprint FROM videos WHERE kind = 'video' AND deleted_at IS "
                      "NULL AND fingerprint IS NOT NULL AND fingerprint != '' GROUP BY "
                      "fingerprint HAVING COUNT(*) > 1) ORDER BY v.fingerprint, v.n",
                      {});
  }));
  std::vector<std::vector<VideoLite>> groups;
  std::optional<std::string> last;
  for (const auto& v : videos) {
    if (groups.empty() || last != v.fingerprint) groups.emplace_back();
    last = v.fingerprint;
    groups.back().push_back(Lite(v));
  }
  return groups;
}

// Live clips in the order they start in the source. A video without clips, or an unknown id, gives
// an empty list.
Result<std::vector<VideoLite>> Store::ClipsOf(const std::stop_token& st, std::string_view id) {
  auto videos = ZV_TRY(WithConn(st, [&](db::Conn& c) {
    return ReadVideos(c, " WHERE v.parent_id = ? AND v.deleted_at IS NULL ORDER BY v.source_start",
                      {std::string(id)});
  }));
  return Lites(videos);
}

// The kind is checked only for the first two figures, so favorites, watch-later, trash and
// unfinished count clips together with videos. A CASE that does not match gives NULL, which SUM
// skips; COALESCE turns a sum over nothing into 0.
Result<store::Counts> Store::Counts(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<store::Counts> {
    // Read from the kept counts, a few dozen rows, never from the videos themselves.
    auto s = ZV_TRY(c.Prepare(
        "SELECT COALESCE(SUM(CASE WHEN deleted = 0 AND kind = 'video' THEN n END), 0), "
        "COALESCE(SUM(CASE WHEN deleted = 0 AND kind = 'clip' THEN n END), 0), "
        "COALESCE(SUM(CASE WHEN deleted = 0 AND favorite = 1 THEN n END), 0), "
        "COALESCE(SUM(CASE WHEN deleted = 0 AND later = 1 THEN n END), 0), "
        "COALESCE(SUM(CASE WHEN deleted = 1 THEN n END), 0), "
        "COALESCE(SUM(CASE WHEN deleted = 0 AND status IN ('pending','processing') THEN n END), "
        "0) FROM video_counts"));
    // A SUM without GROUP BY returns one row even from an empty table, so only an error matters
    // here.
    ZV_TRY(s.Step());
    // The figures are matched by position, so the SELECT list and the members of Counts must keep
    // the same order.
    return store::Counts{s.Int(0), s.Int(1), s.Int(2), s.Int(3), s.Int(4), s.Int(5)};
  });
}

// Removes the video row and its search row together. An unknown id fails before anything is
// deleted.
Result<void> Store::DeleteVideoRow(const std::stop_token& st, std::string_view id) {
  return WithTx(st, [&](db::Conn& c) -> Result<void> {
    int64_t n = 0;
    {
      // The search row is known only by n, which has to be read while the video row still exists.
      auto s = ZV_TRY(c.Prepare("SELECT n FROM videos WHERE id = ?"));
      s.BindAll(id);
      if (!ZV_TRY(s.Step())) return Fail(ErrNotFound());
      n = s.Int(0);
    }
    ZV_TRY(c.Run("DELETE FROM videos_fts WHERE rowid = ?", n));
    return c.Run("DELETE FROM videos WHERE id = ?", id);
  });
}

}  // namespace zv::store
