/*
 * Checks how the store keeps tags, categories, saved searches and devices: how names are cleaned
 * and matched, what a clash of names does, what is counted and in what order things are listed.
 * The tests act through store calls and use direct SQL to set up states, such as a video in the
 * trash, or to look at link tables and the full-text index. Several tests change the same record
 * step by step, so their statements and table rows depend on the order they run in.
 */
#include <gtest/gtest.h>

#include "store/catalogue_fixture.h"

namespace zv::store {
namespace {

class TaxonomyTest : public CatalogueTest {
 protected:
  // Counts the videos the full-text index finds for a match expression; a prefix such as "tags:"
  // limits the match to that column.
  int64_t FtsHits(const std::string& match) {
    return Int("SELECT COUNT(*) FROM videos_fts WHERE videos_fts MATCH ?", match);
  }
  // Compares names exactly, so the caller must give the stored spelling, letter case included. A
  // missing name fails the test but still returns a tag with id 0.
  Tag TagNamed(const std::string& name) {
    auto tags = store_->Tags(st_).value();
    for (const Tag& t : tags) {
      if (t.name == name) return t;
    }
    ADD_FAILURE() << "no tag " << name;
    return {};
  }
};

TEST_F(TaxonomyTest, TagNamesAreCleanedAndCaseInsensitive) {
  // Six names give two ids: the three spellings of "Road Trip" become one tag, the two blank ones
  // are skipped, and "Sea" is the other. The first spelling, with its inner spaces collapsed, is
  // the one kept.
  auto ids = store_->EnsureTags(st_, {"Road  Trip", " road trip ", "ROAD TRIP", "", "  ", "Sea"});
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ(store_->GetTag(st_, (*ids)[0])->name, "Road Trip");
  // Creating a tag that exists under another letter case returns the existing tag, not an error.
  auto again = store_->CreateTag(st_, "road trip");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, (*ids)[0]);
  EXPECT_EQ(again->name, "Road Trip");
  // A blank name is dropped quietly from a list given to EnsureTags, but is an error when it is
  // the only name given to CreateTag.
  for (std::string empty : {"", "  \t "}) {
    auto r = store_->CreateTag(st_, empty);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrorKind::kInvalid));
    EXPECT_EQ(r.error().message(), "name required");
  }
  EXPECT_TRUE(store_->GetTag(st_, 999).error().Is(ErrorKind::kNotFound));
}

TEST_F(TaxonomyTest, TagCountsSkipTheTrashAndListByName) {
  AddVideo("vid00000001");
  AddVideo("vid00000002");
  ASSERT_TRUE(store_->SetTags(st_, "vid00000001", {"beta", "Alpha"}));
  ASSERT_TRUE(store_->SetTags(st_, "vid00000002", {"alpha"}));
  ASSERT_TRUE(store_->CreateTag(st_, "gamma"));
  // A set deleted_at puts the video in the trash. Both videos carry Alpha, so its count falls from
  // 2 to 1.
  Exec("UPDATE videos SET deleted_at = 1 WHERE id = 'vid00000002'");
  auto tags = store_->Tags(st_).value();
  // "Alpha" and "alpha" are one tag, which makes three with beta and gamma. A tag that no video
  // carries is still listed, with count 0.
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].name, "Alpha");
  EXPECT_EQ(tags[0].count, 1);
  EXPECT_EQ(tags[2].name, "gamma");
  EXPECT_EQ(tags[2].count, 0);
  EXPECT_EQ(store_->GetTag(st_, tags[0].id)->count, 1);
  EXPECT_EQ(ToJson(tags[0]).dump(),
            R"({"id":)" + std::to_string(tags[0].id) + R"(,"name":"Alpha","count":1})");
}

TEST_F(TaxonomyTest, RenameOntoAnotherTagMerges) {
  AddVideo("vid00000001");
  AddVideo("vid00000002");
  AddVideo("vid00000003");
  ASSERT_TRUE(store_->SetTags(st_, "vid00000001", {"kitten"}));
  ASSERT_TRUE(store_->SetTags(st_, "vid00000002", {"kitten", "Cats"}));
  ASSERT_TRUE(store_->SetTags(st_, "vid00000003", {"Cats"}));
  // The ids are read before the rename, because "kitten" can no longer be looked up by name once
  // it is merged.
  int64_t a = TagNamed("kitten").id, b = TagNamed("Cats").id;
  // The cleaned name matches "Cats" regardless of case, so the tag already holding the name
  // survives with its own id and spelling, and the renamed one disappears.
  auto merged = store_->RenameTag(st_, a, "  CATS ");
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->id, b);
  EXPECT_EQ(merged->name, "Cats");
  // The second video carried both tags and must be linked once after the merge: videos 1 and 2
  // joined with 2 and 3 make 3, not 4.
  EXPECT_EQ(merged->count, 3);
  EXPECT_TRUE(store_->GetTag(st_, a).error().Is(ErrorKind::kNotFound));
  // The index holds tag names as text, so a merge has to rewrite the entries of the videos that
  // carried the old tag.
  EXPECT_EQ(FtsHits("tags:kitten"), 0);
  EXPECT_EQ(FtsHits("tags:cats"), 3);
}

