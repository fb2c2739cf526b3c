/*
 * Checks Ctx by what reaches the stored job row and the recorded events. Time stands still unless
 * a test adds to now_, so whether a report falls inside the 250 ms or 1000 ms interval is exact
 * and needs no sleeping. Each test builds its own Ctx, whose first report is therefore always
 * written and published.
 */
#include "jobs/ctx.h"

#include <gtest/gtest.h>

#include "jobs/test_env.h"

namespace zv::jobs {
namespace {

using testing::JobsTest;

class CtxTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    Options o = FastOptions();
    // The lambda reads now_ at each call, so a test can move time after the manager has been
    // built.
    o.clock = [this] { return Ctx::TimePoint(now_); };
    NewManager(std::move(o));
    AddVideoRow("vid");
    job_ = store_->EnqueueJob(st_, std::string("vid"), "thumbs", nlohmann::json::object(), 0)
               .value()
               .job;
    job_.id = job_.id;
  }
  int JobEvents() { return static_cast<int>(events_->OfType("job").size()); }

  std::chrono::milliseconds now_{1'000'000};
  store::Job job_;
};

TEST_F(CtxTest, ClampsAndKeepsTheLastMessage) {
  Ctx ctx(*manager_, job_, {});
  ctx.Progress("probing", 1.7);
  EXPECT_EQ(Job(job_.id).progress, 1);
  // Two seconds exceed both intervals. Without the step this report would be held back and the row
  // would still say 1.
  now_ += std::chrono::seconds(2);
  ctx.Progress("", -0.2);
  EXPECT_EQ(Job(job_.id).progress, 0);
  now_ += std::chrono::seconds(2);
  ctx.Progress("", 0.5);
  EXPECT_EQ(Job(job_.id).progress, 0.5);
  EXPECT_EQ(Job(job_.id).message, "probing");
  now_ += std::chrono::seconds(2);
  ctx.Message("thumbnails");
  EXPECT_EQ(Job(job_.id).progress, 0.5);
  EXPECT_EQ(Job(job_.id).message, "thumbnails");
}

TEST_F(CtxTest, ThrottlesEventsAndWrites) {
  Ctx ctx(*manager_, job_, {});
  // Ten calls within 100 ms: only the first writes and publishes.
  for (int i = 1; i <= 10; ++i) {
    ctx.Progress("step " + std::to_string(i), i / 10.0);
    now_ += std::chrono::milliseconds(10);
  }
  EXPECT_EQ(JobEvents(), 1);
  EXPECT_EQ(Job(job_.id).message, "step 1");
  // A second of calls every 50 ms: an event every 250 ms, one write.
  for (int i = 0; i < 20; ++i) {
    // Counted from the first report, these calls run from 100 to 1050 ms. Events go out at 250,
    // 500, 750 and 1000 ms, and the one write falls at 1000 ms.
    ctx.Progress("", 0.5);
    now_ += std::chrono::milliseconds(50);
  }
  EXPECT_EQ(JobEvents(), 1 + 4);
  EXPECT_EQ(Job(job_.id).progress, 0.5);
  now_ += std::chrono::seconds(1);
  ctx.Progress("last", 0.75);  // a second after the last write: written and published
  now_ += std::chrono::milliseconds(10);
  // Only 10 ms after the last write and event, so this report stays in the Ctx until Flush.
  ctx.Progress("unwritten", 0.8);
  EXPECT_EQ(Job(job_.id).message, "last");
  ctx.Flush();
  EXPECT_EQ(Job(job_.id).message, "unwritten");
  EXPECT_EQ(Job(job_.id).progress, 0.8);
  // The published record carries the progress.
  auto last = events_->OfType("job").back();
  EXPECT_EQ(last["job"]["id"], job_.id);
  // Flush wrote "unwritten" to the row but sent no event, so the newest event is still the one
  // before it.
  EXPECT_EQ(last["job"]["message"], "last");
}

TEST_F(CtxTest, FlushWithoutProgressLeavesTheRowAlone) {
  // Known values are put in the row first, so a Flush that wrote the initial 0 and empty message
  // would show.
  ASSERT_TRUE(store_->SetJobProgress(st_, job_.id, 0.25, "before"));
  Ctx ctx(*manager_, job_, {});
  ctx.Flush();
  EXPECT_EQ(Job(job_.id).message, "before");
  EXPECT_EQ(JobEvents(), 0);
}

TEST_F(CtxTest, WritesProgressEvenWhenTheJobIsStopped) {
  std::stop_source stop;
  stop.request_stop();
  Ctx ctx(*manager_, job_, stop.get_token());
  ctx.Progress("stopping", 0.3);
  EXPECT_EQ(Job(job_.id).message, "stopping");
}

TEST_F(CtxTest, StageAndWorkFile) {
  Ctx ctx(*manager_, job_, {});
  auto stage = ctx.Stage(0.03, 0.97);
  // 0.03 + 0.5 * (0.97 - 0.03) = 0.5, and a finished stage ends at 0.97, not at 1.
  stage(0.5);
  EXPECT_DOUBLE_EQ(Job(job_.id).progress, 0.5);
  now_ += std::chrono::seconds(2);
  stage(1);
  EXPECT_DOUBLE_EQ(Job(job_.id).progress, 0.97);
  EXPECT_EQ(ctx.VideoID(), "vid");
  EXPECT_EQ(ctx.WorkFile("video.mp4"),
            lib_->Videos() + "/vid/.work-" + std::to_string(job_.id) + "-video.mp4");
  store::Job none = job_;
  none.video_id.reset();
  Ctx bare(*manager_, none, {});
  EXPECT_EQ(bare.VideoID(), "");
  EXPECT_EQ(bare.WorkFile("x"), lib_->Videos() + "/.work-" + std::to_string(job_.id) + "-x");
}

}  // namespace
}  // namespace zv::jobs
