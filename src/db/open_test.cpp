/*
 * Tests opening the catalogue on real files: a new one, older ones that need migrations, a newer
 * one and one whose migration fails. CreateAtVersion builds the older files by stopping Migrate
 * early, and Open then brings them up to date. The remaining tests use a current catalogue to
 * check the schema's rules, rollback, the commit counter and writers on several threads.
 */
#include "db/open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "base/file.h"

namespace zv::db {
namespace {

// Gives each test a folder of its own, removed afterwards together with the database and its side
// files.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run at the same time out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("zv-db-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an interrupted run with the same process id may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "zv.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A catalogue created at an older schema version, as an older program left it.
  void CreateAtVersion(int version, const std::function<void(Conn&)>& fill = {}) {
    // Conn::Open does not create a file, so an empty one has to exist first.
    ASSERT_TRUE(File::Open(path_, O_RDWR | O_CREAT, 0600));
    auto conn = Conn::Open(path_);
    ASSERT_TRUE(conn) << conn.error().message();
    // Running only the scripts up to `version` leaves user_version at that number. The connection
    // closes when this function returns, before the test opens the file again.
    ASSERT_TRUE(Migrate(**conn, version));
    if (fill) fill(**conn);
  }

  static int64_t Count(Conn& c, const std::string& sql) {
    auto stmt = c.Prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message();
    EXPECT_TRUE(stmt->Step().value_or(false));
    return stmt->Int(0);
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(OpenTest, NewCatalogueHasEverySchemaObjectAndPrivateMode) {
  auto pool = Open(path_);
  ASSERT_TRUE(pool) << pool.error().message();
  auto c = (*pool)->Acquire().value();
  EXPECT_EQ(Count(*c, "PRAGMA user_version"), kSchemaVersion);
  std::set<std::string> names;
  // Leaves out SQLite's own objects and the helper tables of the full-text index. "videos_fts_%"
  // needs at least one character after "videos_fts", so the index table itself stays in the list.
  auto stmt = c->Prepare("SELECT name FROM sqlite_master WHERE type IN ('table','index') "
                         "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'videos_fts_%'")
                  .value();
  while (stmt.Step().value()) names.insert(stmt.Text(0));
  for (const char* want :
       {"settings", "categories", "tags", "videos", "video_tags", "chapters", "heat", "playlists",
        "playlist_items", "saved_searches", "jobs", "devices", "videos_fts", "videos_list",
        "videos_category", "videos_parent", "videos_watched", "videos_plays", "videos_fp",
        "videos_status", "video_counts", "category_counts", "tag_counts", "videos_title",
        "videos_duration", "videos_shuffle", "videos_favorite", "videos_later", "videos_in_category",
        "videos_shape", "videos_last_watched", "videos_encrypted",
        "video_tags_tag", "chapters_video", "playlist_items_pl", "playlist_items_video",
        "jobs_queue", "jobs_video"}) {
    EXPECT_TRUE(names.contains(want)) << want;
  }
  auto mode = c->Prepare("PRAGMA journal_mode").value();
  ASSERT_TRUE(mode.Step().value());
  EXPECT_EQ(mode.Text(0), "wal");
  EXPECT_EQ(Count(*c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(Count(*c, "PRAGMA busy_timeout"), 10000);
  EXPECT_EQ(Count(*c, "PRAGMA secure_delete"), 1);
  EXPECT_EQ(Count(*c, "PRAGMA cache_size"), -32000);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask keeps the permission bits alone, since st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The full-text table folds case and diacritics and knows 2- and 3-letter prefixes.
  ASSERT_TRUE(c->Run("INSERT INTO videos_fts(rowid, title, description, tags) VALUES(1, ?, '', '')",
                     "Crème Brûlée"));
  // "Crème Brûlée" is indexed as "creme" and "brulee"; the query matches the first as a whole word
  // and the second by its prefix.
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM videos_fts WHERE videos_fts MATCH 'creme brul*'"), 1);
}

TEST_F(OpenTest, VersionFiveGainsLaterColumnsAndKeepsRows) {
  // Names only columns that exist at version 5; the ones added later must come out as NULL.
  CreateAtVersion(5, [](Conn& c) {
    ASSERT_TRUE(c.Run("INSERT INTO videos(id, title, created_at, updated_at) VALUES('v1', 't', 1, 1)"));
  });
  auto pool = Open(path_);
  ASSERT_TRUE(pool) << pool.error().message();
  auto c = (*pool)->Acquire().value();
  EXPECT_EQ(Count(*c, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM videos WHERE watch_later_at IS NULL AND poster_at IS NULL"), 1);
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM devices"), 0);
}

TEST_F(OpenTest, VersionFourPinsTheThreeLatestPlaylists) {
  CreateAtVersion(4, [](Conn& c) {
    for (int i = 1; i <= 5; ++i) {
      // updated_at runs from 10 for p1 to 50 for p5, so p3, p4 and p5 are the three latest.
      ASSERT_TRUE(c.Run("INSERT INTO playlists(id, name, created_at, updated_at) VALUES(?, 'p', 0, ?)",
                        "p" + std::to_string(i), i * 10));
    }
  });
  auto pool = Open(path_);
  ASSERT_TRUE(pool) << pool.error().message();
  auto c = (*pool)->Acquire().value();
  // Sorted by id so that the comparison does not depend on the order of the rows.
  auto stmt = c->Prepare("SELECT id FROM playlists WHERE pinned = 1 ORDER BY id").value();
  std::vector<std::string> pinned;
  while (stmt.Step().value()) pinned.push_back(stmt.Text(0));
  EXPECT_EQ(pinned, (std::vector<std::string>{"p3", "p4", "p5"}));
}

TEST_F(OpenTest, VersionNineGainsTheCountsOfTheRowsItHas) {
  // The rows exist before the count tables do, so the migration itself has to count them. a and b
  // are live videos in category 1, with a the favourite; c is a deleted clip without a category.
  // The tag is on a and c.
  CreateAtVersion(9, [](Conn& c) {
    ASSERT_TRUE(c.Exec(R"sql(
      INSERT INTO categories(id, name, created_at) VALUES (1, 'Films', 0);
      INSERT INTO tags(id, name, created_at) VALUES (1, 'cats', 0);
      INSERT INTO videos(id, title, category_id, favorite, created_at, updated_at)
        VALUES ('a', 'a', 1, 1, 0, 0), ('b', 'b', 1, 0, 0, 0);
      INSERT INTO videos(id, kind, title, deleted_at, created_at, updated_at)
        VALUES ('c', 'clip', 'c', 5, 0, 0);
      INSERT INTO video_tags(video_id, tag_id) VALUES ('a', 1), ('c', 1);
    )sql"));
  });
  auto pool = Open(path_);
  ASSERT_TRUE(pool) << pool.error().message();
  auto c = (*pool)->Acquire().value();
  // Summed because the counts are split over further columns, and several rows can match one
  // condition.
  EXPECT_EQ(Count(*c, "SELECT SUM(n) FROM video_counts WHERE deleted = 0 AND kind = 'video'"), 2);
  EXPECT_EQ(Count(*c, "SELECT SUM(n) FROM video_counts WHERE deleted = 0 AND favorite = 1"), 1);
  EXPECT_EQ(Count(*c, "SELECT SUM(n) FROM video_counts WHERE deleted = 1 AND kind = 'clip'"), 1);
  EXPECT_EQ(Count(*c, "SELECT n FROM category_counts WHERE category_id = 1 AND deleted = 0"), 2);
  // Both a and c carry the tag, but only a is live: 2 in all, 1 with deleted = 0.
  EXPECT_EQ(Count(*c, "SELECT SUM(n) FROM tag_counts WHERE tag_id = 1"), 2);
  EXPECT_EQ(Count(*c, "SELECT n FROM tag_counts WHERE tag_id = 1 AND deleted = 0"), 1);
}

TEST_F(OpenTest, NewerCatalogueIsLeftAlone) {
  CreateAtVersion(kSchemaVersion, [](Conn& c) {
    // Raises only the version number; the tables remain those of the current schema.
    ASSERT_TRUE(c.Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1)));
  });
  auto pool = Open(path_);
  ASSERT_TRUE(pool) << pool.error().message();
  // Migrate starts its loop at the stored version, which is already past the target, so no script
  // runs and the number stays.
  EXPECT_EQ(Count(*(*pool)->Acquire().value(), "PRAGMA user_version"), kSchemaVersion + 1);
}

// The catalogue is at version 6, so the first script to run is number 7. Its error must reach the
// caller with that number in front, and its transaction must leave nothing behind.
TEST_F(OpenTest, FailedMigrationKeepsEarlierOnes) {
  CreateAtVersion(6, [](Conn& c) {
    // A column that migration 7 is about to add makes it fail.
    ASSERT_TRUE(c.Exec("ALTER TABLE videos ADD COLUMN watch_later_at INTEGER"));
  });
  auto pool = Open(path_);
  ASSERT_FALSE(pool);
  // rfind from position 0 tests for a prefix, so the rest of SQLite's message may vary.
  EXPECT_EQ(pool.error().message().rfind("migration 7: duplicate column name", 0), 0u)
      << pool.error().message();
  // Connects directly, because the full Open would run the failing migration again.
  auto c = Conn::Open(path_).value();
  // The version number is set in the same transaction as the script, so both are undone together.
  EXPECT_EQ(Count(*c, "PRAGMA user_version"), 6);
}

TEST_F(OpenTest, DeletesCascadeAndNamesAreUniqueWithoutCase) {
  auto pool = Open(path_).value();
  auto c = pool->Acquire().value();
  // Relies on the foreign_keys setting made by Conn::Open; with enforcement off, the deletes would
  // leave the dependent rows in place.
  ASSERT_TRUE(c->Exec(R"sql(
    INSERT INTO categories(id, name, created_at) VALUES (1, 'Films', 0);
    INSERT INTO tags(id, name, created_at) VALUES (1, 'cats', 0);
    INSERT INTO videos(id, title, category_id, created_at, updated_at) VALUES ('p', 'parent', 1, 0, 0);
    INSERT INTO videos(id, kind, parent_id, title, category_id, created_at, updated_at)
      VALUES ('c', 'clip', 'p', 'clip', 1, 0, 0);
    INSERT INTO video_tags VALUES ('p', 1);
    INSERT INTO chapters(video_id, start, created_at) VALUES ('p', 1, 0);
    INSERT INTO heat VALUES ('p', 3, 1.5);
    INSERT INTO playlists(id, name, created_at, updated_at) VALUES ('pl', 'x', 0, 0);
    INSERT INTO playlist_items(playlist_id, video_id, position, added_at) VALUES ('pl', 'p', 1, 0);
    INSERT INTO jobs(video_id, kind, created_at) VALUES ('p', 'ingest', 0);
    DELETE FROM videos WHERE id = 'p';
    DELETE FROM categories WHERE id = 1;
  )sql"));
  // Each of these tables got one row, and it belonged to "p", so zero shows that the delete
  // reached it.
  for (const char* table : {"video_tags", "chapters", "heat", "playlist_items", "jobs"}) {
    EXPECT_EQ(Count(*c, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // The clip outlives both its parent and its category, and only loses the references to them.
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM videos WHERE id = 'c' AND parent_id IS NULL "
                      "AND category_id IS NULL"),
            1);
  // "cats" is already there, so "CATS" must be refused, and as a conflict, not as a general
  // database error.
  auto dup = c->Run("INSERT INTO tags(name, created_at) VALUES ('CATS', 0)");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(ErrorKind::kConflict));
}

TEST_F(OpenTest, TransactionRollsBackUnlessCommitted) {
  auto pool = Open(path_).value();
  auto c = pool->Acquire().value();
  {
    // The insert goes through the connection but falls inside the transaction. Leaving the block
    // without Commit undoes it.
    auto tx = Tx::Begin(*c).value();
    ASSERT_TRUE(c->Run("INSERT INTO settings(key, value) VALUES ('a', '1')"));
  }
  {
    auto tx = Tx::Begin(*c).value();
    ASSERT_TRUE(c->Run("INSERT INTO settings(key, value) VALUES ('b', '2')"));
    ASSERT_TRUE(tx.Commit());
  }
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM settings WHERE key = 'a'"), 0);
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM settings WHERE key = 'b'"), 1);
}

TEST_F(OpenTest, CommitsCountWritesOnly) {
  auto pool = Open(path_).value();
  auto c = pool->Acquire().value();
  // Opening may have counted commits of its own, so the test compares with this value and not with
  // zero.
  uint64_t before = pool->Commits();
  EXPECT_EQ(Count(*c, "SELECT count(*) FROM settings"), 0);
  { auto tx = Tx::Begin(*c).value(); }  // rolled back
  EXPECT_EQ(pool->Commits(), before);

  ASSERT_TRUE(c->Run("INSERT INTO settings(key, value) VALUES ('a', '1')"));
  uint64_t after_one = pool->Commits();
  // Greater, not exactly one more, since a single commit can raise the counter twice.
  EXPECT_GT(after_one, before);
  {
    auto tx = Tx::Begin(*c).value();
    ASSERT_TRUE(c->Run("INSERT INTO settings(key, value) VALUES ('b', '2')"));
    EXPECT_EQ(pool->Commits(), after_one);  // nothing counts before the commit
    ASSERT_TRUE(tx.Commit());
  }
  uint64_t after_two = pool->Commits();
  EXPECT_GT(after_two, after_one);
  {
    // Counting resumes at the end of this block. The update is still committed; only the counter
    // does not show it.
    Conn::Uncounted quiet(*c);
    ASSERT_TRUE(c->Run("UPDATE settings SET value = '3' WHERE key = 'b'"));
  }
  EXPECT_EQ(pool->Commits(), after_two);
}

TEST_F(OpenTest, ConcurrentWritersWaitInsteadOfFailing) {
  // Declared before the threads, so the pool is still there when an early exit joins them.
  auto pool = Open(path_).value();
  std::vector<std::jthread> writers;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Taken before the transaction and so released after it: a rollback always happens while
        // this thread still holds the connection.
        auto c = pool->Acquire();
        if (!c) {
          ++failures;
          continue;
        }
        // Takes the write lock at the start, so threads queue here under the busy limit; a read
        // turned into a write later could fail at once.
        auto tx = Tx::Begin(**c);
        // Keys such as "3:17" are unique to a thread and a round, so no failure can come from a
        // duplicate. The chain stops at the first failed step, so nothing is written without a
        // transaction.
        if (!tx || !(*c)->Run("INSERT INTO settings(key, value) VALUES (?, 'v')",
                              std::to_string(t) + ":" + std::to_string(i)) ||
            !tx->Commit()) {
          ++failures;
        }
      }
    });
  }
  // Destroying a jthread joins it, so all writers have finished before the results are read.
  writers.clear();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads with 50 rows each make 400.
  EXPECT_EQ(Count(*pool->Acquire().value(), "SELECT count(*) FROM settings"), 400);
}

}  // namespace
}  // namespace zv::db