TEST_F(TaxonomyTest, RenameTable) {
  AddVideo("vid00000001");
  ASSERT_TRUE(store_->SetTags(st_, "vid00000001", {"holiday"}));
  int64_t id = TagNamed("holiday").id;
  struct Case {
    int64_t id;
    std::string name;
    std::string want_name;  // empty: an error is expected
    ErrorKind want_error;
  };
  // The rows run in order on one tag. The first must not be taken for a merge of the tag with
  // itself, and the two failing rows must leave "summer holiday" in place for the checks after the
  // loop.
  const Case cases[] = {
      {id, "HOLIDAY", "HOLIDAY", {}},  // letter case only
      {id, " summer   holiday ", "summer holiday", {}},
      {id, "   ", "", ErrorKind::kInvalid},
      {999, "other", "", ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = store_->RenameTag(st_, c.id, c.name);
    if (c.want_name.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(c.want_error)) << r.error().message();
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->id, id);
    EXPECT_EQ(r->name, c.want_name);
  }
  EXPECT_EQ(FtsHits("tags:summer"), 1);
  EXPECT_EQ(store_->GetTag(st_, id)->name, "summer holiday");
}

TEST_F(TaxonomyTest, DeleteTagUnlinksAndReindexes) {
  AddVideo("vid00000001");
  ASSERT_TRUE(store_->SetTags(st_, "vid00000001", {"old", "keep"}));
  ASSERT_TRUE(store_->DeleteTag(st_, TagNamed("old").id));
  // Deleting a tag that does not exist succeeds, unlike deleting an unknown device.
  ASSERT_TRUE(store_->DeleteTag(st_, 12345));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM video_tags"), 1);
  EXPECT_EQ(FtsHits("tags:old"), 0);
  EXPECT_EQ(FtsHits("tags:keep"), 1);
}

TEST_F(TaxonomyTest, CategoriesTable) {
  // An empty colour selects the default one, and the name is cleaned the way tag names are.
  auto films = store_->CreateCategory(st_, "  Short   Films ", "");
  ASSERT_TRUE(films) << films.error().message();
  EXPECT_EQ(films->name, "Short Films");
  EXPECT_EQ(films->color, "#7c83ff");
  auto docs = store_->CreateCategory(st_, "Docs", "rebeccapurple").value();
  EXPECT_EQ(docs.color, "rebeccapurple");
  // An existing name in other letter case gives the existing category with its own colour.
  auto again = store_->CreateCategory(st_, "short films", "#000").value();
  EXPECT_EQ(again.id, films->id);
  EXPECT_EQ(again.color, "#7c83ff");

  struct Case {
    int64_t id;
    std::optional<std::string> name, color;
    std::string want_error;  // empty: success
  };
  // An absent name or colour leaves that field alone. Changing only the letter case of a
  // category's own name is allowed, but taking another category's name is refused, where a tag
  // would be merged.
  const Case cases[] = {
      {docs.id, "DOCS", std::nullopt, ""},
      {docs.id, "short FILMS", std::nullopt, "a category with that name already exists"},
      {docs.id, " ", std::nullopt, "name required"},
      {docs.id, std::nullopt, "#123456", ""},
      {999, "Nothing", std::nullopt, "not found"},
  };
  for (const Case& c : cases) {
    auto r = store_->UpdateCategory(st_, c.id, c.name, c.color);
    EXPECT_EQ(r ? "" : r.error().message(), c.want_error);
    if (!c.want_error.empty() && c.id != 999) {
      EXPECT_TRUE(r.error().Is(ErrorKind::kInvalid));
    }
  }
  // The name comes from the first row and the colour from the fourth, so the refused updates
  // between them changed nothing.
  auto now = store_->GetCategory(st_, docs.id).value();
  EXPECT_EQ(now.name, "DOCS");
  EXPECT_EQ(now.color, "#123456");

  AddVideo("vid00000001");
  AddVideo("vid00000002");
  // Both videos are put in the category and one of them then goes to the trash, which leaves a
  // count of 1.
  Exec("UPDATE videos SET category_id = ?", docs.id);
  Exec("UPDATE videos SET deleted_at = 1 WHERE id = 'vid00000002'");
  auto all = store_->Categories(st_).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "DOCS");
  EXPECT_EQ(all[0].count, 1);
  EXPECT_EQ(ToJson(all[1]).dump(), R"({"id":)" + std::to_string(films->id) +
                                       R"(,"name":"Short Films","color":"#7c83ff","count":0})");
  ASSERT_TRUE(store_->DeleteCategory(st_, docs.id));
  // Deleting a category keeps its videos and clears their link to it, including that of the video
  // in the trash.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM videos WHERE category_id IS NOT NULL"), 0);
}

