/*
 * Exercises the store's video methods through store_ on the fixture's database: creating,
 * updating, tagging, trashing, listing and deleting videos, and the JSON built from them. Raw SQL
 * through Exec sets up states directly, and Int and Text read the tables back, so a check does not
 * depend only on the store's own answers. KeptCountsTest adds a recount of the rows, which one
 * long test runs after each of a series of pseudo-random changes. The changes there build on each
 * other, so a count that goes wrong is caught at the step that broke it.
 */
#include <gtest/gtest.h>

#include <random>

#include "store/catalogue_fixture.h"

// GCC 12 reports the string member of a moved std::variant<..., std::string> (db::Value) as
// possibly uninitialised when a vector of them grows; a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace zv::store {
namespace {

class VideosTest : public CatalogueTest {
 protected:
  // ASSERT_TRUE leaves only this helper, not the test that called it. A caller that must stop
  // after a failed insert has to look at HasFatalFailure itself, as the random test below does.
  void Create(const std::string& id, const std::string& title, const std::string& kind = "",
              const std::string& fingerprint = "",
              const std::optional<std::string>& parent = std::nullopt) {
    NewVideo nv;
    nv.id = id;
    nv.title = title;
    nv.kind = kind;
    nv.fingerprint = fingerprint;
    nv.parent_id = parent;
    auto r = store_->CreateVideo(st_, nv);
    ASSERT_TRUE(r) << r.error().message();
  }
  // Asks for kind "all" so that clips are found as well as videos. Ids come back in the order
  // ListVideos gives them; the callers compare either a single id or just the number of matches.
  std::vector<std::string> Search(const std::string& words) {
    Query q;
    q.q = words;
    q.kind = "all";
    std::vector<std::string> ids;
    auto page = store_->ListVideos(st_, 0, 200, q);
    EXPECT_TRUE(page) << page.error().message();
    for (const auto& v : page->items) ids.push_back(v.id);
    return ids;
  }
};

TEST_F(VideosTest, CreateVideoDefaultsToAPendingVideoFoundBySearch) {
  Create("aaaaaaaaaaa", "Holiday in Lisbon");
  auto v = store_->GetVideo(st_, "aaaaaaaaaaa").value();
  // Create passed an empty kind, which is stored as "video"; the empty fingerprint likewise reads
  // back as no value rather than as an empty string.
  EXPECT_EQ(v.kind, "video");
  EXPECT_EQ(v.status, "pending");
  EXPECT_FALSE(v.fingerprint.has_value());
  EXPECT_EQ(v.created_at, v.updated_at);
  // "lisb" is only the beginning of "Lisbon" and in another case, so this needs both prefix
  // matching and case folding in the search.
  EXPECT_EQ(Search("lisb"), std::vector<std::string>{"aaaaaaaaaaa"});
  EXPECT_TRUE(store_->GetVideo(st_, "missing").error().Is(ErrorKind::kNotFound));
}

TEST_F(VideosTest, UpdateVideoCases) {
  Create("v1", "Old title");
  // An old timestamp makes a later stamp visible without waiting for the clock: whatever the store
  // writes is above 1, and a value still at 1 means nothing touched the row.
  Exec("UPDATE videos SET updated_at = 1 WHERE id = 'v1'");
  struct Case {
    std::string name;
    std::string id;
    std::vector<Change> changes;
    ErrorKind want_error;  // kInternal for success
    std::string message;
  };
  // The first case puts a valid title change ahead of the refused id, so a store that applied
  // changes one by one would leave "x" behind. The last shows that an empty list succeeds even
  // when the id has no row.
  const Case cases[] = {
      {"id is not updatable", "v1", {{"title", "x"}, {"id", "v2"}}, ErrorKind::kInvalid,
       "column \"id\" not updatable"},
      {"missing row", "nope", {{"title", "x"}}, ErrorKind::kNotFound, "not found"},
      {"empty list", "nope", {}, ErrorKind::kInternal, ""},
  };
  for (const auto& c : cases) {
    auto r = store_->UpdateVideo(st_, c.id, c.changes);
    if (c.want_error == ErrorKind::kInternal) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().Is(c.want_error)) << c.name;
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
  }
  // Neither the refused list nor the empty one may have changed the title or the timestamp.
  EXPECT_EQ(Text("SELECT title FROM videos WHERE id = 'v1'"), "Old title");
  EXPECT_EQ(Int("SELECT updated_at FROM videos WHERE id = 'v1'"), 1);

