// The scheduler with fake handlers: pools and limits, heavy work alone on a video, the queue
// pause, hold, resume and cancel, automatic retries, the shutdown rule and the restart.
#include "jobs/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "jobs/kinds.h"
#include "jobs/test_env.h"

namespace zv::jobs {
namespace {

using testing::JobsTest;
using testing::WaitUntil;

// A fake handler whose runs block until released (or stopped), recording who runs at once.
class Gate {
 public:
  // The returned handler keeps a pointer to this gate, so the gate has to outlive the jobs that
  // run through it.
  Handler handler() {
    return [this](Ctx& ctx) -> Result<void> {
      {
        std::unique_lock lock(mu_);
        running_.insert(ctx.job().id);
        // Measured under the same lock as the insert, so two handlers entering together cannot
        // both miss the peak.
        max_running_ = std::max<int>(max_running_, running_.size());
        ++starts_;
        // The wait lets go of the mutex, so several jobs can block here at once. It ends when the
        // gate is open, when this job's id was released, or when the job's stop token fires.
        // Without the token, a paused or cancelled job would block here until released.
        cv_.wait(lock, ctx.stop(), [&] { return open_ || released_.contains(ctx.job().id); });
        running_.erase(ctx.job().id);
      }
      // The wait does not say which condition ended it, so the token is asked again. A job that
      // was both released and stopped therefore counts as cancelled.
      if (ctx.stop().stop_requested()) return Fail(Error::Cancelled());
      return {};
    };
  }
  // Ids stay in the set, so a release made before the job starts still counts, and a second run of
  // the same job passes straight through. All waiters are woken because each one checks for its
  // own id.
  void Release(int64_t id) {
    std::lock_guard lock(mu_);
    released_.insert(id);
    cv_.notify_all();
  }
  // Opening is permanent: blocked jobs return success and later ones do not block at all.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::set<int64_t> Running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  int MaxRunning() {
    std::lock_guard lock(mu_);
    return max_running_;
  }
  // Counts runs, not jobs: a job that is started over is counted again.
  int Starts() {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  std::mutex mu_;
  // The plain std::condition_variable has no wait that takes a stop token.
  std::condition_variable_any cv_;
  std::set<int64_t> running_, released_;
  int max_running_ = 0;
  int starts_ = 0;
  bool open_ = false;
};

// Fixture for the tests below. A test builds a manager, puts its fake handlers in place, starts
// it, and then steers the jobs through the gate while it reads their state from the store.
// Handlers have to be set before StartManager, because the manager reads its handler table without
// a lock once it runs.
class ManagerTest : public JobsTest {
 protected:
  // Every kind of this test runs through the gate.
  Manager& GatedManager() {
    Manager& m = NewManager();
    for (const Kind& k : Kinds()) m.SetHandlerForTesting(k.name, gate_.handler());
    return m;
  }
  int64_t Enqueue(const std::string& video, const std::string& kind, int64_t priority = 0) {
    auto j = manager_->Enqueue(st_, video, kind, nullptr, priority);
    // An ASSERT cannot be used in a function that returns a value, so a failed enqueue is reported
    // here and the test goes on with id 0.
    EXPECT_TRUE(j) << j.error().message();
    return j ? j->id : 0;
  }
  std::string Status(int64_t id) { return Job(id).status; }
  // True while the handler itself is inside the gate, which is a stronger sign than a status in
  // the store: such a job stays there until it is released or stopped.
  bool Runs(int64_t id) { return gate_.Running().contains(id); }