TEST_F(TaxonomyTest, SavedSearchesKeepTheClientsQuery) {
  // "sort" stands before "min_duration" on purpose: a JSON type that sorts its keys would swap
  // them, and the comparison below would fail.
  auto a = store_->CreateSearch(st_, "Long ones", R"({"sort":"duration","min_duration":600})", true);
  ASSERT_TRUE(a) << a.error().message();
  auto b = store_->CreateSearch(st_, "Unpinned", R"({"q":"cat"})", false).value();
  // A new search is placed after the existing ones, so the second gets position 2.
  EXPECT_EQ(Int("SELECT position FROM saved_searches WHERE id = ?", b.id), 2);
  auto list = store_->Searches(st_).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a->id);
  EXPECT_EQ(ToJson(*a).dump(), R"({"id":)" + std::to_string(a->id) +
                                   R"(,"name":"Long ones","query":{"sort":"duration",)"
                                   R"("min_duration":600},"pinned":true,"created_at":)" +
                                   std::to_string(a->created_at) + "}");
  auto u = store_->UpdateSearch(st_, b.id, std::nullopt, "", true).value();
  EXPECT_EQ(u.query, R"({"q":"cat"})");  // an empty query leaves the stored one
  EXPECT_TRUE(u.pinned);
  // Here the absent argument is the pinned flag, which keeps its stored value.
  u = store_->UpdateSearch(st_, b.id, "Cats", R"({"q":"cats"})", std::nullopt).value();
  EXPECT_EQ(u.name, "Cats");
  EXPECT_EQ(u.query, R"({"q":"cats"})");
  EXPECT_TRUE(store_->UpdateSearch(st_, 999, "x", "", std::nullopt).error().Is(ErrorKind::kNotFound));
  ASSERT_TRUE(store_->DeleteSearch(st_, a->id));
  EXPECT_TRUE(store_->GetSearch(st_, a->id).error().Is(ErrorKind::kNotFound));
}

TEST_F(TaxonomyTest, DevicesByTokenHash) {
  auto d = store_->CreateDevice(st_, "Phone", "hash-1");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->last_seen_at, d->created_at);
  ASSERT_TRUE(store_->CreateDevice(st_, "TV", "hash-2"));
  EXPECT_FALSE(store_->CreateDevice(st_, "Clone", "hash-1"));  // token hashes are unique
  EXPECT_EQ(store_->DeviceByToken(st_, "hash-2")->name, "TV");
  EXPECT_TRUE(store_->DeviceByToken(st_, "nope").error().Is(ErrorKind::kNotFound));
  // Creation fills in the time last seen, so it is cleared by SQL to check that a missing time is
  // written as null, and that TouchDevice sets it again.
  Exec("UPDATE devices SET last_seen_at = NULL WHERE id = ?", d->id);
  EXPECT_EQ(ToJson(store_->Devices(st_).value()[0]).dump(),
            R"({"id":)" + std::to_string(d->id) + R"(,"name":"Phone","created_at":)" +
                std::to_string(d->created_at) + R"(,"last_seen_at":null})");
  ASSERT_TRUE(store_->TouchDevice(st_, d->id));
  EXPECT_TRUE(store_->DeviceByToken(st_, "hash-1")->last_seen_at);
  ASSERT_TRUE(store_->DeleteDevice(st_, d->id));
  EXPECT_TRUE(store_->DeleteDevice(st_, d->id).error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(store_->Devices(st_).value().size(), 1u);
}

}  // namespace
}  // namespace zv::store
