/*
 * Fills a fresh database with made-up but repeatable videos, all drawn from one random generator,
 * so the order of draws shapes the result. Tags and categories go in first because the videos
 * refer to them by row number; each video then gets its tag links, perhaps a watch history, and
 * lastly its search row, which reads those links back. A wrapper builds the file only when it is
 * absent, then opens it in either case so that its schema and statistics are current.
 */
#include "catalogue_gen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "db/open.h"
#include "must.h"
#include "store/store.h"

namespace zv::bench {
namespace {

constexpr int64_t kDayMs = 86400000;

// Pronounceable made-up words; word i of the vocabulary is drawn with weight 1 / (i + 1).
std::vector<std::string> Vocabulary(std::mt19937_64& rng, size_t n) {
  static const char* kSyllables[] = {"la", "ra", "to", "mi", "ken", "so", "vel", "an", "dor",
                                     "is", "pe", "qu", "ta", "bri", "mo", "nu", "sha", "el",
                                     "ro", "ga", "fi", "zu", "lo", "ve", "cha", "di", "ny"};
  std::vector<std::string> words;
  std::set<std::string> seen;
  std::uniform_int_distribution<int> syl(0, std::size(kSyllables) - 1), len(2, 4);
  while (words.size() < n) {
    std::string w;
    for (int i = len(rng); i > 0; --i) w += kSyllables[syl(rng)];
    // A repeated spelling is dropped and drawn again, so the result holds exactly n distinct
    // words. The loop ends only while n stays well under the roughly half a million combinations
    // of two to four syllables.
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

// Draws an index below n, low ones most often, by searching running totals scaled to end at 1.
// With n = 3 the weights 1, 1/2 and 1/3 give about 0.545, 0.818 and 1, so a draw of 0.6 lands on
// index 1. The last total is exactly 1, so the search always finds an entry; n must be above zero.
struct Zipf {
  explicit Zipf(size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) cdf.push_back(sum += 1.0 / static_cast<double>(i + 1));
    for (double& c : cdf) c /= sum;
  }
  size_t operator()(std::mt19937_64& rng) const {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return static_cast<size_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
  }
  std::vector<double> cdf;
};

}  // namespace

void GenerateCatalogue(const std::string& path, int n) {
  auto pool = Must(db::Open(path), "open");
  auto c = Must(pool->Acquire(), "acquire");
  std::mt19937_64 rng(n);
  auto vocab = Vocabulary(rng, 8000);
  Zipf zipf(vocab.size());
  // The size must match the number of tags inserted below, since a drawn index plus one is used as
  // a tag id.
  Zipf tag_zipf(300);
  // One transaction spans every insert, which spares a commit per row and leaves nothing behind if
  // a step fails.
  auto tx = Must(db::Tx::Begin(*c), "begin");
  for (int t = 0; t < 300; ++t) {
    // Steps of seven spread the names over the vocabulary; the highest index, 299 * 7 = 2093,
    // stays inside its 8000 words.
    Must(c->Run("INSERT INTO tags(name, created_at) VALUES (?, 1)", "tag" + vocab[t * 7]),
         "tag");
  }
  for (int k = 0; k < 12; ++k) {
    Must(c->Run("INSERT INTO categories(name, created_at) VALUES (?, 1)", "cat" + vocab[k]),
         "category");
  }
  int64_t now = store::Store::Now();
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::string> ids;
  std::string series;
  int episode = 0;
  for (int i = 0; i < n; ++i) {
    std::string id = fmt::format("v{:010d}", i);
    std::string title;
    // An open series continues with probability 0.8. After "x y part 1" the counter goes from 1 to
    // 2 and gives "x y part 2"; otherwise a fresh title closes the series, and one in ten of those
    // starts another.
    if (episode > 0 && unit(rng) < 0.8) {
      title = fmt::format("{} part {}", series, ++episode);
    } else {
      int words = 2 + static_cast<int>(unit(rng) * 5);
      for (int w = 0; w < words; ++w) title += (w ? " " : "") + vocab[zipf(rng)];
      episode = 0;
      if (unit(rng) < 0.1) {
        series = title;
        episode = 1;
        title += " part 1";
      }
    }
    std::string description;
    for (int w = 5 + static_cast<int>(unit(rng) * 15); w > 0; --w) {
      description += vocab[zipf(rng)] + " ";
    }
    // The lower bound on i guarantees that ids already has entries to choose a parent from. That
    // parent may itself be a clip.
    bool clip = i > 10 && unit(rng) < 0.05;
    std::optional<std::string> parent;
    if (clip) parent = ids[static_cast<size_t>(unit(rng) * static_cast<double>(ids.size()))];
    double r = unit(rng);
    const char* status = r < 0.95 ? "ready" : r < 0.98 ? "pending" : "error";
    int64_t created = now - static_cast<int64_t>(unit(rng) * 730 * kDayMs);
    std::optional<int64_t> deleted;
    if (unit(rng) < 0.03) deleted = now - kDayMs;
    bool portrait = unit(rng) < 0.15;
    std::optional<int64_t> category;
    if (unit(rng) < 0.6) category = 1 + static_cast<int64_t>(unit(rng) * 12);
    Must(c->Run("INSERT INTO videos(id, kind, parent_id, title, description, category_id, "
                "favorite, status, duration, width, height, size, created_at, updated_at, "
                "deleted_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                id, clip ? "clip" : "video", parent, title, description, category,
                unit(rng) < 0.05, status, 30 + unit(rng) * 3600, portrait ? 1080 : 1920,
                portrait ? 1920 : 1080, int64_t{100000000}, created, created, deleted),
         "video");
    // Read at once, because the inserts into other tables below would change the connection's last
    // row id.
    int64_t row = c->LastInsertRowId();
    // Zero to four draws; a tag drawn twice is ignored, so a video can end with fewer links than
    // draws.
    for (int t = static_cast<int>(unit(rng) * 5); t > 0; --t) {
      int64_t tag = 1 + static_cast<int64_t>(tag_zipf(rng));
      Must(c->Run("INSERT OR IGNORE INTO video_tags(video_id, tag_id) VALUES (?,?)", id, tag),
           "link");
    }
    if (unit(rng) < 0.25) {
      int64_t watched = now - static_cast<int64_t>(unit(rng) * 120 * kDayMs);
      Must(c->Run("UPDATE videos SET play_count = ?, watch_seconds = ?, last_watched_at = ?, "
                  "last_position = ? WHERE n = ?",
                  1 + static_cast<int64_t>(unit(rng) * 6), unit(rng) * 3000, watched,
                  unit(rng) * 30, row),
           "watch");
      // Buckets 0, 7, 14 and so on up to 98, fifteen rows for each watched video.
      for (int b = 0; b < 100; b += 7) {
        Must(c->Run("INSERT INTO heat(video_id, bucket, weight) VALUES (?,?,?)", id, b,
                    unit(rng) * 20),
             "heat");
      }
    }
    // Must follow the tag links, which the subquery joins into one text; a video with no tags gets
    // an empty string instead of null.
    Must(c->Run("INSERT INTO videos_fts(rowid, title, description, tags) SELECT v.n, v.title, "
                "v.description, COALESCE((SELECT group_concat(t.name, ' ') FROM video_tags vt "
                "JOIN tags t ON t.id = vt.tag_id WHERE vt.video_id = v.id), '') FROM videos v "
                "WHERE v.n = ?",
                row),
         "fts");
    ids.push_back(id);
  }
  for (int j = 0; j < 40; ++j) {
    Must(c->Run("INSERT INTO jobs(video_id, kind, status, created_at) VALUES (?, 'thumbs', "
                "'failed', 1)",
                ids[static_cast<size_t>(j * 97 % n)]),
         "job");
  }
  Must(tx.Commit(), "commit");
  // Runs after the commit, as a checkpoint cannot run inside a transaction. It moves the log into
  // the main file, which lets the caller rename that file alone.
  Must(c->Exec("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE)"), "analyze");
}

void EnsureCatalogue(const std::string& path, int n) {
  if (!std::filesystem::exists(path)) {
    fmt::print(stderr, "generating {} videos into {}\n", n, path);
    // Written under another name first, so that an interrupted run leaves no half catalogue
    // for the next one to trust.
    std::string partial = path + ".partial";
    // The empty suffix is the database itself. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(partial + suffix);
    GenerateCatalogue(partial, n);
    std::filesystem::rename(partial, path);
  }
  // A catalogue kept from an older program is migrated here once, not by every server started
  // on a copy of it, and its statistics are brought to cover the indexes the migration made.
  auto pool = Must(db::Open(path), "migrate");
  auto c = Must(pool->Acquire(), "acquire");
  bool stale = false;
  {
    // (An empty partial index may have no statistics row at all.)
    auto s = Must(c->Prepare("SELECT COUNT(*) FROM pragma_index_list('videos') l WHERE "
                             "l.origin = 'c' AND l.partial = 0 AND NOT EXISTS (SELECT 1 FROM "
                             "sqlite_stat1 s WHERE s.idx = l.name)"),
                  "statistics");
    Must(s.Step(), "statistics");
    // The count is of full indexes made by CREATE INDEX that have no statistics row; a single one
    // is enough to analyse again.
    stale = s.Int(0) > 0;
  }
  if (stale) {
    fmt::print(stderr, "analysing {}\n", path);
    Must(c->Exec("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE)"), "analyze");
  }
}

}  // namespace zv::bench
