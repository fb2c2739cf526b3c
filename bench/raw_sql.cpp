/*
 * Runs the store's queries directly on one SQLite connection and reads back every column of every
 * row. All of them pass through Run, which binds the values, steps the statement and returns one
 * column as strings; Videos adds the tag lookup, and List puts the count and the page on top of
 * that. The other groups replay fixed sets of reads and drop the rows. PickSamples draws search
 * words, tags and a video id from the data itself, over the same connection. A failed open or
 * prepare ends the process.
 */
#include "raw_sql.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "store/video_select.h"

// GCC 12 reports the string member of a moved std::variant<..., std::string> (db::Value) as
// possibly uninitialised when a vector of them grows; a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace zv::bench {

// Opened without the create flag, so a wrong path is an error rather than a new empty database.
RawSql::RawSql(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), sqlite3_errmsg(db_));
    std::exit(1);
  }
  // These settings belong to the connection, except that none is stored in the file. A negative
  // cache_size is in KiB, so -32000 is about 32 MB; the mapping limit is 256 MiB, and a locked
  // database is retried for up to 10 seconds.
  sqlite3_exec(db_,
               "PRAGMA busy_timeout = 10000; PRAGMA foreign_keys = 1; PRAGMA temp_store = "
               "MEMORY; PRAGMA cache_size = -32000; PRAGMA mmap_size = 268435456;",
               nullptr, nullptr, nullptr);
}

RawSql::~RawSql() { sqlite3_close_v2(db_); }

// Returns the text of column `key`, counted from 0, with one entry per row.
std::vector<std::string> RawSql::Run(const std::string& sql,
                                     const std::vector<db::Value>& values, int key) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n%s\n", sqlite3_errmsg(db_), sql.c_str());
    std::exit(1);
  }
  int i = 0;
  for (const auto& v : values) {
    // SQLite numbers its parameters from 1, hence the step before binding. A value that is none of
    // the three types stays unbound, which SQLite treats as NULL.
    ++i;
    if (auto* x = std::get_if<int64_t>(&v)) sqlite3_bind_int64(s, i, *x);
    if (auto* x = std::get_if<double>(&v)) sqlite3_bind_double(s, i, *x);
    if (auto* x = std::get_if<std::string>(&v)) {
      sqlite3_bind_text(s, i, x->data(), static_cast<int>(x->size()), SQLITE_TRANSIENT);
    }
  }
  std::vector<std::string> keys;
  while (sqlite3_step(s) == SQLITE_ROW) {
    int cols = sqlite3_column_count(s);
    // Each column is fetched, as a real reader would do. touched_ gathers the byte lengths of text
    // and blobs and the integer value of the rest, where NULL adds 0.
    for (int col = 0; col < cols; ++col) {
      if (sqlite3_column_type(s, col) == SQLITE_TEXT ||
          sqlite3_column_type(s, col) == SQLITE_BLOB) {
        touched_ += static_cast<size_t>(sqlite3_column_bytes(s, col));
      } else {
        touched_ += static_cast<size_t>(sqlite3_column_int64(s, col));
      }
    }
    const unsigned char* t = sqlite3_column_text(s, key);
    // A NULL key becomes an empty string, so the result keeps one entry per row.
    keys.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
  }
  sqlite3_finalize(s);
  return keys;
}

std::vector<std::string> RawSql::Videos(const std::string& tail,
                                        const std::vector<db::Value>& values) {
  // The select begins with the row number; the id, which the tag links use, comes second.
  auto ids = Run(std::string(store::kVideoSelect) + tail, values, 1);
  // The tag links of the whole page come from one query instead of one per video. Its rows are
  // dropped, since only the cost of reading them matters, and an empty page skips it.
  if (!ids.empty()) {
    std::vector<db::Value> id_values;
    std::string list = store::InList(ids, id_values);
    Run("SELECT vt.video_id, vt.tag_id FROM video_tags vt JOIN tags t ON t.id = vt.tag_id "
        "WHERE vt.video_id IN (" + list + ") ORDER BY t.name COLLATE NOCASE",
        id_values);
  }
  return ids;
}

// The same filter feeds both the count and the page, so the total describes the list being paged.
// The count runs even when the caller passes no `total`.
std::vector<std::string> RawSql::List(const store::Query& q, int64_t limit, int64_t offset,
                                      int64_t* total) {
  store::Where w = store::BuildWhere(q);
  store::SqlPart count = store::BuildCount(q, w);
  auto counted = Run(count.text, count.values);
  if (total != nullptr) *total = counted.empty() ? -1 : std::stoll(counted[0]);
  int64_t last_row = 0;
  // Only the random order needs this number. It is -1 when some row number is negative, otherwise
  // the highest one: rows 1 to 500 give 500, and an empty table gives 0. The query has no FROM of
  // its own, so it returns exactly one row.
  if (q.sort == "random") {
    last_row = std::stoll(Run("SELECT CASE WHEN (SELECT MIN(n) FROM videos) < 0 THEN -1 ELSE "
                              "(SELECT COALESCE(MAX(n), 0) FROM videos) END",
                              {})[0]);
  }
  store::SqlPart page = store::BuildPage(q, w, last_row, limit, offset);
  return Videos(page.text, page.values);
}

