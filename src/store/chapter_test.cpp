/*
 * Checks the trim rules first as a table over the pure planning function, then through a Store on
 * a real catalogue. The store test is one long sequence: its later steps rely on the ids and
 * starts that the earlier ones left behind.
 */
#include "store/chapter.h"

#include <gtest/gtest.h>

#include "store/catalogue_fixture.h"

namespace zv::store {
namespace {

TEST(ChapterShiftTest, Table) {
  using Chapters = std::vector<std::pair<int64_t, double>>;
  struct Case {
    std::string name;
    Chapters chapters;
    double s, e;
    std::vector<int64_t> deleted;
    Chapters moved;
  };
  // In the first case chapter 1 is carried until chapter 2, at 30, replaces it, so 1 is deleted.
  // Chapter 3 moves to 70 - 45 = 25, chapter 4 lies beyond 100, and chapter 2 is added last at 0.
  // In the second case 45.02 - 45 is under 0.05, so chapter 2 takes the beginning and chapter 1
  // goes.
  const Case cases[] = {
      {"trim both ends", {{1, 0}, {2, 30}, {3, 70}, {4, 110}}, 45, 100, {1, 4},
       {{3, 25}, {2, 0}}},
      {"a chapter near the new start snaps to 0", {{1, 10}, {2, 45.02}}, 45, 0, {1}, {{2, 0}}},
      {"end trim only", {{1, 0}, {2, 50}, {3, 90}}, 0, 60, {3}, {{1, 0}, {2, 50}}},
      {"chapter exactly at the end goes", {{1, 0}, {2, 60}}, 0, 60, {2}, {{1, 0}}},
      {"nothing kept before the start", {{1, 5}}, 20, 0, {}, {{1, 0}}},
      {"no chapters", {}, 10, 20, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChapterShift plan = PlanChapterShift(c.chapters, c.s, c.e);
    // Both lists are compared by position, so the order in which the plan emits its entries is
    // part of the test.
    EXPECT_EQ(plan.deleted, c.deleted);
    ASSERT_EQ(plan.moved.size(), c.moved.size());
    for (size_t i = 0; i < c.moved.size(); ++i) {
      EXPECT_EQ(plan.moved[i].first, c.moved[i].first);
      EXPECT_NEAR(plan.moved[i].second, c.moved[i].second, 1e-9);
    }
  }
}

class ChapterStoreTest : public CatalogueTest {};

TEST_F(ChapterStoreTest, CreateUpdateAndShift) {
  AddVideo("vid00000001");
  // A negative start is stored as 0, not refused.
  auto first = store_->CreateChapter(st_, "vid00000001", "Opening", -3);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->start, 0);
  // Comparing the dumped text also fixes the order of the keys and the form 0.0 for a whole start.
  EXPECT_EQ(ToJson(*first).dump(), R"({"id":)" + std::to_string(first->id) +
                                        R"(,"video_id":"vid00000001","start":0.0,)"
                                        R"("title":"Opening","thumb_v":0})");
  auto ids = std::vector<int64_t>{first->id};
  // Created out of order on purpose of the later checks: ids[1] is at 110, ids[2] at 30 and ids[3]
  // at 70.
  for (double start : {110.0, 30.0, 70.0}) {
    ids.push_back(store_->CreateChapter(st_, "vid00000001", "c", start)->id);
  }
  auto moved = store_->UpdateChapter(st_, ids[1], -1, std::string("Middle"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->start, 0);
  EXPECT_EQ(moved->title, "Middle");
  ASSERT_TRUE(store_->UpdateChapter(st_, ids[1], 110.0, std::nullopt));
  EXPECT_EQ(store_->ChapterVideo(st_, ids[1]).value(), "vid00000001");
  EXPECT_TRUE(store_->GetChapter(st_, 999).error().Is(ErrorKind::kNotFound));
  EXPECT_TRUE(store_->UpdateChapter(st_, 999, 1.0, std::nullopt).error().Is(ErrorKind::kNotFound));

  // With starts 0, 30, 70 and 110, ids[0] is displaced by ids[2] and ids[1] lies beyond 100, which
  // leaves two chapters.
  ASSERT_TRUE(store_->ShiftChapters(st_, "vid00000001", 45, 100));
  auto left = store_->Chapters(st_, "vid00000001").value();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, ids[2]);  // the one at 30 s was playing at the new start
  EXPECT_EQ(left[0].start, 0);
  EXPECT_EQ(left[1].id, ids[3]);
  EXPECT_EQ(left[1].start, 25);

  ASSERT_TRUE(store_->RaiseChapterThumb(st_, ids[3]));
  EXPECT_EQ(store_->GetChapter(st_, ids[3])->thumb_v, 1);
  // Moving by -10 takes 25 to 15, while the chapter already at 0 stops there instead of going
  // negative.
  ASSERT_TRUE(store_->MoveChapters(st_, "vid00000001", -10));
  EXPECT_EQ(store_->GetChapter(st_, ids[3])->start, 15);
  EXPECT_EQ(store_->GetChapter(st_, ids[2])->start, 0);
  ASSERT_TRUE(store_->DeleteChapter(st_, ids[2]));
  EXPECT_EQ(store_->Chapters(st_, "vid00000001")->size(), 1u);
}

}  // namespace
}  // namespace zv::store