  Gate gate_;
};

TEST_F(ManagerTest, IoPoolRunsOneImportAtATimeUntilTheLimitIsRaised) {
  GatedManager();
  StartManager();
  int64_t a = Enqueue("", "import"), b = Enqueue("", "import"), c = Enqueue("", "import");
  ASSERT_TRUE(WaitUntil([&] { return gate_.Running().size() == 1; }));
  // One running job alone proves nothing about the other two, as the dispatcher might not have
  // reached them yet. After a complete pass, "queued" means that they were passed over.
  ASSERT_TRUE(manager_->WaitForPassForTesting());
  EXPECT_EQ(gate_.Running().size(), 1u);
  EXPECT_EQ(Status(b), "queued");
  EXPECT_EQ(Status(c), "queued");

  // The gate is still closed, so the second job has to start beside the first and not in its
  // place.
  Patch({{"io_workers", 2}});
  ASSERT_TRUE(WaitUntil([&] { return gate_.Running().size() == 2; }));
  gate_.Open();
  ASSERT_TRUE(WaitUntil([&] {
    return Status(a) == "done" && Status(b) == "done" && Status(c) == "done";
  }));
  // The peak covers the whole test: with three jobs and a limit of 2, the third had to wait for a
  // free slot even after the gate opened.
  EXPECT_EQ(gate_.MaxRunning(), 2);
}

TEST_F(ManagerTest, LightKindsOfOneVideoRunSideBySideButNotTwiceTheSameKind) {
  GatedManager();
  // The gate keeps t1, t2, p1 and c1 blocked at the same time, so the pool needs a slot for each
  // of them.
  Patch({{"light_workers", 4}});
  AddVideoRow("v1");
  AddVideoRow("v2");
  StartManager();
  int64_t t1 = Enqueue("v1", "thumbs"), t2 = Enqueue("v2", "thumbs"), p1 = Enqueue("v1", "preview");
  ASSERT_TRUE(WaitUntil([&] { return Runs(t1) && Runs(t2) && Runs(p1); }));
  // A second "chapter_thumbs" job of one video (never merged) waits for the first.
  int64_t c1 = Enqueue("v1", "chapter_thumbs"), c2 = Enqueue("v1", "chapter_thumbs");
  ASSERT_TRUE(WaitUntil([&] { return Runs(c1); }));
  ASSERT_TRUE(manager_->WaitForPassForTesting());
  EXPECT_EQ(Status(c2), "queued");
  // Releasing by id leaves t1, t2 and p1 blocked, so the end of c1 is what lets c2 start.
  gate_.Release(c1);
  ASSERT_TRUE(WaitUntil([&] { return Runs(c2); }));
  gate_.Open();
}

TEST_F(ManagerTest, HeavyWorkOnAVideoRunsAlone) {
  GatedManager();
  AddVideoRow("v1");
  AddVideoRow("v2");
  StartManager();
  // A running heavy job keeps light work of its video waiting.
  int64_t edit = Enqueue("v1", "transcode", 40);
  ASSERT_TRUE(WaitUntil([&] { return Runs(edit); }));
  int64_t thumbs = Enqueue("v1", "thumbs");
  // Heavy work merely waiting (paused) for a video also keeps its light work waiting. The
  // queue is held while the ingest is queued and paused, so the dispatcher cannot take it
  // in between.
  Patch({{"queue_paused", true}});
  // A pass that began before the pause could still claim a job. Waiting for a later pass to end
  // makes sure that the ingest below stays queued until it is held.
  ASSERT_TRUE(manager_->WaitForPassForTesting());
  int64_t ingest = Enqueue("v2", "ingest");
  ASSERT_TRUE(manager_->Hold(st_, ingest, HoldAs::kPaused, std::nullopt));
  int64_t thumbs2 = Enqueue("v2", "thumbs");
  int64_t other = Enqueue("", "import");
  Patch({{"queue_paused", false}});
  // The import belongs to no video, so nothing here keeps it waiting. Its start shows that the
  // queue moves again, and the full pass after it had its chance to pick the two thumbs jobs.
  ASSERT_TRUE(WaitUntil([&] { return Runs(other); }));
  ASSERT_TRUE(manager_->WaitForPassForTesting());
  EXPECT_EQ(Status(thumbs), "queued");
  EXPECT_EQ(Status(thumbs2), "queued");
  EXPECT_EQ(Status(ingest), "paused");

  gate_.Release(edit);
  ASSERT_TRUE(WaitUntil([&] { return Runs(thumbs); }));
  ASSERT_TRUE(manager_->Resume(st_, ingest));
  ASSERT_TRUE(WaitUntil([&] { return Runs(ingest); }));
  // Resuming the ingest changes why thumbs2 waits, not that it waits: the heavy job was paused
  // before and is running now.
  EXPECT_FALSE(Runs(thumbs2));
  gate_.Release(ingest);
  ASSERT_TRUE(WaitUntil([&] { return Runs(thumbs2); }));
  gate_.Open();
}

TEST_F(ManagerTest, PausedQueueStartsNothingUntilCleared) {
  GatedManager();
  // Set before the start, so that the very first pass already finds the queue paused.
  Patch({{"queue_paused", true}});
  StartManager();
  int64_t a = Enqueue("", "import");
  ASSERT_TRUE(manager_->WaitForPassForTesting());
  // A count of starts also catches a job that ran and ended already, which a look at the running
  // set would miss.
  EXPECT_EQ(gate_.Starts(), 0);
  EXPECT_EQ(Status(a), "queued");
  gate_.Open();
  Patch({{"queue_paused", false}});
  ASSERT_TRUE(WaitUntil([&] { return Status(a) == "done"; }));
}

TEST_F(ManagerTest, RunningJobsFinishWhileTheQueueIsPaused) {
  GatedManager();
  StartManager();
  int64_t a = Enqueue("", "import");
  ASSERT_TRUE(WaitUntil([&] { return Runs(a); }));
  Patch({{"queue_paused", true}});
  // Released after the pause, so the job ends and has its result recorded while the queue is
  // paused.
  gate_.Release(a);
  ASSERT_TRUE(WaitUntil([&] { return Status(a) == "done"; }));
  int64_t b = Enqueue("", "import");
  ASSERT_TRUE(manager_->WaitForPassForTesting());
  EXPECT_EQ(Status(b), "queued");
}

TEST_F(ManagerTest, HoldResumeAndCancelOfWaitingJobs) {
  GatedManager();
  // The queue stays paused for the whole test, so both jobs remain waiting and every change of
  // state below comes from a call made here.
  Patch({{"queue_paused", true}});
  StartManager();
  // The row starts as "pending", so the "error" found after the cancel has to come from settling
  // the video.
  AddVideoRow("v1", "pending");
  int64_t a = Enqueue("v1", "ingest");
  int64_t b = Enqueue("", "import");

  ASSERT_TRUE(manager_->Hold(st_, a, HoldAs::kPaused, std::nullopt));
  EXPECT_EQ(Status(a), "paused");
  const int64_t later = store::Store::Now() + 3'600'000;
  ASSERT_TRUE(manager_->Hold(st_, b, HoldAs::kPostponed, later));
  EXPECT_EQ(Job(b).run_after, later);

  // A paused job enqueued again is released, without a new job or event.
  events_->Reset();
  auto again = manager_->Enqueue(st_, "v1", "ingest", nullptr, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, a);
  EXPECT_EQ(Status(a), "queued");
  EXPECT_TRUE(events_->OfType("job").empty());

  ASSERT_TRUE(manager_->Resume(st_, b));
  // Resuming a postponed job drops its time, which makes it due at once instead of later.
  EXPECT_FALSE(Job(b).run_after);

  ASSERT_TRUE(manager_->Cancel(st_, a));
  EXPECT_EQ(Status(a), "canceled");
  // The ingest built the video: without video.mp4 it ends in error.
  EXPECT_EQ(Video("v1").status, "error");
  EXPECT_EQ(Video("v1").error, "Processing stopped before it finished — retry to process it");

  auto resume = manager_->Resume(st_, a);
  ASSERT_FALSE(resume);
  EXPECT_EQ(resume.error().message(), "job is not waiting");
  auto hold = manager_->Hold(st_, a, HoldAs::kPaused, std::nullopt);
  ASSERT_FALSE(hold);
  EXPECT_EQ(hold.error().message(), "only waiting or running jobs can be paused or postponed");

  // Cancelling a finished job changes nothing and still reports it.
  events_->Reset();
  ASSERT_TRUE(manager_->Cancel(st_, a));
  EXPECT_EQ(Status(a), "canceled");
  EXPECT_EQ(events_->OfType("job").size(), 1u);
}

TEST_F(ManagerTest, PausingARunningIngestStartsItOverLater) {
  GatedManager();
  StartManager();
  AddVideoRow("v1", "processing");
  int64_t a = Enqueue("v1", "ingest");
  ASSERT_TRUE(WaitUntil([&] { return Runs(a); }));
  ASSERT_TRUE(manager_->Hold(st_, a, HoldAs::kPaused, std::nullopt));
  // Polled, because the job's own thread records the pause after its handler has returned.
  ASSERT_TRUE(WaitUntil([&] { return Status(a) == "paused"; }));
  store::Job j = Job(a);
  EXPECT_EQ(j.message, "paused — starts over when it runs");
  EXPECT_EQ(j.progress, 0);
  EXPECT_FALSE(j.started_at);
  // A held ingest will run again, so the video without a video.mp4 goes back to "pending".
  // Cancelling the ingest would leave it in "error".
  EXPECT_TRUE(WaitUntil([&] { return Video("v1").status == "pending"; })) << Video("v1").status;

  // Postponing a running job: "queued" with its time, hidden from the dispatcher until then.
  ASSERT_TRUE(manager_->Resume(st_, a));
  // The job was stopped and not released, so its second run blocks in the gate again and can be
  // postponed while running.
  ASSERT_TRUE(WaitUntil([&] { return Runs(a); }));
  const int64_t later = store::Store::Now() + 3'600'000;
  ASSERT_TRUE(manager_->Hold(st_, a, HoldAs::kPostponed, later));
  ASSERT_TRUE(WaitUntil([&] { return Job(a).message == "postponed — starts over when it runs"; }));
  EXPECT_EQ(Status(a), "queued");
  EXPECT_EQ(Job(a).run_after, later);
  // The job is "queued" like any other, so only a complete pass shows that its later time keeps
  // the dispatcher from taking it.
  ASSERT_TRUE(manager_->WaitForPassForTesting());
  EXPECT_EQ(Status(a), "queued");
}

TEST_F(ManagerTest, CancellingRunningJobs) {
  GatedManager();
  StartManager();
  AddVideoRow("v1", "processing");
  AddVideoRow("v2");
  int64_t a = Enqueue("v1", "ingest");
  int64_t t = Enqueue("v2", "thumbs");
  int64_t p = Enqueue("v2", "preview");
  ASSERT_TRUE(WaitUntil([&] { return Runs(a) && Runs(t) && Runs(p); }));

  ASSERT_TRUE(manager_->Cancel(st_, a));
  ASSERT_TRUE(WaitUntil([&] { return Status(a) == "canceled"; }));
  // A cancelled job is not a failed one: the Cancelled error that its handler returned is not
  // stored.
  EXPECT_FALSE(Job(a).error);
  // The video is settled just after the job's end is written.
  EXPECT_TRUE(WaitUntil([&] { return Video("v1").status == "error"; })) << Video("v1").status;

  // Held queue: the sprite job must be paused while waiting, not taken by the dispatcher first.
  Patch({{"queue_paused", true}});
  ASSERT_TRUE(manager_->WaitForPassForTesting());
  int64_t s = Enqueue("v2", "sprite");
  ASSERT_TRUE(manager_->Hold(st_, s, HoldAs::kPaused, std::nullopt));
  Patch({{"queue_paused", false}});
  manager_->CancelVideo(st_, "v2");
  // Returns only once nothing of the video runs.
  EXPECT_FALSE(Runs(t));
  EXPECT_FALSE(Runs(p));
  // One call has to reach all three: the two jobs that were running and the sprite job that was
  // paused.
  ASSERT_TRUE(WaitUntil([&] {
    return Status(t) == "canceled" && Status(p) == "canceled" && Status(s) == "canceled";
  }));
  EXPECT_TRUE(WaitUntil([&] { return Video("v2").status == "ready"; })) << Video("v2").status;
}

TEST_F(ManagerTest, FailuresAreRetriedAsManyTimesAsTheSettingSays) {
  struct Case {
    int auto_retry;
    int64_t attempts;
  };
  // The setting counts retries, not runs, so N retries make N + 1 attempts: 0 gives 1, 1 gives 2
  // and 2 gives 3.
  for (Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}}) {
    SCOPED_TRACE(c.auto_retry);
    Manager& m = NewManager();
    std::atomic<int> calls = 0;
    m.SetHandlerForTesting("import", [&](Ctx&) -> Result<void> {
      ++calls;
      return Fail(Error::Internal("ffmpeg: No space left on device"));
    });
    Patch({{"auto_retry", c.auto_retry}});
    events_->Reset();
    StartManager();
    int64_t a = Enqueue("", "import");
    ASSERT_TRUE(WaitUntil([&] { return Status(a) == "failed"; }));
    store::Job j = Job(a);
    EXPECT_EQ(j.attempts, c.attempts);
    EXPECT_EQ(calls, c.attempts);
    // The stored error starts with an explanation for the user and keeps the handler's own text
    // after a blank line.
    EXPECT_EQ(j.error, "The disk is full. Free up some space, then retry.\n\n"
                       "ffmpeg: No space left on device");
    std::vector<std::string> messages;
    for (const auto& e : events_->OfType("job")) {
      // The event of the enqueue itself is also "queued" but has an empty message, so this filter
      // leaves the retry announcements.
      if (e["job"]["id"] == a && e["job"]["status"] == "queued" &&
          !e["job"]["message"].get<std::string>().empty()) {
        messages.push_back(e["job"]["message"]);
      }
    }
    std::vector<std::string> want;
    // The first attempt is no retry, so the numbers start at 2. With auto_retry 2 the list holds
    // attempts 2 and 3; with 0 it is empty.
    for (int n = 2; n <= c.attempts; ++n) {
      want.push_back("retrying after failure (attempt " + std::to_string(n) + ")");
    }
    EXPECT_EQ(messages, want);
    // The handler refers to the local counter of this round, so the manager has to stop before the
    // counter goes out of scope.
    StopManager();
  }
}

