// The anchor of the catalogue benchmarks: the very statements the store runs, executed
// directly through sqlite3 on the same catalogue file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/stmt.h"
#include "store/query.h"

namespace zv::bench {

class RawSql {
 public:
  // Opens `path` read-write with the server's read-side pragmas. Exits when it cannot.
  explicit RawSql(const std::string& path);
  ~RawSql();
  RawSql(const RawSql&) = delete;
  RawSql& operator=(const RawSql&) = delete;

  // Runs `sql` with `values`, touching every column of every row; returns column `key` of
  // each row as text. Exits on a statement that does not prepare.
  std::vector<std::string> Run(const std::string& sql, const std::vector<db::Value>& values,
                               int key = 0);

  // The video select with `tail`, then the tag ids of the rows read. Returns the video ids.
  std::vector<std::string> Videos(const std::string& tail, const std::vector<db::Value>& values);

  // One page of the library listing as the store reads it: the count, the page and its tags.
  // Returns the ids of the page; `total` receives the count.
  std::vector<std::string> List(const store::Query& q, int64_t limit = 60, int64_t offset = 0,
                                int64_t* total = nullptr);

  // What the store reads for the client's first screen (bootstrap): settings, tags and
  // categories with their counts, saved searches, playlists, the library's and the jobs' counts.
  void Bootstrap();

  // The detail of one video as the store reads it: the video, its chapters, heat map, clips
  // and latest jobs.
  void Full(const std::string& id);

  // What the similarity index reads: every ready video, every tag link, tags and categories.
  void IndexReads();

  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  size_t touched_ = 0;  // bytes and numbers read, so that no read can be skipped
};

// Things to ask of a generated catalogue, picked from its content.
struct Samples {
  std::string video_id;  // a ready video with tags, 100 rows in
  std::string broad;     // two letters starting the most common title word
  std::string rare;      // a title word found in two to five videos
  std::string two;       // the second and third most common title words
  std::vector<int64_t> tags;  // the two most used tags
};
Samples PickSamples(RawSql& raw);

}  // namespace zv::bench