void RawSql::Bootstrap() {
  Run("SELECT value FROM settings WHERE key = ?", {std::string("settings")});
  Run("SELECT t.id, t.name, (SELECT COALESCE(SUM(n), 0) FROM tag_counts WHERE tag_id = t.id AND "
      "deleted = 0) FROM tags t ORDER BY t.name COLLATE NOCASE",
      {});
  Run("SELECT c.id, c.name, c.color, (SELECT COALESCE(SUM(n), 0) FROM category_counts WHERE "
      "category_id = c.id AND deleted = 0) FROM categories c ORDER BY c.name COLLATE NOCASE",
      {});
  Run("SELECT id, name, query, pinned, created_at FROM saved_searches ORDER BY position, id",
      {});
  Run("SELECT p.id, p.name, p.description, p.updated_at, p.pinned, (SELECT COUNT(*) FROM "
      "playlist_items i JOIN videos v ON v.id = i.video_id AND v.deleted_at IS NULL WHERE "
      "i.playlist_id = p.id) FROM playlists p ORDER BY p.updated_at DESC",
      {});
  // Adds up ready-made counts instead of scanning videos. A CASE without a match yields NULL,
  // which SUM skips: a favorite row with n = 5 and a deleted row with n = 2 give 5 favorites and 2
  // deleted. COALESCE turns a sum over nothing into 0.
  Run("SELECT COALESCE(SUM(CASE WHEN deleted = 0 AND kind = 'video' THEN n END), 0), "
      "COALESCE(SUM(CASE WHEN deleted = 0 AND kind = 'clip' THEN n END), 0), "
      "COALESCE(SUM(CASE WHEN deleted = 0 AND favorite = 1 THEN n END), 0), "
      "COALESCE(SUM(CASE WHEN deleted = 0 AND later = 1 THEN n END), 0), "
      "COALESCE(SUM(CASE WHEN deleted = 1 THEN n END), 0), "
      "COALESCE(SUM(CASE WHEN deleted = 0 AND status IN ('pending','processing') THEN n END), "
      "0) FROM video_counts",
      {});
  Run("SELECT status, COUNT(*) FROM jobs GROUP BY status", {});
}

// Reads one video with its tags, chapters, heat and children that are not deleted, then its jobs.
void RawSql::Full(const std::string& id) {
  Videos(" WHERE v.id = ?", {id});
  Run("SELECT id, video_id, start, title, thumb_v FROM chapters WHERE video_id = ? ORDER BY "
      "start, id",
      {id});
  Run("SELECT bucket, weight FROM heat WHERE video_id = ?", {id});
  Videos(" WHERE v.parent_id = ? AND v.deleted_at IS NULL ORDER BY v.source_start", {id});
  // Keeps only the newest job of each kind: with ingest jobs 4 and 9 and a sprite job 6, it
  // returns 6 and 9.
  Run("SELECT j.id, j.video_id, (SELECT title FROM videos WHERE id = j.video_id), j.kind, "
      "j.status, j.priority, j.progress, j.message, j.error, j.params, j.attempts, "
      "j.created_at, j.started_at, j.finished_at, j.run_after, COALESCE(j.sort_key, j.id) "
      "FROM jobs j WHERE j.id IN (SELECT MAX(id) FROM jobs WHERE video_id = ? GROUP BY kind) "
      "ORDER BY j.id",
      {id});
}

void RawSql::IndexReads() {
  Run("SELECT v.id, v.parent_id, v.title, v.category_id, v.favorite, v.duration, v.width, "
      "v.height, v.created_at, v.play_count, v.last_watched_at, v.encrypted, v.sealed FROM "
      "videos v WHERE v.deleted_at IS NULL AND v.status = 'ready'",
      {});
  // Unfiltered, so links of videos that the query above leaves out are read as well.
  Run("SELECT video_id, tag_id FROM video_tags", {});
  Run("SELECT id, name FROM tags", {});
  Run("SELECT id, name FROM categories", {});
}

Samples PickSamples(RawSql& raw) {
  Samples s;
  // The vocabulary table lists each indexed term per column with the number of rows holding it. It
  // lives in the temp schema, so it is visible to this connection alone and goes away with it.
  sqlite3_exec(raw.db(),
               "CREATE VIRTUAL TABLE IF NOT EXISTS temp.videos_fts_v USING "
               "fts5vocab(main, videos_fts, col)",
               nullptr, nullptr, nullptr);
  // Takes the 101st match in row-number order, so the catalogue must hold at least 101 ready,
  // tagged videos.
  s.video_id = raw.Run("SELECT v.id FROM videos v WHERE v.status = 'ready' AND v.deleted_at "
                       "IS NULL AND v.kind = 'video' AND EXISTS (SELECT 1 FROM video_tags vt "
                       "WHERE vt.video_id = v.id) ORDER BY v.n LIMIT 1 OFFSET 100",
                       {})[0];
  // The most common title word: its first two letters match most titles.
  auto common = raw.Run("SELECT term FROM videos_fts_v WHERE col = 'title' ORDER BY doc DESC "
                        "LIMIT 3",
                        {});
  s.broad = common[0].substr(0, 2);
  s.two = common[1] + " " + common[2];
  // A word found in two to five titles; ordering by term makes the choice repeatable on the same
  // data.
  s.rare = raw.Run("SELECT term FROM videos_fts_v WHERE col = 'title' AND doc BETWEEN 2 AND 5 "
                   "ORDER BY term LIMIT 1",
                   {})[0];
  // The two most used tags. Run returns ids as text, so they are turned back into numbers.
  for (const auto& t : raw.Run("SELECT tag_id FROM video_tags GROUP BY tag_id ORDER BY "
                               "COUNT(*) DESC LIMIT 2",
                               {})) {
    s.tags.push_back(std::stoll(t));
  }
  return s;
}

}  // namespace zv::bench
