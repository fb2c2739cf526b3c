/*
 * Pins down the exact SQL text and bound values that the query builders produce, and the word
 * splitting, prefix matching, quoting and name cleaning around them, without opening a database.
 * The larger tests are tables: a case holds a name, an input and the expected output, and one loop
 * runs the builders over the table. With() makes the queries inside those tables. Text is compared
 * character by character, so a changed space or a reordered condition in a builder needs the same
 * change here.
 */
#include "store/query.h"

#include <gtest/gtest.h>

#include "store/words.h"

namespace zv::store {
namespace {

using V = std::vector<db::Value>;

// Starts from a default Query and lets `fill` set just the members under test, so that a query can
// be written as one expression inside a case table. What `fill` leaves alone keeps its default.
Query With(auto&& fill) {
  Query q;
  fill(q);
  return q;
}

TEST(QueryTest, WhereBuildsEachConditionWithItsValues) {
  // The two conditions that an empty query still gets: not in the trash, and of kind 'video'. Most
  // cases append to them; the trash and kind cases spell out their own text because they change
  // this part.
  const std::string kBase = " WHERE v.deleted_at IS NULL AND v.kind = 'video'";
  // 600 ids are more than kMaxInlineList (500), which forces the json_each() form checked at the
  // end of the test.
  std::vector<std::string> many_ids;
  for (int i = 0; i < 600; ++i) many_ids.push_back("id" + std::to_string(i));
  struct Case {
    std::string name;
    Query q;
    std::string join;   // exact join text
    std::string where;  // exact condition text
    V values;
  };
  // The match expression is bound twice, once for the video index and once for the subtitle index.
  // bm25() gives lower numbers to better matches, so the fixed 1e9 puts a hit found only in
  // subtitles behind the video hits. GROUP BY with min(rank) folds several hits of one video into
  // a single row with its best rank; without it the join would list the video more than once.
  const std::string kFtsJoin =
      " JOIN (SELECT fid, min(rank) AS rank FROM ("
      "SELECT rowid AS fid, bm25(videos_fts, 10.0, 2.0, 5.0) AS rank FROM videos_fts "
      "WHERE videos_fts MATCH ? UNION ALL "
      "SELECT s.video_n, 1e9 FROM subtitle_fts "
      "JOIN subtitle_text s INDEXED BY subtitle_text_track ON s.track_id = subtitle_fts.rowid "
      "WHERE subtitle_fts MATCH ?) "
      "GROUP BY fid) f ON f.fid = v.n";
  // In the search case the comma and the exclamation mark vanish, and both words become prefix
  // terms. Text without a letter or digit, such as "?!- ...", yields no words and therefore
  // neither a join nor values, just like an empty query.
  const Case cases[] = {
      {"empty", {}, "", kBase, {}},
      {"search", With([](Query& q) { q.q = "Hello, wor!"; }), kFtsJoin, kBase,
       {std::string("\"Hello\"* \"wor\"*"), std::string("\"Hello\"* \"wor\"*")}},
      {"punctuation is no search", With([](Query& q) { q.q = "?!- ..."; }), "", kBase, {}},
      {"encrypted matches", With([](Query& q) {
         // The match on e1 comes from its sealed text, not from the index, so an inner join would
         // drop it. The LEFT join keeps such rows, and the added condition then admits either an
         // index hit or a listed id. The id is quoted into the text, so the values are still just
         // the two match expressions.
         q.q = "rome";
         q.encrypted_matches = {"e1"};
       }),
       " LEFT" + kFtsJoin,
       " WHERE (f.fid IS NOT NULL OR v.id IN ('e1')) AND v.deleted_at IS NULL AND v.kind = "
       "'video'",
       {std::string("\"rome\"*"), std::string("\"rome\"*")}},
      {"trash", With([](Query& q) { q.trash = true; }), "",
       " WHERE v.deleted_at IS NOT NULL AND v.kind = 'video'", {}},
      {"both kinds", With([](Query& q) { q.kind = "all"; }), "", " WHERE v.deleted_at IS NULL",
       {}},
      {"clips", With([](Query& q) { q.kind = "clip"; }), "",
       " WHERE v.deleted_at IS NULL AND v.kind = 'clip'", {}},
      {"not favourite", With([](Query& q) { q.favorite = false; }), "",
       kBase + " AND v.favorite = ?", {int64_t{0}}},
      {"not on watch later", With([](Query& q) { q.watch_later = false; }), "",
       kBase + " AND v.watch_later_at IS NULL", {}},
      {"no category wins", With([](Query& q) {
         // With both set, category 4 appears in neither the text nor the values.
         q.no_category = true;
         q.category_id = 4;
       }),
       "", kBase + " AND v.category_id IS NULL", {}},
      {"category", With([](Query& q) { q.category_id = 4; }), "",
       kBase + " AND v.category_id = ?", {int64_t{4}}},
      {"all tags", With([](Query& q) {
         // The subquery counts the matching tag rows of a video and compares the count with the
         // number of tags, bound last. For tags 3 and 5 a video with tag 3 alone counts 1, not 2,
         // and drops out. This relies on video_tags holding a video and tag pair at most once.
         q.tags = {3, 5};
         q.tag_mode = "all";
       }),
       "",
       kBase + " AND v.id IN (SELECT video_id FROM video_tags WHERE tag_id IN (?,?) GROUP BY "
               "video_id HAVING COUNT(*) = ?)",
       {int64_t{3}, int64_t{5}, int64_t{2}}},
      {"any tag", With([](Query& q) { q.tags = {3}; }), "",
       kBase + " AND EXISTS (SELECT 1 FROM video_tags vt WHERE vt.video_id = v.id AND vt.tag_id "
               "IN (?))",
       {int64_t{3}}},
      {"excluded tags", With([](Query& q) { q.exclude_tags = {7, 8}; }), "",
       kBase + " AND NOT EXISTS (SELECT 1 FROM video_tags vt WHERE vt.video_id = v.id AND "
               "vt.tag_id IN (?,?))",
       {int64_t{7}, int64_t{8}}},
      {"attention", With([](Query& q) { q.status = "attention"; }), "",
       kBase + " AND (v.status = 'error' OR EXISTS (SELECT 1 FROM jobs j WHERE j.video_id = v.id "
               "AND j.status = 'failed'))",
       {}},
      {"processing", With([](Query& q) { q.status = "processing"; }), "",
       kBase + " AND v.status IN ('pending','processing')", {}},
      {"unknown values add nothing", With([](Query& q) {
         // Unrecognised words are ignored rather than refused, so the listing is simply not
         // narrowed by them.
         q.status = "bogus";
         q.res = "8k";
         q.orientation = "round";
         q.watched = "maybe";
       }),
       "", kBase, {}},
      {"durations", With([](Query& q) {
         // likely() is a hint to SQLite's query planner and returns its argument unchanged, so the
         // result is the same as with the bare comparisons.
         q.min_duration = 1.5;
         q.max_duration = 60;
       }),
       "", kBase + " AND likely(v.duration >= ?) AND likely(v.duration <= ?)", {1.5, 60.0}},
      {"hd", With([](Query& q) { q.res = "hd"; }), "",
       kBase + " AND min(v.width, v.height) >= 720 AND min(v.width, v.height) < 1080", {}},
      {"square", With([](Query& q) { q.orientation = "square"; }), "",
       kBase + " AND v.width BETWEEN v.height * 0.95 AND v.height * 1.05", {}},
      {"unwatched counts locked videos", With([](Query& q) {
         // The watch history of a locked video must not show, so such a video counts as unwatched
         // here and is shut out of the watched and in_progress cases below. With nothing unlocked
         // the list is empty; SQLite accepts NOT IN () and finds it true, which makes every
         // encrypted video locked.
         q.watched = "unwatched";
         q.unlocked = {"a'b", "c"};
       }),
       "",
       kBase + " AND ((v.play_count = 0 AND v.last_watched_at IS NULL) OR (v.encrypted = 1 AND "
               "v.id NOT IN ('a''b','c')))",
       {}},
      {"watched with nothing unlocked", With([](Query& q) { q.watched = "watched"; }), "",
       kBase + " AND v.last_watched_at IS NOT NULL AND NOT (v.encrypted = 1 AND v.id NOT IN ())",
       {}},
      {"in progress", With([](Query& q) { q.watched = "in_progress"; }), "",
       kBase + " AND v.last_position > 5 AND v.last_position < v.duration - 10 AND NOT "
               "(v.encrypted = 1 AND v.id NOT IN ())",
       {}},
      {"added", With([](Query& q) {
         q.added_after = 10;
         q.added_before = 20;
       }),
       "", kBase + " AND v.created_at >= ? AND v.created_at <= ?", {int64_t{10}, int64_t{20}}},
      {"ids", With([](Query& q) { q.ids = {"x", "y"}; }), "", kBase + " AND v.id IN (?,?)",
       {std::string("x"), std::string("y")}},
  };
  for (const auto& c : cases) {
    Where w = BuildWhere(c.q);
    EXPECT_EQ(w.join, c.join) << c.name;
    EXPECT_EQ(w.where.text, c.where) << c.name;
    EXPECT_EQ(w.where.values, c.values) << c.name;
  }

  // A list beyond the inline limit becomes one JSON value, whatever its length.
  Where w = BuildWhere(With([&](Query& q) { q.ids = many_ids; }));
  // All 600 ids travel in one bound value, where the inline form would need 600 placeholders.
  EXPECT_EQ(w.where.text, kBase + " AND v.id IN (SELECT value FROM json_each(?))");
  ASSERT_EQ(w.where.values.size(), 1u);
}

// Apart from the random order, each expected text ends with v.n, which settles ties so that rows
// with equal keys keep one order from page to page. Its direction follows the key only when
// sorting by the added time; elsewhere it stays DESC.
TEST(QueryTest, OrderByPicksKeyAndDirection) {
  struct Case {
    std::string name;
    bool searching;
    Query q;
    std::string order;
    V values;
  };
  // Lower ranks are better, so best first is ASC and "asc" turns it into DESC. COALESCE covers
  // rows that the LEFT join kept without an index hit: their 0 sorts after negative bm25 scores
  // but before the 1e9 of subtitle hits.
  const Case cases[] = {
      {"default", false, {}, "v.created_at DESC, v.n DESC", {}},
      {"added asc", false, With([](Query& q) { q.order = "asc"; }), "v.created_at ASC, v.n ASC",
       {}},
      {"search defaults to relevance", true, {}, "COALESCE(f.rank, 0) ASC, v.n DESC", {}},
      {"relevance asc", true, With([](Query& q) { q.order = "asc"; }),
       "COALESCE(f.rank, 0) DESC, v.n DESC", {}},
      {"relevance without search", false, With([](Query& q) { q.sort = "relevance"; }),
       "v.created_at DESC, v.n DESC", {}},
      {"watch later list", false, With([](Query& q) { q.watch_later = true; }),
       "v.watch_later_at DESC NULLS LAST, v.n DESC", {}},
      {"watch later while searching", true, With([](Query& q) { q.watch_later = true; }),
       "COALESCE(f.rank, 0) ASC, v.n DESC", {}},
      {"title", false, With([](Query& q) { q.sort = "title"; }),
       "v.title COLLATE NOCASE ASC, v.n DESC", {}},
      {"title desc", false, With([](Query& q) {
         q.sort = "title";
         q.order = "desc";
       }),
       "v.title COLLATE NOCASE DESC, v.n DESC", {}},
      {"updated", false, With([](Query& q) { q.sort = "updated"; }),
       "v.updated_at DESC, v.n DESC", {}},
      {"duration asc", false, With([](Query& q) {
         // SQLite sorts NULL first in ascending order, so without NULLS LAST the videos of unknown
         // duration would lead the list.
         q.sort = "duration";
         q.order = "asc";
       }),
       "v.duration ASC NULLS LAST, v.n DESC", {}},
      {"size", false, With([](Query& q) { q.sort = "size"; }), "v.size DESC NULLS LAST, v.n DESC",
       {}},
      {"watched", false, With([](Query& q) { q.sort = "watched"; }),
       "CASE WHEN (v.encrypted = 1 AND v.id NOT IN ()) THEN NULL ELSE v.last_watched_at END DESC "
       "NULLS LAST, v.n DESC",
       {}},
      {"watched, of videos that are not locked", false, With([](Query& q) {
         // The in_progress condition already excludes locked videos, so the CASE that hides their
         // watch time, seen in the case above, is not needed.
         q.sort = "watched";
         q.watched = "in_progress";
       }),
       "v.last_watched_at DESC NULLS LAST, v.n DESC", {}},
      {"plays", false, With([](Query& q) {
         // Locked videos sort as if never played, in both the play count and the watch time that
         // breaks its ties, so their position gives nothing away.
         q.sort = "plays";
         q.unlocked = {"u"};
       }),
       "CASE WHEN (v.encrypted = 1 AND v.id NOT IN ('u')) THEN 0 ELSE v.play_count END DESC, "
       "CASE WHEN (v.encrypted = 1 AND v.id NOT IN ('u')) THEN 0 ELSE v.watch_seconds END DESC, "
       "v.n DESC",
       {}},
      {"random", false, With([](Query& q) {
         // The same seed gives the same order on each page. With seed 42, row 1 gets 43 *
         // 2654435761 % 1000000007 = 140736925 and row 2 gets 795172672, so row 1 comes first.
         q.sort = "random";
         q.seed = 42;
       }),
       "((v.n + ?) * 2654435761) % 1000000007", {int64_t{42}}},
      {"unknown key", false, With([](Query& q) { q.sort = "bogus"; }),
       "v.created_at DESC, v.n DESC", {}},
  };
  for (const auto& c : cases) {
    SqlPart o = BuildOrderBy(c.searching, c.q);
    EXPECT_EQ(o.text, c.order) << c.name;
    EXPECT_EQ(o.values, c.values) << c.name;
  }
}

TEST(QueryTest, WordsAreUnicodeLettersAndDigits) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
    std::string fts;
  };
  // SearchTokens lowercases the words while FtsQuery keeps their case. The quotes make FTS5 read
  // OR and NOT as plain words instead of operators. An invalid UTF-8 byte separates words; its
  // literal is split in two because the b of "byte" would otherwise be read as part of the hex
  // escape.
  const Case cases[] = {
      {"hello wor", {"hello", "wor"}, "\"hello\"* \"wor\"*"},
      {"Café-Straße №5", {"café", "straße", "5"}, "\"Café\"* \"Straße\"* \"5\"*"},
      {"ΑΘΗΝΑ 東京2020", {"αθηνα", "東京2020"}, "\"ΑΘΗΝΑ\"* \"東京2020\"*"},
      {"say \"hi\" OR NOT*", {"say", "hi", "or", "not"}, "\"say\"* \"hi\"* \"OR\"* \"NOT\"*"},
      {"...", {}, ""},
      {"bad\xff" "byte", {"bad", "byte"}, "\"bad\"* \"byte\"*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SearchTokens(c.text), c.tokens) << c.text;
    EXPECT_EQ(FtsQuery(c.text), c.fts) << c.text;
  }
}

// The given words are already lowercase and the text is folded to match them. "rip" fails because
// it occurs only inside "Trip", not at the start of a word, and one matching word out of two is
// not enough.
TEST(QueryTest, MatchesAllIsAPrefixTestOfEveryWord) {
  EXPECT_TRUE(MatchesAll({}, "anything"));
  EXPECT_TRUE(MatchesAll({"tri", "ro"}, "Trip to Rome"));
  EXPECT_TRUE(MatchesAll({"é"}, "Éclair"));
  EXPECT_FALSE(MatchesAll({"rip"}, "Trip to Rome"));
  EXPECT_FALSE(MatchesAll({"trip", "paris"}, "Trip to Rome"));
}

// Quoted gives no text at all for an empty list, which is how NOT IN () arises. CleanName treats
// the tab and the no-break space as white space, and a name of nothing else becomes empty.
TEST(QueryTest, QuotedDoublesInnerQuotesAndCleanNameCollapsesSpace) {
  EXPECT_EQ(Quoted({}), "");
  EXPECT_EQ(Quoted({"a", "it's"}), "'a','it''s'");
  EXPECT_EQ(CleanName("  Road \t Trip\u00a0 x "), "Road Trip x");
  EXPECT_EQ(CleanName(" \n "), "");
}

}  // namespace
}  // namespace zv::store
