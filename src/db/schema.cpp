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

constexpr std::array<std::string_view, 9> kMigrations = {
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
};

// A new migration raises the version that Open migrates to.
static_assert(kMigrations.size() == kSchemaVersion);

}  // namespace

std::span<const std::string_view> Migrations() { return kMigrations; }

}  // namespace zv::db
