#include "db/schema.h"

#include <array>

#include "db/open.h"

namespace zv::db {
namespace {

constexpr std::string_view kInitialSchema = R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE categories (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  color TEXT NOT NULL DEFAULT '#7c83ff',
  created_at INTEGER NOT NULL
);

CREATE TABLE tags (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  created_at INTEGER NOT NULL
);

CREATE TABLE videos (
  n INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL DEFAULT 'video',
  parent_id TEXT REFERENCES videos(id) ON DELETE SET NULL,
  source_start REAL,
  source_end REAL,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  category_id INTEGER REFERENCES categories(id) ON DELETE SET NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'pending',
  error TEXT,
  original_name TEXT NOT NULL DEFAULT '',
  source_ext TEXT NOT NULL DEFAULT '',
  original_ext TEXT NOT NULL DEFAULT '',
  original_size INTEGER,
  size INTEGER,
  duration REAL,
  width INTEGER,
  height INTEGER,
  fps REAL,
  container TEXT,
  video_codec TEXT,
  audio_codec TEXT,
  bitrate INTEGER,
  compatible INTEGER,
  fingerprint TEXT,
  v_file INTEGER NOT NULL DEFAULT 0,
  v_thumb INTEGER NOT NULL DEFAULT 0,
  v_preview INTEGER NOT NULL DEFAULT 0,
  v_sprite INTEGER NOT NULL DEFAULT 0,
  sprite TEXT,
  lqip TEXT,
  intro_end REAL,
  intro_suggested REAL,
  play_count INTEGER NOT NULL DEFAULT 0,
  watch_seconds REAL NOT NULL DEFAULT 0,
  last_watched_at INTEGER,
  last_position REAL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX videos_list ON videos(deleted_at, kind, created_at);
CREATE INDEX videos_category ON videos(category_id);
CREATE INDEX videos_parent ON videos(parent_id);
CREATE INDEX videos_watched ON videos(last_watched_at);
CREATE INDEX videos_plays ON videos(play_count);
CREATE INDEX videos_fp ON videos(fingerprint);

CREATE TABLE video_tags (
  video_id TEXT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY (video_id, tag_id)
) WITHOUT ROWID;
CREATE INDEX video_tags_tag ON video_tags(tag_id, video_id);

CREATE TABLE chapters (
  id INTEGER PRIMARY KEY,
  video_id TEXT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
  start REAL NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  thumb_v INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX chapters_video ON chapters(video_id, start);

CREATE TABLE heat (
  video_id TEXT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
  bucket INTEGER NOT NULL,
  weight REAL NOT NULL,
  PRIMARY KEY (video_id, bucket)
) WITHOUT ROWID;

CREATE TABLE playlists (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE playlist_items (
  id INTEGER PRIMARY KEY,
  playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  video_id TEXT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
  position REAL NOT NULL,
  added_at INTEGER NOT NULL
);
CREATE INDEX playlist_items_pl ON playlist_items(playlist_id, position);
CREATE INDEX playlist_items_video ON playlist_items(video_id);

CREATE TABLE saved_searches (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  query TEXT NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 1,
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);

CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  video_id TEXT REFERENCES videos(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  priority INTEGER NOT NULL DEFAULT 0,
  progress REAL NOT NULL DEFAULT 0,
  message TEXT NOT NULL DEFAULT '',
  error TEXT,
  params TEXT NOT NULL DEFAULT '{}',
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  started_at INTEGER,
  finished_at INTEGER
);
CREATE INDEX jobs_queue ON jobs(status, priority DESC, id);
CREATE INDEX jobs_video ON jobs(video_id, kind, status);

CREATE VIRTUAL TABLE videos_fts USING fts5(
  title, description, tags,
  tokenize = 'unicode61 remove_diacritics 2',
  prefix = '2 3'
);
)sql";

// The numbers the client's first screen shows (videos by kind, status, favourite and watch
// later; videos per tag and per category), kept by triggers in the transaction of each change
// so that reading them never scans the library. Deleted and restored count as a change of the
// `deleted` dimension. Filled once from the rows already there.
constexpr std::string_view kKeptCounts = R"sql(
CREATE TABLE video_counts (
  deleted INTEGER NOT NULL,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  favorite INTEGER NOT NULL,
  later INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (deleted, kind, status, favorite, later)
) WITHOUT ROWID;

CREATE TABLE category_counts (
  category_id INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  kind TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (category_id, deleted, kind)
) WITHOUT ROWID;

CREATE TABLE tag_counts (
  tag_id INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  kind TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (tag_id, deleted, kind)
) WITHOUT ROWID;

INSERT INTO video_counts
  SELECT deleted_at IS NOT NULL, kind, status, favorite, watch_later_at IS NOT NULL, COUNT(*)
  FROM videos GROUP BY 1, 2, 3, 4, 5;
INSERT INTO category_counts
  SELECT category_id, deleted_at IS NOT NULL, kind, COUNT(*) FROM videos
  WHERE category_id IS NOT NULL GROUP BY 1, 2, 3;
INSERT INTO tag_counts
  SELECT vt.tag_id, v.deleted_at IS NOT NULL, v.kind, COUNT(*) FROM video_tags vt
  JOIN videos v ON v.id = vt.video_id GROUP BY 1, 2, 3;

CREATE TRIGGER video_counts_insert AFTER INSERT ON videos BEGIN
  INSERT INTO video_counts VALUES (new.deleted_at IS NOT NULL, new.kind, new.status,
    new.favorite, new.watch_later_at IS NOT NULL, 1)
    ON CONFLICT DO UPDATE SET n = n + 1;
  INSERT INTO category_counts SELECT new.category_id, new.deleted_at IS NOT NULL, new.kind, 1
    WHERE new.category_id IS NOT NULL
    ON CONFLICT DO UPDATE SET n = n + 1;
END;

-- Before the row goes: its tag links are still there (the cascade that removes them runs
-- after the row is gone, when video_tags_counts_delete no longer finds the video).
CREATE TRIGGER video_counts_delete BEFORE DELETE ON videos BEGIN
  UPDATE video_counts SET n = n - 1 WHERE deleted = (old.deleted_at IS NOT NULL)
    AND kind = old.kind AND status = old.status AND favorite = old.favorite
    AND later = (old.watch_later_at IS NOT NULL);
  UPDATE category_counts SET n = n - 1 WHERE category_id = old.category_id
    AND deleted = (old.deleted_at IS NOT NULL) AND kind = old.kind;
  UPDATE tag_counts SET n = n - 1 WHERE deleted = (old.deleted_at IS NOT NULL)
    AND kind = old.kind AND tag_id IN (SELECT tag_id FROM video_tags WHERE video_id = old.id);
END;

CREATE TRIGGER video_counts_update AFTER UPDATE OF deleted_at, kind, status, favorite,
    watch_later_at ON videos
  WHEN (old.deleted_at IS NULL) != (new.deleted_at IS NULL) OR old.kind != new.kind
    OR old.status != new.status OR old.favorite != new.favorite
    OR (old.watch_later_at IS NULL) != (new.watch_later_at IS NULL) BEGIN
  UPDATE video_counts SET n = n - 1 WHERE deleted = (old.deleted_at IS NOT NULL)
    AND kind = old.kind AND status = old.status AND favorite = old.favorite
    AND later = (old.watch_later_at IS NOT NULL);
  INSERT INTO video_counts VALUES (new.deleted_at IS NOT NULL, new.kind, new.status,
    new.favorite, new.watch_later_at IS NOT NULL, 1)
    ON CONFLICT DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER category_counts_update AFTER UPDATE OF deleted_at, kind, category_id ON videos
  WHEN (old.deleted_at IS NULL) != (new.deleted_at IS NULL) OR old.kind != new.kind
    OR old.category_id IS NOT new.category_id BEGIN
  UPDATE category_counts SET n = n - 1 WHERE category_id = old.category_id
    AND deleted = (old.deleted_at IS NOT NULL) AND kind = old.kind;
  INSERT INTO category_counts SELECT new.category_id, new.deleted_at IS NOT NULL, new.kind, 1
    WHERE new.category_id IS NOT NULL
    ON CONFLICT DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER tag_counts_update AFTER UPDATE OF deleted_at, kind ON videos
  WHEN (old.deleted_at IS NULL) != (new.deleted_at IS NULL) OR old.kind != new.kind BEGIN
  UPDATE tag_counts SET n = n - 1 WHERE deleted = (old.deleted_at IS NOT NULL)
    AND kind = old.kind AND tag_id IN (SELECT tag_id FROM video_tags WHERE video_id = old.id);
  INSERT INTO tag_counts SELECT tag_id, new.deleted_at IS NOT NULL, new.kind, 1
    FROM video_tags WHERE video_id = new.id
    ON CONFLICT DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER video_tags_counts_insert AFTER INSERT ON video_tags BEGIN
  INSERT INTO tag_counts SELECT new.tag_id, deleted_at IS NOT NULL, kind, 1
    FROM videos WHERE id = new.video_id
    ON CONFLICT DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER video_tags_counts_delete AFTER DELETE ON video_tags BEGIN
  UPDATE tag_counts SET n = n - 1 WHERE tag_id = old.tag_id
    AND (deleted, kind) = (SELECT deleted_at IS NOT NULL, kind FROM videos
                           WHERE id = old.video_id);
END;

CREATE TRIGGER tag_counts_gone AFTER DELETE ON tags BEGIN
  DELETE FROM tag_counts WHERE tag_id = old.id;
END;

CREATE TRIGGER category_counts_gone AFTER DELETE ON categories BEGIN
  DELETE FROM category_counts WHERE category_id = old.id;
END;
)sql";

// A first page of the library in each order the client offers, and with each common filter,
// is a range of one of these (the row number, last in every index, breaks ties as the orders
// do); counts of the filters that the kept counts lack read only an index.
constexpr std::string_view kListingIndexes = R"sql(
CREATE INDEX videos_title ON videos(deleted_at, kind, title COLLATE NOCASE);
CREATE INDEX videos_duration ON videos(deleted_at, kind, duration);
CREATE INDEX videos_shuffle ON videos(deleted_at, kind, ((n * 2654435761) % 1000000007));
CREATE INDEX videos_favorite ON videos(deleted_at, kind, favorite, created_at);
CREATE INDEX videos_later ON videos(deleted_at, kind, watch_later_at);
CREATE INDEX videos_in_category ON videos(deleted_at, kind, category_id, created_at);
CREATE INDEX videos_shape ON videos(deleted_at, kind, width, height);
CREATE INDEX videos_last_watched ON videos(deleted_at, kind, last_watched_at, encrypted, id);
)sql";

// A video's text tracks. Each is a WebVTT file in the video's folder whose name changes with
// its content (so a served URL never goes stale), made from the file it was read from, whose
// times plus base_offset are times of the video before any trim.
constexpr std::string_view kSubtitleTracks = R"sql(
CREATE TABLE subtitle_tracks (
  id INTEGER PRIMARY KEY,
  video_id TEXT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
  file TEXT NOT NULL,
  original_file TEXT NOT NULL DEFAULT '',
  language TEXT NOT NULL DEFAULT '',
  label TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  forced INTEGER NOT NULL DEFAULT 0,
  cue_count INTEGER NOT NULL DEFAULT 0,
  charset TEXT NOT NULL DEFAULT '',
  base_offset REAL NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX subtitle_tracks_video ON subtitle_tracks(video_id, id);
)sql";

// What the tracks of videos that are not encrypted say, for search: a row per track whose
// body holds a cue per line and whose starts holds each line's start (ms, comma-separated).
// The index keeps no positions: a search asks only which tracks hold its words, and the line
// is found in the few bodies a page shows.
constexpr std::string_view kSubtitleText = R"sql(
CREATE TABLE subtitle_text (
  track_id INTEGER PRIMARY KEY REFERENCES subtitle_tracks(id) ON DELETE CASCADE,
  video_n INTEGER NOT NULL,
  starts TEXT NOT NULL,
  body TEXT NOT NULL
);
CREATE INDEX subtitle_text_video ON subtitle_text(video_n);
-- A search reads the video of each matching track here, not from rows as long as the track.
CREATE INDEX subtitle_text_track ON subtitle_text(track_id, video_n);
CREATE VIRTUAL TABLE subtitle_fts USING fts5(
  body,
  content = 'subtitle_text',
  content_rowid = 'track_id',
  detail = none,
  tokenize = 'unicode61 remove_diacritics 2',
  prefix = '2 3'
);
CREATE TRIGGER subtitle_text_added AFTER INSERT ON subtitle_text BEGIN
  INSERT INTO subtitle_fts(rowid, body) VALUES (new.track_id, new.body);
END;
CREATE TRIGGER subtitle_text_removed AFTER DELETE ON subtitle_text BEGIN
  INSERT INTO subtitle_fts(subtitle_fts, rowid, body) VALUES ('delete', old.track_id, old.body);
END;
)sql";

constexpr std::array<std::string_view, 14> kMigrations = {
    kInitialSchema,
    "ALTER TABLE videos ADD COLUMN trim_offset REAL NOT NULL DEFAULT 0;",
    "ALTER TABLE jobs ADD COLUMN run_after INTEGER;"
    "ALTER TABLE jobs ADD COLUMN sort_key REAL;",
    "ALTER TABLE videos ADD COLUMN encrypted INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE videos ADD COLUMN enc_key BLOB;"
    "ALTER TABLE videos ADD COLUMN sealed BLOB;",
    "ALTER TABLE playlists ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;"
    "UPDATE playlists SET pinned = 1 WHERE id IN "
    "(SELECT id FROM playlists ORDER BY updated_at DESC LIMIT 3);",
    "ALTER TABLE videos ADD COLUMN poster_at REAL;"
    "ALTER TABLE videos ADD COLUMN poster_file TEXT;",
    "ALTER TABLE videos ADD COLUMN watch_later_at INTEGER;",
    R"sql(CREATE TABLE devices (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER
);)sql",
    // Start-up looks for videos left pending, processing or failed: without this it reads
    // every row of a large library before it can answer.
    "CREATE INDEX videos_status ON videos(status);",
    kKeptCounts,
    kListingIndexes,
    // The vault's summary on the first screen counts the encrypted videos, a few of many.
    "CREATE INDEX videos_encrypted ON videos(encrypted) WHERE encrypted = 1;",
    kSubtitleTracks,
    kSubtitleText,
};

// A new migration raises the version that Open migrates to.
static_assert(kMigrations.size() == kSchemaVersion);

}  // namespace

std::span<const std::string_view> Migrations() { return kMigrations; }

}  // namespace zv::db