  // Covers the kinds of value a change can hold: an Expr is worked out by the database from the
  // row's present value (v_file goes from 0 to 1), an empty optional is passed for duration, and a
  // bool sets the flag.
  ASSERT_TRUE(store_->UpdateVideo(st_, "v1",
                                  {{"v_file", Expr{"v_file + 1"}},
                                   {"title", "New title"},
                                   {"duration", std::optional<double>()},
                                   {"favorite", true}}));
  auto v = store_->GetVideo(st_, "v1").value();
  EXPECT_EQ(v.v_file, 1);
  EXPECT_TRUE(v.favorite);
  EXPECT_GT(v.updated_at, 1);
  // The search index has to follow the title: the new word finds the video and the old one no
  // longer does.
  EXPECT_EQ(Search("new"), std::vector<std::string>{"v1"});
  EXPECT_TRUE(Search("old").empty());
}

TEST_F(VideosTest, TagsAreCleanedDedupedAndRemovedIgnoringCase) {
  Create("v1", "a");
  Exec("UPDATE videos SET updated_at = 1 WHERE id = 'v1'");
  // Four inputs give two tags. The first is trimmed and its inner spaces joined into "Road Trip",
  // the second equals it when case is ignored, the empty one is dropped, and "Beach" stays.
  ASSERT_TRUE(store_->SetTags(st_, "v1", {"  Road  Trip ", "road trip", "", "Beach"}));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM tags"), 2);
  // The lowest id is the tag made first, so this also shows that the first spelling wins over the
  // later "road trip".
  EXPECT_EQ(Text("SELECT name FROM tags ORDER BY id LIMIT 1"), "Road Trip");
  auto v = store_->GetVideo(st_, "v1").value();
  // By name: Beach before Road Trip.
  EXPECT_EQ(v.tag_ids, (std::vector<int64_t>{2, 1}));
  EXPECT_GT(v.updated_at, 1);
  // The title is just "a", so the match can only come from the tag's name.
  EXPECT_EQ(Search("road"), std::vector<std::string>{"v1"});

  // Removal ignores case too, and the search must forget the tag's words along with the link.
  ASSERT_TRUE(store_->RemoveTags(st_, {"v1"}, {"ROAD TRIP"}));
  EXPECT_EQ(store_->GetVideo(st_, "v1").value().tag_ids, std::vector<int64_t>{2});
  EXPECT_TRUE(Search("road").empty());

  Create("v2", "b");
  // "beach" meets the existing "Beach", which v1 already has, so v1 gains only Sun while v2 gains
  // both: 1 + 1 + 2 = 4 links.
  ASSERT_TRUE(store_->AddTags(st_, {"v1", "v2"}, {"beach", "Sun"}));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM video_tags"), 4);
  EXPECT_EQ(Search("sun").size(), 2u);
}