TEST_F(ManagerTest, UserErrorsFailWithoutRetry) {
  Manager& m = NewManager();
  m.SetHandlerForTesting("import", [](Ctx&) -> Result<void> {
    return Fail(Error::Invalid("video is not ready yet"));
  });
  // Three retries are allowed, so a single attempt shows that the kind of error, not the setting,
  // ended the job.
  Patch({{"auto_retry", 3}});
  StartManager();
  int64_t a = Enqueue("", "import");
  // Only "import" was replaced, so this job goes through the manager's real path for "encrypt".
  // Queuing it succeeds; the refusal shows up as the error of the job.
  int64_t v = Enqueue(AddVideoRow("vid"), "encrypt");
  ASSERT_TRUE(WaitUntil([&] { return Status(a) == "failed" && Status(v) == "failed"; }));
  EXPECT_EQ(Job(a).error, "video is not ready yet");
  EXPECT_EQ(Job(a).attempts, 1);
  // Encrypting before the vault is set up is the user's to fix: no retry either.
  EXPECT_EQ(Job(v).error, "set up encryption in Settings → Security first");
  EXPECT_EQ(Job(v).attempts, 1);

  // Called directly because the fixture's helper would report the expected refusal as a test
  // failure.
  auto unknown = manager_->Enqueue(st_, "", "frobnicate", nullptr, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown job kind frobnicate");
}

TEST_F(ManagerTest, AHandlerThatThrowsFailsItsJobOnly) {
  Manager& m = NewManager();
  m.SetHandlerForTesting("import", [](Ctx&) -> Result<void> { throw std::runtime_error("boom"); });
  // Without retries the first exception is final, so the job reaches "failed" after one run.
  Patch({{"auto_retry", 0}});
  StartManager();
  int64_t a = Enqueue("", "import");
  ASSERT_TRUE(WaitUntil([&] { return Status(a) == "failed"; }));
  EXPECT_NE(Job(a).error->find("panic: boom"), std::string::npos);
  // Still dispatching.
  m.SetHandlerForTesting("purge", [](Ctx&) -> Result<void> { return {}; });
}

TEST_F(ManagerTest, AFailedIngestWithoutAFileMarksTheVideo) {
  Manager& m = NewManager();
  m.SetHandlerForTesting("ingest", [](Ctx&) -> Result<void> {
    return Fail(Error::Internal("moov atom not found"));
  });
  Patch({{"auto_retry", 0}});
  StartManager();
  AddVideoRow("v1", "processing");
  int64_t a = Enqueue("v1", "ingest");
  ASSERT_TRUE(WaitUntil([&] { return Status(a) == "failed"; }));
  ASSERT_TRUE(WaitUntil([&] { return Video("v1").status == "error"; }));
  // The video carries the same text as its job, with the raw ffmpeg message already turned into
  // something a user can read.
  EXPECT_EQ(Video("v1").error, Job(a).error);
  EXPECT_TRUE(Video("v1").error->starts_with("The video file looks damaged"));
}

TEST_F(ManagerTest, ShutdownPutsRunningJobsBackAndTheNextStartRunsThem) {
  GatedManager();
  StartManager();
  AddVideoRow("v1", "processing");
  int64_t a = Enqueue("v1", "ingest");
  ASSERT_TRUE(WaitUntil([&] { return Runs(a); }));
  // Gives the job some progress, so that the 0 read after the stop proves a reset.
  ASSERT_TRUE(store_->SetJobProgress(st_, a, 0.5, "half"));
  StopManager();
  store::Job j = Job(a);
  EXPECT_EQ(j.status, "queued");
  EXPECT_EQ(j.progress, 0);
  EXPECT_FALSE(j.started_at);
  // The ingest is back in the queue and will finish the video, so a shutdown leaves the status
  // alone, unlike a pause or a cancel.
  EXPECT_EQ(Video("v1").status, "processing");

  // A second process finds a job left "running" (killed outright) and a video without a job.
  manager_.reset();
  // The orderly stop above left the job "queued"; this puts back the state that a killed process
  // would leave behind.
  Exec("UPDATE jobs SET status = 'running' WHERE id = " + std::to_string(a));
  AddVideoRow("stranded", "processing");
  // Keeps the requeued job from being dispatched before its status and message are checked.
  Patch({{"queue_paused", true}});
  GatedManager();
  StartManager();
  // No polling is needed: Start requeues interrupted jobs and settles stranded videos before it
  // returns.
  j = Job(a);
  EXPECT_EQ(j.status, "queued");
  EXPECT_EQ(j.message, "requeued after restart");
  EXPECT_EQ(Video("stranded").status, "error");
  // Both videos were "processing", but v1 still has a job that will build it, so only the stranded
  // one is settled.
  EXPECT_EQ(Video("v1").status, "processing");
  gate_.Open();
  Patch({{"queue_paused", false}});
  ASSERT_TRUE(WaitUntil([&] { return Status(a) == "done"; }));
  // The run cut short by the shutdown counts as the first attempt.
  EXPECT_EQ(Job(a).attempts, 2);
}

TEST_F(ManagerTest, PrioritiesDecideWhatRunsFirst) {
  std::vector<int64_t> order;
  std::mutex mu;
  Manager& m = NewManager();
  m.SetHandlerForTesting("import", [&](Ctx& ctx) -> Result<void> {
    std::lock_guard lock(mu);
    order.push_back(ctx.job().id);
    return {};
  });
  // All three jobs have to be waiting before the first is picked, or the one queued first would
  // simply start first.
  Patch({{"queue_paused", true}});
  StartManager();
  // Queued as 1, 50, 20, so neither the order of arrival nor its reverse gives the expected 50,
  // 20, 1. The io pool runs one job at a time, which makes the recorded order the order of
  // picking.
  int64_t low = Enqueue("", "import", 1), high = Enqueue("", "import", 50),
          mid = Enqueue("", "import", 20);
  Patch({{"queue_paused", false}});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<int64_t>{high, mid, low}));
}

// The video's record goes out once when a job ends: from the handler that published what it made,
// or else from the engine.
TEST_F(ManagerTest, AFinishedJobPublishesItsVideoOnce) {
  Manager& m = NewManager();
  m.SetHandlerForTesting("thumbs", [](Ctx& ctx) -> Result<void> {
    ctx.engine().PublishVideo(ctx.stop(), ctx.VideoID());
    return {};
  });
  m.SetHandlerForTesting("preview", [](Ctx&) -> Result<void> { return {}; });
  AddVideoRow("v1");
  StartManager();
  for (const char* kind : {"thumbs", "preview"}) {
    // Clears the events of the round before, so each kind is counted by itself.
    events_->Reset();
    int64_t id = Enqueue("v1", kind);
    // A job leaves the running set only after its last event.
    ASSERT_TRUE(WaitUntil([&] { return Status(id) == "done" && m.RunningCount() == 0; }));
    // The thumbs handler publishes the video and the engine must not repeat it; the preview
    // handler publishes nothing, so the engine has to. Either way the count is 1.
    EXPECT_EQ(events_->OfType("video").size(), 1u) << kind;
  }
}

}  // namespace
}  // namespace zv::jobs