TEST_F(VideosTest, TrashCountsOnlyRowsThatChange) {
  for (const char* id : {"a", "b", "c"}) Create(id, id);
  EXPECT_EQ(store_->SoftDelete(st_, {"a"}).value(), 1);
  // "a" is already in the trash and "missing" has no row, so only "b" counts.
  EXPECT_EQ(store_->SoftDelete(st_, {"a", "b", "missing"}).value(), 1);
  EXPECT_EQ(store_->SoftDelete(st_, {}).value(), 0);
  auto trash = store_->TrashedIDs(st_, 0).value();
  // Sorted so that the check does not depend on the order in which the trash is listed.
  std::sort(trash.begin(), trash.end());
  EXPECT_EQ(trash, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(store_->TrashedIDs(st_, 1).value().empty());
  // An empty status means no filter on status; trashed rows are still left out.
  EXPECT_EQ(store_->AllVideoIDs(st_, "").value(), std::vector<std::string>{"c"});
  // "c" was never trashed, so restoring it changes nothing and is not counted.
  EXPECT_EQ(store_->Restore(st_, {"a", "c"}).value(), 1);
  // "a" comes back with the pending status it had before it was trashed.
  EXPECT_EQ(store_->AllVideoIDs(st_, "pending").value(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(store_->AllVideoIDs(st_, "ready").value().empty());
}

TEST_F(VideosTest, LockedVideoHidesItsHistory) {
  Create("enc", "");
  // The row is put into its encrypted state by hand, with a watch history still in its columns, so
  // that the reads below have something to hide.
  Exec("UPDATE videos SET encrypted = 1, play_count = 3, last_position = 12.5, "
       "last_watched_at = 99, watch_seconds = 40, sealed = x'00' WHERE id = 'enc'");
  Exec("INSERT INTO heat(video_id, bucket, weight) VALUES ('enc', 3, 1.0)");
  auto lite = store_->GetLite(st_, "enc").value();
  EXPECT_EQ(lite.title, "");
  EXPECT_TRUE(lite.locked);
  // The row still holds 3 plays. The history is withheld when the video is read, not erased.
  EXPECT_EQ(lite.play_count, 0);
  EXPECT_FALSE(lite.last_position.has_value());
  EXPECT_FALSE(lite.last_watched_at.has_value());
  // The full view must hide the heat row and the 40 watched seconds in the same way.
  auto full = store_->Full(st_, "enc").value();
  EXPECT_TRUE(full.heat.empty());
  EXPECT_EQ(full.watch_seconds, 0);
}

TEST_F(VideosTest, FingerprintsAndDuplicateGroups) {
  // Created first so that it is the oldest row with fp1; once trashed it must lose to "a" in the
  // lookups below.
  Create("t", "in trash", "", "fp1");
  Create("a", "a", "", "fp1");
  Create("b", "b", "", "fp1");
  Create("c", "c", "", "fp1");
  Create("clip", "clip", "clip", "fp2", "a");
  Create("d", "d", "", "fp2");
  Create("e", "e");
  Create("f", "f");
  ASSERT_TRUE(store_->SoftDelete(st_, {"t"}));
  // Two rows share an empty fingerprint. If that counted as a value, they would form a second
  // group.
  Exec("UPDATE videos SET fingerprint = '' WHERE id IN ('e', 'f')");

  auto groups = store_->DuplicateGroups(st_).value();
  // Only fp1 makes a group: without the trashed "t" it has a, b and c. fp2 has a single row that
  // is not a clip, and empty fingerprints do not group.
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].size(), 3u);
  EXPECT_EQ(groups[0][0].id, "a");
  EXPECT_EQ(groups[0][2].id, "c");

  EXPECT_EQ(store_->FindByFingerprint(st_, "fp1").value(), "a");
  EXPECT_TRUE(store_->FindByFingerprint(st_, "nope").error().Is(ErrorKind::kNotFound));
  // No row has fp3, so it gets no entry at all, which leaves two keys for three fingerprints
  // asked.
  auto by_fp = store_->VideosByFingerprint(st_, {"fp1", "fp2", "fp3"}).value();
  EXPECT_EQ(by_fp.size(), 2u);
  EXPECT_EQ(by_fp["fp1"].id, "a");  // outside the trash beats the older trashed row
  EXPECT_EQ(by_fp["fp2"].id, "d");  // clips do not count
}

TEST_F(VideosTest, CountsAndDeleteVideoRow) {
  auto zero = store_->Counts(st_).value();
  // Comparing the dumped text fixes the names and order of the keys as well as the zeros, which
  // must be there even when the table is empty.
  EXPECT_EQ(ToJson(zero).dump(),
            R"({"videos":0,"clips":0,"favorites":0,"watch_later":0,"trash":0,"processing":0})");

  Create("p", "parent words");
  Create("c1", "clip", "clip", "", "p");
  ASSERT_TRUE(store_->SetTags(st_, "p", {"x"}));
  // Chapters and jobs, like the tag link above, hang on the parent and must go when its row goes.
  Exec("INSERT INTO chapters(video_id, start, title, created_at) VALUES ('p', 0, 'c', 1)");
  Exec("INSERT INTO jobs(video_id, kind, created_at) VALUES ('p', 'thumbs', 1)");
  auto counts = store_->Counts(st_).value();
  EXPECT_EQ(counts.videos, 1);
  EXPECT_EQ(counts.clips, 1);
  // Both the video and its clip are still pending, so processing counts clips too.
  EXPECT_EQ(counts.processing, 2);

  ASSERT_TRUE(store_->DeleteVideoRow(st_, "p"));
  // Deleting the same id again finds no row, and that is an error rather than a silent success.
  EXPECT_TRUE(store_->DeleteVideoRow(st_, "p").error().Is(ErrorKind::kNotFound));
  EXPECT_TRUE(Search("parent").empty());
  // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM video_tags") + Int("SELECT COUNT(*) FROM chapters") +
                Int("SELECT COUNT(*) FROM jobs"),
            0);
  // The clip outlives its parent; only its link to the parent is cleared.
  EXPECT_FALSE(store_->GetVideo(st_, "c1").value().parent_id.has_value());
}

TEST_F(VideosTest, FullCarriesDetailsInKeyOrder) {
  Create("p", "Parent");
  // The clips are created in reverse, so finding c1 first below cannot come from the order of
  // insertion. Their source_start values, 5 and 20, agree with the expected order.
  Create("c2", "Second clip", "clip", "", "p");
  Create("c1", "First clip", "clip", "", "p");
  Exec("UPDATE videos SET source_start = 20 WHERE id = 'c2'");
  Exec("UPDATE videos SET source_start = 5 WHERE id = 'c1'");
  Exec("UPDATE videos SET sprite = '{\"interval\":2.5,\"cols\":10,\"rows\":3,\"tile_w\":160,"
       "\"tile_h\":90,\"count\":30}', original_ext = 'mkv', poster_file = 'poster.jpg', "
       "watch_seconds = 7 WHERE id = 'p'");
  // The later chapter goes in first, so "Intro" at the head of the list shows that chapters are
  // ordered by start and not by insertion.
  Exec("INSERT INTO chapters(video_id, start, title, created_at) VALUES ('p', 30, 'Later', 1), "
       "('p', 0, 'Intro', 1)");
  // Heat is scaled by its peak: weights 4 and 1 become 4/4 = 1 and 1/4 = 0.25, within a list of
  // 100 buckets.
  Exec("INSERT INTO heat(video_id, bucket, weight) VALUES ('p', 0, 4), ('p', 1, 1)");
  // Jobs get rising ids in this order, so the finished thumbs job replaces the failed one and two
  // jobs remain of three.
  Exec("INSERT INTO jobs(video_id, kind, status, created_at) VALUES ('p', 'thumbs', 'failed', 1), "
       "('p', 'preview', 'done', 1), ('p', 'thumbs', 'done', 1)");

  auto f = store_->Full(st_, "p").value();
  auto j = ToJson(f);
  std::vector<std::string> keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  // The comparison is by position, so a key that is added, dropped or moved fails the test. A
  // change to ToJson's fields has to be repeated here.
  const std::vector<std::string> want = {
      "id", "kind", "parent_id", "title", "duration", "width", "height", "size", "status",
      "error", "attention", "compatible", "favorite", "watch_later", "category_id", "tag_ids",
      "created_at", "updated_at", "deleted_at", "play_count", "last_watched_at",
      "last_position", "lqip", "v", "encrypted", "locked", "description", "original_name",
      "container", "video_codec", "audio_codec", "bitrate", "fps", "has_original",
      "original_size", "sprite", "chapters", "subtitles", "heat", "intro_end", "intro_suggested",
      "poster_at", "poster_custom", "source_start", "source_end", "parent", "clips", "jobs",
      "watch_seconds"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(j["tag_ids"].dump(), "[]");
  EXPECT_EQ(j["v"].dump(), R"({"file":0,"thumb":0,"preview":0,"sprite":0})");
  EXPECT_EQ(j["sprite"].dump(),
            R"({"interval":2.5,"cols":10,"rows":3,"tile_w":160,"tile_h":90,"count":30})");
  EXPECT_TRUE(j["attention"].get<bool>());
  EXPECT_TRUE(j["has_original"].get<bool>());
  EXPECT_TRUE(j["poster_custom"].get<bool>());
  // A video without a parent still carries the key, with null as its value.
  EXPECT_EQ(j["parent"], nullptr);
  EXPECT_EQ(j["chapters"][0]["title"], "Intro");
  ASSERT_EQ(f.heat.size(), 100u);
  EXPECT_EQ(f.heat[0], 1);
  EXPECT_EQ(f.heat[1], 0.25);
  ASSERT_EQ(f.clips.size(), 2u);
  EXPECT_EQ(f.clips[0].id, "c1");
  ASSERT_EQ(f.jobs.size(), 2u);  // the latest of each kind, by id
  EXPECT_EQ(f.jobs[0].kind, "preview");
  EXPECT_EQ(f.jobs[1].status, "done");
  EXPECT_EQ(f.watch_seconds, 7);

  // A clip names its parent. With no heat recorded its list is empty, not 100 zeros.
  auto clip = store_->Full(st_, "c1").value();
  ASSERT_TRUE(clip.parent.has_value());
  EXPECT_EQ(clip.parent->title, "Parent");
  EXPECT_EQ(ToJson(clip)["heat"].dump(), "[]");

  // Text in the sprite column that is not JSON turns into null, and the rest of the video must
  // still load.
  Exec("UPDATE videos SET sprite = 'not json' WHERE id = 'p'");
  EXPECT_EQ(ToJson(store_->Full(st_, "p").value())["sprite"], nullptr);
}

TEST_F(VideosTest, ListsLongerThanTheVariableLimitStillWork) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1200; ++i) ids.push_back("id" + std::to_string(i));
  // One recursive statement counts from 0 to 1199 and inserts id0 to id1199, the same ids as the
  // list above, without 1200 separate calls.
  Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199) "
       "INSERT INTO videos(id, title, created_at, updated_at) SELECT 'id' || i, 'x', 1, 1 FROM n");
  ids.push_back("missing");
  ids.push_back("id7");
  auto lites = store_->VideosByIDs(st_, ids).value();
  // The result follows the list asked for: 1200 rows plus the repeated id7 at the end make 1201,
  // and "missing" is skipped.
  ASSERT_EQ(lites.size(), 1201u);
  EXPECT_EQ(lites.front().id, "id0");
  EXPECT_EQ(lites.back().id, "id7");
  // Here rows are counted, not ids asked for, so the repeated id7 adds nothing and the answer is
  // 1200.
  EXPECT_EQ(store_->SoftDelete(st_, ids).value(), 1200);
}

TEST_F(VideosTest, StoppedTokenCancels) {
  std::stop_source stop;
  stop.request_stop();
  // No video "x" exists either, so cancellation has to be noticed before a missing row could be
  // reported.
  auto r = store_->GetVideo(stop.get_token(), "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kCancelled));
}

// The counts the first screen shows, as a full recount of the rows finds them.
class KeptCountsTest : public VideosTest {
 protected:
  // Rows of the kept count tables that a recount does not give, and recounted rows that the
  // tables lack (zero counts are no rows).
  int64_t Differences() {
    int64_t d = 0;
    // Each pair holds the kept rows and the query that recounts them. EXCEPT matches columns by
    // position, so both queries must list the same columns in the same order.
    const std::pair<std::string, std::string> tables[] = {
        {"SELECT deleted, kind, status, favorite, later, n FROM video_counts WHERE n != 0",
         "SELECT deleted_at IS NOT NULL, kind, status, favorite, watch_later_at IS NOT NULL, "
         "COUNT(*) FROM videos GROUP BY 1, 2, 3, 4, 5"},
        {"SELECT category_id, deleted, kind, n FROM category_counts WHERE n != 0",
         "SELECT category_id, deleted_at IS NOT NULL, kind, COUNT(*) FROM videos WHERE "
         "category_id IS NOT NULL GROUP BY 1, 2, 3"},
        {"SELECT tag_id, deleted, kind, n FROM tag_counts WHERE n != 0",
         "SELECT vt.tag_id, v.deleted_at IS NOT NULL, v.kind, COUNT(*) FROM video_tags vt JOIN "
         "videos v ON v.id = vt.video_id GROUP BY 1, 2, 3"},
    };
    for (const auto& [kept, recount] : tables) {
      // One direction alone would miss rows found only on the other side. A wrong number shows in
      // both: a kept 3 against a recounted 2 adds 2 to d.
      d += Int("SELECT COUNT(*) FROM (" + kept + " EXCEPT " + recount + ")");
      d += Int("SELECT COUNT(*) FROM (" + recount + " EXCEPT " + kept + ")");
    }
    return d;
  }
  // What the store answers against a recount: counts, tags and categories.
  void ExpectRecounted(const std::string& step) {
    // Adds the step to each failure message below, since the same checks run hundreds of times.
    SCOPED_TRACE(step);
    EXPECT_EQ(Differences(), 0);
    auto counts = store_->Counts(st_).value();
    const std::string live = "SELECT COUNT(*) FROM videos WHERE deleted_at IS NULL";
    EXPECT_EQ(counts.videos, Int(live + " AND kind = 'video'"));
    EXPECT_EQ(counts.clips, Int(live + " AND kind = 'clip'"));
    EXPECT_EQ(counts.favorites, Int(live + " AND favorite = 1"));
    EXPECT_EQ(counts.watch_later, Int(live + " AND watch_later_at IS NOT NULL"));
    EXPECT_EQ(counts.trash, Int("SELECT COUNT(*) FROM videos WHERE deleted_at IS NOT NULL"));
    EXPECT_EQ(counts.processing, Int(live + " AND status IN ('pending','processing')"));
    const auto tags = store_->Tags(st_).value();
    for (const auto& t : tags) {
      EXPECT_EQ(t.count, Int("SELECT COUNT(*) FROM video_tags vt JOIN videos v ON v.id = "
                             "vt.video_id AND v.deleted_at IS NULL WHERE vt.tag_id = ?",
                             t.id))
          << t.name;
      // The single lookup must agree with the list, which may be read by another query.
      EXPECT_EQ(store_->GetTag(st_, t.id).value().count, t.count);
    }
    // The loop sees only tags that were returned; this catches one that the list leaves out, such
    // as a tag without videos.
    EXPECT_EQ(static_cast<int64_t>(tags.size()), Int("SELECT COUNT(*) FROM tags"));
    const auto categories = store_->Categories(st_).value();
    for (const auto& c : categories) {
      EXPECT_EQ(c.count, Int("SELECT COUNT(*) FROM videos WHERE category_id = ? AND deleted_at "
                             "IS NULL",
                             c.id))
          << c.name;
      EXPECT_EQ(store_->GetCategory(st_, c.id).value().count, c.count);
    }
  }
};

TEST_F(KeptCountsTest, KeptCountsEqualARecountAfterEveryKindOfChange) {
  // The fixed seed repeats the same run of changes, so a failing step can be reached again.
  std::mt19937 rng(20261218);
  // Gives 0 to n - 1. n must be above 0, so the lists picked from must never become empty; cases
  // 11 and 13 see to that.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const std::vector<std::string> tag_names = {"cats", "dogs", "sea", "snow", "city"};
  std::vector<int64_t> categories;
  for (const char* name : {"Films", "Family", "Travel"}) {
    categories.push_back(store_->CreateCategory(st_, name, "").value().id);
  }
  std::vector<std::string> ids;
  auto any = [&] { return ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))]; };
  for (int i = 0; i < 12; ++i) {
    ids.push_back("v" + std::to_string(i));
    Create(ids.back(), "video " + std::to_string(i), i % 4 == 0 ? "clip" : "");
  }
  ExpectRecounted("created");
  const std::vector<std::string> statuses = {"pending", "processing", "ready", "error"};
  for (int step = 0; step < 300; ++step) {
    const int op = pick(14);
    // A copy, because case 0 can move the strings in ids as it grows, and case 11 erases from ids
    // by this very value.
    const std::string id = any();
    // Empty one time in three; case 4 then writes the empty value to the column, so leaving a
    // category is covered as well as joining one.
    std::optional<int64_t> category;
    if (pick(3) > 0) {
      category = categories[static_cast<size_t>(pick(static_cast<int>(categories.size())))];
    }
    switch (op) {
      case 0: {
        ids.push_back("n" + std::to_string(step));
        Create(ids.back(), "new " + std::to_string(step), pick(3) == 0 ? "clip" : "");
        if (category) {
          ASSERT_TRUE(store_->UpdateVideo(st_, ids.back(), {{"category_id", *category}}));
        }
        break;
      }
      case 1:
        ASSERT_TRUE(store_->UpdateVideo(
            st_, id, {{"status", statuses[static_cast<size_t>(pick(4))]}}));
        break;
      case 2:
        // About half of these write the value already there, which must leave the counts as they
        // are.
        ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"favorite", int64_t{pick(2)}}}));
        break;
      case 3:
        // At step 0 the stored time is 0. It still counts as set, since the recount asks for NOT
        // NULL and not for a value above zero.
        ASSERT_TRUE(store_->UpdateVideo(
            st_, id, {{"watch_later_at", pick(2) ? std::optional<int64_t>(step) : std::nullopt}}));
        break;
      case 4:
        ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"category_id", category}}));
        break;
      case 5:
        // Flips the kind by plain SQL, past the store's methods; the kept counts have to follow
        // such a write too.
        Exec("UPDATE videos SET kind = CASE kind WHEN 'clip' THEN 'video' ELSE 'clip' END "
             "WHERE id = ?", id);
        break;
      case 6: {
        // Each name is taken one time in three, so the list is sometimes empty.
        std::vector<std::string> names;
        for (const auto& t : tag_names) {
          if (pick(3) == 0) names.push_back(t);
        }
        ASSERT_TRUE(store_->SetTags(st_, id, names));
        break;
      }
      case 7:
        // any() can return id itself, so the same video may be named twice and must gain the tag
        // once. The same holds for the pairs in the cases below.
        ASSERT_TRUE(store_->AddTags(st_, {id, any()}, {tag_names[static_cast<size_t>(pick(5))]}));
        break;
      case 8:
        ASSERT_TRUE(
            store_->RemoveTags(st_, {id, any()}, {tag_names[static_cast<size_t>(pick(5))]}));
        break;
      case 9:
        ASSERT_TRUE(store_->SoftDelete(st_, {id, any()}));
        break;
      case 10:
        ASSERT_TRUE(store_->Restore(st_, {id, any()}));
        break;
      case 11:
        // At least four ids stay, so any() has something to choose from in later steps.
        if (ids.size() > 4) {
          ASSERT_TRUE(store_->DeleteVideoRow(st_, id));
          std::erase(ids, id);
        }
        break;
      case 12: {
        // Encryption blanks the texts and leaves every counted column alone.
        auto r = store_->MarkEncrypted(st_, id, "wrapped", "sealed", std::nullopt);
        // A refusal as kInvalid is accepted here; the counts must be right whether or not the
        // video was encrypted.
        ASSERT_TRUE(r || r.error().Is(ErrorKind::kInvalid)) << r.error().message();
        break;
      }
      case 13: {
        // A tag merged into another by a rename, or deleted; a category deleted.
        auto tags = store_->Tags(st_).value();
        // A merge needs two tags: the first takes the second's name, and videos that had both must
        // then be counted once.
        if (tags.size() > 1 && pick(2) == 0) {
          ASSERT_TRUE(store_->RenameTag(st_, tags[0].id, tags[1].name));
        } else if (!tags.empty()) {
          ASSERT_TRUE(store_->DeleteTag(st_, tags.back().id));
        }
        // One category is kept because pick cannot choose from none. The deleted id leaves the
        // list so that later steps do not assign it.
        if (pick(4) == 0 && categories.size() > 1) {
          ASSERT_TRUE(store_->DeleteCategory(st_, categories.back()));
          categories.pop_back();
        }
        break;
      }
    }
    // A fatal failure inside Create ends only that helper, so the loop has to stop itself.
    if (HasFatalFailure()) return;
    ExpectRecounted("step " + std::to_string(step) + ", change " + std::to_string(op));
    // Wrong counts would carry over, and each later step would report the same fault again; the
    // first one names the change that caused it.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace zv::store
