/*
 * Checks the job queue by calling the store's methods and reading the rows back through the store
 * or with plain SQL. Rows come from two helpers: one goes through EnqueueJob and so follows its
 * merge rules, the other inserts straight into the table and can start a job in any status without
 * the steps that lead there. Table-driven tests make fresh rows for their cases and compare the
 * result with the expected fields. Some expectations, such as those on counts and on order after a
 * reorder, depend on exactly which rows a test has added before, so adding a row can change the
 * numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store/catalogue_fixture.h"

namespace zv::store {
namespace {

// Adds job helpers to the catalogue fixture, whose store and SQL helpers the tests use directly.
class JobsTest : public CatalogueTest {
 protected:
  // The defaults describe the plainest request: no params, priority 0, merging allowed. Pass
  // created to learn whether a row was added or a waiting one reused.
  Job Enqueue(std::optional<std::string> video, std::string_view kind,
              nlohmann::json params = nlohmann::json::object(), int64_t priority = 0,
              bool* created = nullptr, Merge merge = Merge::kWaiting) {
    auto r = store_->EnqueueJob(st_, video, kind, params, priority, merge);
    // EXPECT rather than ASSERT, because the fatal macros work only in functions that return void.
    EXPECT_TRUE(r) << r.error().message();
    if (created != nullptr) *created = r->created;
    return r->job;
  }
  // A job row with the given status, straight into the table.
  int64_t Row(std::optional<std::string> video, std::string_view kind, std::string_view status,
              std::optional<int64_t> finished_at = std::nullopt) {
    // finished_at stays NULL unless given, even for a status such as 'done', so tests that depend
    // on age or order have to pass it. Columns not named here take the table's defaults.
    Exec("INSERT INTO jobs(video_id, kind, status, created_at, finished_at) VALUES (?,?,?,?,?)",
         video, kind, status, Store::Now(), finished_at);
    // Nothing else adds rows meanwhile, so the highest id is the one just inserted.
    return Int("SELECT MAX(id) FROM jobs");
  }
  std::string Status(int64_t id) { return Text("SELECT status FROM jobs WHERE id = ?", id); }
  // Counting gives 0 for a deleted row, where selecting a column would find no row to read.
  bool Exists(int64_t id) { return Int("SELECT COUNT(*) FROM jobs WHERE id = ?", id) == 1; }
  // Keeps the order of the jobs, so comparing the ids checks sorting as well as membership.
  std::vector<int64_t> Ids(const std::vector<Job>& jobs) {
    std::vector<int64_t> ids;
    for (const Job& j : jobs) ids.push_back(j.id);
    return ids;
  }
};

// Follows one row through several requests; the id must stay that of the first job throughout.
TEST_F(JobsTest, EnqueueMergesWaitingWorkOfTheSameVideoAndKind) {
  AddVideo("vid00000001", "Road Trip");
  bool created = false;
  Job first = Enqueue("vid00000001", "thumbs", {{"a", 1}}, 10, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(first.video_title, "Road Trip");
  EXPECT_EQ(first.status, "queued");

  // Empty params: neither params nor priority change.
  Job again = Enqueue("vid00000001", "thumbs", nlohmann::json::object(), 50, &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.priority, 10);
  EXPECT_EQ(again.params, (nlohmann::json{{"a", 1}}));

  // New params replace the old ones and the priority becomes the larger one.
  Job merged = Enqueue("vid00000001", "thumbs", {{"b", 2}}, 30, &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(merged.id, first.id);
  EXPECT_EQ(merged.priority, 30);
  EXPECT_EQ(merged.params, (nlohmann::json{{"b", 2}}));
  // The lower priority 5 must not pull the job down from 30, even though the params are replaced
  // again.
  merged = Enqueue("vid00000001", "thumbs", {{"c", 3}}, 5, &created);
  EXPECT_EQ(merged.priority, 30);

  // A paused or postponed job is released.
  ASSERT_TRUE(store_->HoldJob(st_, first.id, "queued", Store::Now() + 60000).value());
  // Works on the job postponed just above, since HoldJob accepts both waiting statuses.
  ASSERT_TRUE(store_->HoldJob(st_, first.id, "paused", std::nullopt).value());
  // The braces make a null JSON value here. Like an empty object it counts as no params, so the
  // job is released but its params and priority stay.
  Job resumed = Enqueue("vid00000001", "thumbs", {}, 0, &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(resumed.status, "queued");
  EXPECT_FALSE(resumed.run_after);
}

// Covers the three ways past a merge: the caller forbids it, the job has no video, or the earlier
// job is already running.
TEST_F(JobsTest, EnqueueAddsRowsWhereNothingMerges) {
  AddVideo("vid00000001");
  struct Case {
    std::optional<std::string> video;
    std::string kind;
    Merge merge;
  };
  // The first case could merge but for kNever. The second allows merging but has no video to match
  // on.
  for (const Case& c : {Case{"vid00000001", "thumbs", Merge::kNever},
                        Case{std::nullopt, "import", Merge::kWaiting}}) {
    bool created1 = false, created2 = false;
    Job a = Enqueue(c.video, c.kind, {{"n", 1}}, 0, &created1, c.merge);
    Job b = Enqueue(c.video, c.kind, {{"n", 2}}, 0, &created2, c.merge);
    EXPECT_TRUE(created1 && created2) << c.kind;
    EXPECT_NE(a.id, b.id) << c.kind;
  }
  // A running job of the same kind is not waiting: a new one is queued behind it.
  Job t = Enqueue("vid00000001", "thumbs");
  // Claiming moves the job out of the statuses that EnqueueJob searches.
  ASSERT_TRUE(store_->ClaimJob(st_, t.id).value());
  EXPECT_NE(Enqueue("vid00000001", "thumbs").id, t.id);
}

// A file name that is not UTF-8 must not make the JSON encoder throw out of the store.
TEST_F(JobsTest, ParamsWithBadUtf8AreStored) {
  // The byte \xe9 followed by a dot is not valid UTF-8, so a plain dump() of this value would
  // throw.
  nlohmann::json params = {{"paths", {std::string("/in/caf\xe9.mp4")}}};
  auto r = store_->EnqueueJob(st_, std::nullopt, "import", params, 50);
  ASSERT_TRUE(r) << r.error().message();
  // The bad byte comes back as the three bytes ef bf bd, the UTF-8 form of U+FFFD; the rest of the
  // path is unchanged.
  EXPECT_EQ(r->job.params["paths"][0], "/in/caf\xef\xbf\xbd.mp4");
  // Goes through the same encoding on the update path, where it must not throw either.
  ASSERT_TRUE(store_->SetJobParams(st_, r->job.id, params));
}

TEST_F(JobsTest, JobShapeHasItsKeysInOrder) {
  // Sets as few columns as it can, so the JSON shows how missing values appear, and stores params
  // that cannot be parsed.
  Exec("INSERT INTO jobs(kind, params, created_at) VALUES ('import', 'not json', 5)");
  auto job = store_->GetJob(st_, Int("SELECT MAX(id) FROM jobs"));
  ASSERT_TRUE(job) << job.error().message();
  auto j = ToJson(*job);
  std::vector<std::string> keys;
  // ToJson gives an ordered object, so the keys come out in the order they were added and the
  // comparison checks that order too.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "video_id", "video_title", "kind", "status",
                                            "priority", "progress", "message", "error", "params",
                                            "attempts", "created_at", "started_at", "finished_at",
                                            "run_after", "order"}));
  EXPECT_TRUE(j["video_id"].is_null());
  EXPECT_TRUE(j["video_title"].is_null());
  // Unreadable params are shown as an empty object instead of failing the whole job.
  EXPECT_EQ(j["params"], nlohmann::ordered_json::object());
  // Without a sort_key the order falls back to the id.
  EXPECT_EQ(j["order"], static_cast<double>(job->id));
  EXPECT_TRUE(store_->GetJob(st_, 999).error().Is(ErrorKind::kNotFound));
}

TEST_F(JobsTest, ClaimHappensOnceAndFinishRecordsTheOutcome) {
  AddVideo("vid00000001");
  Job j = Enqueue("vid00000001", "ingest");
  EXPECT_TRUE(store_->ClaimJob(st_, j.id).value());
  // The job is running by now, so the guard finds no row. The refused claim must not count as an
  // attempt, which the check for 1 below confirms.
  EXPECT_FALSE(store_->ClaimJob(st_, j.id).value());
  auto claimed = store_->GetJob(st_, j.id).value();
  EXPECT_EQ(claimed.status, "running");
  EXPECT_EQ(claimed.attempts, 1);
  EXPECT_TRUE(claimed.started_at);

  ASSERT_TRUE(store_->SetJobProgress(st_, j.id, 0.4, "encoding"));
  ASSERT_TRUE(store_->FinishJob(st_, j.id, "failed", std::string("boom")));
  auto failed = store_->GetJob(st_, j.id).value();
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, "boom");
  EXPECT_DOUBLE_EQ(failed.progress, 0.4);  // a failure keeps the last progress
  EXPECT_TRUE(failed.finished_at);
}

// Surrounds the work with rows that each differ in one respect, to show how narrow the wipe is.
TEST_F(JobsTest, SuccessWipesEarlierFailuresOfTheSameWorkOnly) {
  AddVideo("vid00000001");
  AddVideo("vid00000002");
  int64_t old_failed = Row("vid00000001", "thumbs", "failed");
  int64_t old_canceled = Row("vid00000001", "thumbs", "canceled");
  int64_t other_kind = Row("vid00000001", "preview", "failed");
  int64_t other_video = Row("vid00000002", "thumbs", "failed");
  // Same kind but no video: NULL equals nothing in SQL, so such a row is never seen as the same
  // work.
  int64_t no_video = Row(std::nullopt, "thumbs", "failed");
  int64_t done_before = Row("vid00000001", "thumbs", "done");
  // The finished rows above are not waiting, so this adds a new row instead of merging with one of
  // them.
  Job j = Enqueue("vid00000001", "thumbs");
  ASSERT_TRUE(store_->ClaimJob(st_, j.id).value());
  ASSERT_TRUE(store_->FinishJob(st_, j.id, "done", std::nullopt));
  // The job never reported any progress; FinishJob itself sets it to 1 on success.
  EXPECT_DOUBLE_EQ(store_->GetJob(st_, j.id)->progress, 1.0);
  EXPECT_FALSE(Exists(old_failed));
  EXPECT_FALSE(Exists(old_canceled));
  for (int64_t kept : {other_kind, other_video, no_video, done_before}) EXPECT_TRUE(Exists(kept));
}

// The guarded updates change a row only from the statuses they name.
TEST_F(JobsTest, GuardedUpdatesTable) {
  // Pause and postpone are both HoldJob calls with different arguments, so they get entries of
  // their own.
  enum class Op { kHoldPause, kHoldPostpone, kClaim, kCancel, kRetry };
  struct Case {
    Op op;
    std::string from;
    bool changed;
    std::string to;
  };
  // Where changed is false, to repeats from. Pausing a paused job is the odd one: the status stays
  // the same but the row matched, so the call reports true.
  const Case cases[] = {
      {Op::kHoldPause, "queued", true, "paused"},   {Op::kHoldPause, "paused", true, "paused"},
      {Op::kHoldPause, "running", false, "running"}, {Op::kHoldPause, "done", false, "done"},
      {Op::kHoldPostpone, "paused", true, "queued"}, {Op::kHoldPostpone, "failed", false, "failed"},
      {Op::kClaim, "queued", true, "running"},       {Op::kClaim, "paused", false, "paused"},
      {Op::kClaim, "running", false, "running"},     {Op::kCancel, "queued", true, "canceled"},
      {Op::kCancel, "paused", true, "canceled"},     {Op::kCancel, "running", false, "running"},
      {Op::kCancel, "done", false, "done"},          {Op::kRetry, "failed", true, "queued"},
      {Op::kRetry, "canceled", true, "queued"},      {Op::kRetry, "done", true, "queued"},
      {Op::kRetry, "running", false, "running"},     {Op::kRetry, "queued", false, "queued"},
      {Op::kRetry, "paused", false, "paused"},
  };
  for (const Case& c : cases) {
    // A fresh row for each case, so that no earlier change decides the result. It has no video,
    // which these updates do not look at.
    int64_t id = Row(std::nullopt, "verify", c.from);
    Result<bool> r = false;
    switch (c.op) {
      case Op::kHoldPause: r = store_->HoldJob(st_, id, "paused", std::nullopt); break;
      case Op::kHoldPostpone: r = store_->HoldJob(st_, id, "queued", Store::Now() + 1000); break;
      case Op::kClaim: r = store_->ClaimJob(st_, id); break;
      case Op::kCancel: r = store_->CancelQueued(st_, id); break;
      case Op::kRetry: r = store_->RetryJob(st_, id); break;
    }
    // The Result itself tells whether the call worked, and the bool inside it whether a row
    // changed. A refused update is a success holding false.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.changed) << static_cast<int>(c.op) << " from " << c.from;
    EXPECT_EQ(Status(id), c.to) << static_cast<int>(c.op) << " from " << c.from;
  }
  // An id that does not exist is treated like a job in the wrong status: false, not an error.
  EXPECT_FALSE(store_->ClaimJob(st_, 12345).value());
}

TEST_F(JobsTest, RetryStartsOverButKeepsAttempts) {
  int64_t id = Row(std::nullopt, "verify", "failed", 100);
  // Gives each column a value that differs from its reset state, so that a column RetryJob forgot
  // would show up.
  Exec("UPDATE jobs SET attempts = 2, error = 'x', progress = 0.5, sort_key = 3, run_after = 9 "
       "WHERE id = ?", id);
  ASSERT_TRUE(store_->RetryJob(st_, id).value());
  Job j = store_->GetJob(st_, id).value();
  EXPECT_EQ(j.attempts, 2);
  EXPECT_FALSE(j.error);
  EXPECT_EQ(j.progress, 0);
  EXPECT_FALSE(j.finished_at);
  EXPECT_FALSE(j.run_after);
  // The sort_key of 3 is gone, so the job is ordered by its id again.
  EXPECT_EQ(j.order, static_cast<double>(id));
}

TEST_F(JobsTest, ListOrdersRunningThenWaitingThenFinished) {
  int64_t done_old = Row(std::nullopt, "verify", "done", 100);
  int64_t done_new = Row(std::nullopt, "verify", "done", 200);
  int64_t queued_low = Row(std::nullopt, "verify", "queued");
  int64_t queued_high = Row(std::nullopt, "verify", "queued");
  // The later job gets the higher priority, so it can come first only if priority outranks the id.
  Exec("UPDATE jobs SET priority = 5 WHERE id = ?", queued_high);
  // Paused jobs share a group with queued ones. With equal priority this one follows queued_low
  // because its id is higher.
  int64_t paused = Row(std::nullopt, "import", "paused");
  int64_t running = Row(std::nullopt, "verify", "running");
  auto all = store_->ListJobs(st_, {});
  ASSERT_TRUE(all) << all.error().message();
  // Among finished jobs the later end comes first, so 200 precedes 100.
  EXPECT_EQ(Ids(*all), (std::vector<int64_t>{running, queued_high, queued_low, paused, done_new,
                                            done_old}));

  JobFilter f;
  // The order of the statuses in the filter has no effect on the order of the result.
  f.statuses = {"done", "paused"};
  EXPECT_EQ(Ids(store_->ListJobs(st_, f).value()),
            (std::vector<int64_t>{paused, done_new, done_old}));
  // Both filters now have to match, and the done jobs are of kind 'verify', so just the paused
  // import is left.
  f.kind = "import";
  EXPECT_EQ(Ids(store_->ListJobs(st_, f).value()), (std::vector<int64_t>{paused}));
}

TEST_F(JobsTest, ListLimitsAreBounded) {
  // The recursive query makes 1100 rows, more than the largest limit allowed, so the size of each
  // result is set by the limit and not by the table.
  Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
       "INSERT INTO jobs(kind, status, created_at) SELECT 'verify', 'done', i FROM n");
  struct Case {
    int64_t limit;
    size_t want;
  };
  // 5000 is above the range and gives the default of 300, not 1000; 0 and -1 fall back in the same
  // way. 1000 and 1 are the two ends that are still accepted.
  for (auto c : {Case{5000, 300}, Case{1000, 1000}, Case{0, 300}, Case{-1, 300}, Case{1, 1}}) {
    JobFilter f;
    f.limit = c.limit;
    EXPECT_EQ(store_->ListJobs(st_, f).value().size(), c.want) << c.limit;
  }
}

TEST_F(JobsTest, ReorderPutsListedJobsFirstInListOrder) {
  for (int i = 1; i <= 12; ++i) {
    // The fixed ids below rely on an empty table: rows 3, 7, 10, 11 and 12 are queued and the rest
    // are done.
    Row(std::nullopt, "verify", i == 3 || i == 7 || i >= 10 ? "queued" : "done");
  }
  // Jobs 3 and 7 now have the keys 23 and 27, so the smallest place in use is the id of job 10,
  // which has no key.
  Exec("UPDATE jobs SET sort_key = 20 + id WHERE id IN (3, 7)");
  // A reorder has to reset this priority, or it would keep outranking the list order.
  Exec("UPDATE jobs SET priority = 9 WHERE id = 7");
  ASSERT_TRUE(store_->ReorderQueue(st_, {7, 3}));
  auto seven = store_->GetJob(st_, 7).value();
  auto three = store_->GetJob(st_, 3).value();
  // The minimum is 10 and two ids are listed, so the keys are 10 - 2 - 1 = 7 and then 8. That the
  // first equals the job's id is chance.
  EXPECT_EQ(seven.order, 7);
  EXPECT_EQ(three.order, 8);
  EXPECT_EQ(seven.priority, 0);
  ASSERT_TRUE(store_->ReorderQueue(st_, {1}));  // a finished job is skipped, without error
  // COALESCE turns a missing key into the word 'null', so it can be read and compared as text.
  EXPECT_EQ(Text("SELECT COALESCE(sort_key, 'null') FROM jobs WHERE id = 1"), "null");
  auto candidates = store_->QueuedCandidates(st_, {"verify"}, 64).value();
  // Jobs 10, 11 and 12 have no key and keep their ids as places, behind the new keys 7 and 8.
  EXPECT_EQ(Ids(candidates), (std::vector<int64_t>{7, 3, 10, 11, 12}));
}

TEST_F(JobsTest, CandidatesAreDueQueuedJobsOfTheKindsAsked) {
  int64_t due = Row(std::nullopt, "thumbs", "queued");
  int64_t later = Row(std::nullopt, "thumbs", "queued");
  // Still queued, but not due for longer than the test can run, so it must be left out.
  ASSERT_TRUE(store_->HoldJob(st_, later, "queued", Store::Now() + 3600000).value());
  int64_t past = Row(std::nullopt, "thumbs", "queued");
  // A run_after in the past no longer holds the job back; it is as eligible as one without any.
  ASSERT_TRUE(store_->HoldJob(st_, past, "queued", Store::Now() - 1).value());
  Row(std::nullopt, "thumbs", "paused");
  Row(std::nullopt, "import", "queued");
  int64_t urgent = Row(std::nullopt, "preview", "queued");
  Exec("UPDATE jobs SET priority = 3 WHERE id = ?", urgent);
  // The urgent job leads despite its later id, because priorities are compared across the kinds
  // asked for.
  EXPECT_EQ(Ids(store_->QueuedCandidates(st_, {"thumbs", "preview"}, 64).value()),
            (std::vector<int64_t>{urgent, due, past}));
  EXPECT_EQ(store_->QueuedCandidates(st_, {"thumbs", "preview"}, 1).value().size(), 1u);
  // A kind list beyond SQLite's bound-variable limit still works.
  std::vector<std::string> many(40000, "nothing");
  // The one kind that matches stands at the very end, so the query finds its job only if the whole
  // list arrives.
  many.push_back("import");
  EXPECT_EQ(store_->QueuedCandidates(st_, many, 64).value().size(), 1u);
}

// One video for each of the three live statuses, to show where WaitingOn and HasActiveJob differ.
TEST_F(JobsTest, WaitingAndActiveWorkOfVideos) {
  for (auto id : {"vid00000001", "vid00000002", "vid00000003"}) AddVideo(id);
  Row("vid00000001", "ingest", "queued");
  Row("vid00000002", "edit", "paused");
  Row("vid00000003", "ingest", "running");
  Row(std::nullopt, "import", "queued");
  auto waiting = store_->WaitingOn(st_, {"ingest", "edit", "import"}).value();
  // The running video is not waiting, and the queued import has no video to report.
  EXPECT_EQ(waiting, (std::unordered_set<std::string>{"vid00000001", "vid00000002"}));
  EXPECT_TRUE(store_->HasActiveJob(st_, "vid00000001", {"ingest"}).value());
  EXPECT_FALSE(store_->HasActiveJob(st_, "vid00000002", {"edit"}).value());  // paused
  // One matching kind in the list is enough; this video has no 'edit' job.
  EXPECT_TRUE(store_->HasActiveJob(st_, "vid00000003", {"ingest", "edit"}).value());
  EXPECT_FALSE(store_->HasActiveJob(st_, "vid00000003", {"thumbs"}).value());
}

TEST_F(JobsTest, CountsClearAndPrune) {
  // With no jobs at all the counts still hold all six statuses, each at zero.
  EXPECT_EQ(store_->JobCounts(st_).value(), ZeroJobCounts());
  // The end time of 10 goes to every row, even live ones, so the status alone must protect those
  // from pruning.
  for (auto s : {"queued", "running", "running", "paused", "done", "done", "failed", "canceled"}) {
    Row(std::nullopt, "verify", s, 10);
  }
  EXPECT_EQ(store_->JobCounts(st_).value(),
            (std::map<std::string, int64_t>{{"queued", 1}, {"running", 2}, {"paused", 1},
                                            {"done", 2}, {"failed", 1}, {"canceled", 1}}));
  // Failed jobs are never pruned; finished ones before the cut-off are.
  EXPECT_EQ(store_->PruneJobs(st_, 11).value(), 3);
  EXPECT_EQ(store_->PruneJobs(st_, 11).value(), 0);
  // Gives ClearJobs one 'done' row to remove, since pruning took the earlier ones.
  Row(std::nullopt, "verify", "done", 10);
  // Neither status is a finished one, so the filtered list is empty and nothing is deleted.
  EXPECT_EQ(store_->ClearJobs(st_, {"running", "queued"}).value(), 0);
  // Removes the one 'done' row; 'running' is ignored and the repeated 'done' is not counted twice.
  EXPECT_EQ(store_->ClearJobs(st_, {"running", "done", "done"}).value(), 1);
  EXPECT_EQ(store_->JobCounts(st_).value().at("running"), 2);
  // The cancelled job was pruned above, so the 1 is the failed job.
  EXPECT_EQ(store_->ClearJobs(st_, {"failed", "canceled"}).value(), 1);
}

TEST_F(JobsTest, RestartRecovery) {
  AddVideo("vid00000001");
  AddVideo("vid00000002");
  AddVideo("vid00000003");
  // The first video will have a running job, the second a failed one and the third none, so the
  // last two are stranded.
  Exec("UPDATE videos SET status = 'processing' WHERE id IN ('vid00000001', 'vid00000002')");
  Exec("UPDATE videos SET status = 'pending' WHERE id = 'vid00000003'");
  int64_t r = Row("vid00000001", "ingest", "running");
  // Values that are not the defaults, so that the reset by RequeueRunning can be seen.
  Exec("UPDATE jobs SET progress = 0.7, started_at = 5 WHERE id = ?", r);
  Row("vid00000002", "ingest", "failed");
  EXPECT_EQ(store_->StrandedVideos(st_).value(),
            (std::vector<std::string>{"vid00000002", "vid00000003"}));
  EXPECT_EQ(store_->RequeueRunning(st_).value(), 1);
  Job j = store_->GetJob(st_, r).value();
  EXPECT_EQ(j.status, "queued");
  EXPECT_EQ(j.message, "requeued after restart");
  EXPECT_EQ(j.progress, 0);
  EXPECT_FALSE(j.started_at);
}

TEST_F(JobsTest, EngineAndEndpointWrites) {
  AddVideo("vid00000001");
  int64_t a = Row("vid00000001", "thumbs", "running");
  // The job is running, where HoldJob would refuse; this update applies whatever the status.
  ASSERT_TRUE(store_->RecordJobHold(st_, a, "queued", 99, "postponed — starts over when it runs"));
  Job held = store_->GetJob(st_, a).value();
  EXPECT_EQ(held.status, "queued");
  EXPECT_EQ(held.run_after, 99);
  EXPECT_EQ(held.message, "postponed — starts over when it runs");

  ASSERT_TRUE(store_->RequeueForRetry(st_, a, "retrying after failure (attempt 2)", "why"));
  EXPECT_EQ(store_->GetJob(st_, a)->error, "why");
  // The run_after of 99 is still set, but a claim depends on the status alone.
  ASSERT_TRUE(store_->ClaimJob(st_, a).value());
  ASSERT_TRUE(store_->RequeueJob(st_, a));
  EXPECT_EQ(Status(a), "queued");

  ASSERT_TRUE(store_->SetJobPriority(st_, a, -7));
  EXPECT_EQ(store_->GetJob(st_, a)->priority, -7);
  // The call succeeds although nothing is deleted, so the row itself has to be checked.
  ASSERT_TRUE(store_->DeleteFinishedJob(st_, a));  // still waiting: kept
  EXPECT_TRUE(Exists(a));
  int64_t d = Row("vid00000001", "preview", "done");
  ASSERT_TRUE(store_->DeleteFinishedJob(st_, d));
  EXPECT_FALSE(Exists(d));

  int64_t p = Row("vid00000001", "sprite", "paused");
  int64_t run = Row("vid00000001", "intro", "running");
  // At this point job a is queued, p is paused and run is running: the first two are cancelled and
  // the last carries on.
  ASSERT_TRUE(store_->CancelQueuedForVideo(st_, "vid00000001"));
  EXPECT_EQ(Status(a), "canceled");
  EXPECT_EQ(Status(p), "canceled");
  EXPECT_EQ(Status(run), "running");
}

TEST_F(JobsTest, FinishedSinceListsImportsAndFailuresOnly) {
  // Sixty failures ending at 1000 to 1059, more than one answer can hold.
  for (int i = 0; i < 60; ++i) Row(std::nullopt, "verify", "failed", 1000 + i);
  int64_t imp = Row(std::nullopt, "import", "done", 500);
  Exec("UPDATE jobs SET message = 'imported 3 files' WHERE id = ?", imp);
  // A successful job that is not an import, and below it a cancelled import: neither belongs in
  // the list.
  Row(std::nullopt, "verify", "done", 600);
  Row(std::nullopt, "import", "canceled", 700);
  auto f = store_->FinishedSince(st_, 0).value();
  // 61 jobs qualify, the sixty failures and the import, and the answer stops at 50.
  ASSERT_EQ(f.size(), 50u);
  // The import ended at 500, before all the failures, so it comes first.
  EXPECT_EQ(f[0].id, imp);
  EXPECT_EQ(f[0].message, "imported 3 files");
  EXPECT_EQ(f[1].status, "failed");
  // A message is passed on for imports alone; other jobs get an empty one.
  EXPECT_EQ(f[1].message, "");
  // The comparison is strict: after 1058 just the failure that ended at 1059 is left.
  EXPECT_EQ(store_->FinishedSince(st_, 1058).value().size(), 1u);
  auto j = ToJson(f[0]);
  EXPECT_EQ(j.dump(), R"({"id":)" + std::to_string(imp) +
                          R"(,"kind":"import","status":"done","message":"imported 3 files","finished_at":500})");
}

TEST_F(JobsTest, ForgetImportedFileTable) {
  // kept tells whether the row survives. paths is what its list should then hold, or null when
  // there is no list to compare.
  struct Case {
    std::string status;
    std::string params;
    bool kept;
    nlohmann::json paths;  // after, when kept
  };
  // Besides plain matches, the rows cover a name that differs in case, an element that is not a
  // string, a paths value that is no array, params without paths or not JSON at all, a job still
  // running and a trailing slash.
  const Case cases[] = {
      {"done", R"({"paths":["/in/a/Secret.mp4","/in/b/other.mp4"],"mode":"copy"})", true,
       {"/in/b/other.mp4"}},
      {"failed", R"({"paths":["/in/Secret.mp4"]})", false, nullptr},
      {"canceled", R"({"paths":["/in/secret.mp4", 5]})", true, {"/in/secret.mp4", 5}},
      {"done", R"({"paths":"Secret.mp4"})", true, "Secret.mp4"},
      {"done", R"({"recursive":true})", true, nullptr},
      {"done", "not json", true, nullptr},
      {"running", R"({"paths":["Secret.mp4"]})", true, {"Secret.mp4"}},
      {"done", R"({"paths":["Secret.mp4/"]})", false, nullptr},
  };
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    Exec("INSERT INTO jobs(kind, status, params, created_at) VALUES ('import', ?, ?, 1)", c.status,
         c.params);
    ids.push_back(Int("SELECT MAX(id) FROM jobs"));
  }
  // An empty name must change nothing. The rows are checked after the second call, so damage done
  // here would show up there.
  ASSERT_TRUE(store_->ForgetImportedFile(st_, ""));
  ASSERT_TRUE(store_->ForgetImportedFile(st_, "Secret.mp4"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].params);
    EXPECT_EQ(Exists(ids[i]), cases[i].kept);
    // Skips deleted rows and those without a list. The text that is not JSON is among them, and
    // parsing it here would throw.
    if (cases[i].kept && !cases[i].paths.is_null()) {
      auto params = nlohmann::json::parse(Text("SELECT params FROM jobs WHERE id = ?", ids[i]));
      EXPECT_EQ(params["paths"], cases[i].paths);
    }
  }
  // The other key survives the rewrite. "mode" now comes first because nlohmann::json keeps the
  // keys of an object sorted.
  EXPECT_EQ(Text("SELECT params FROM jobs WHERE id = ?", ids[0]),
            R"({"mode":"copy","paths":["/in/b/other.mp4"]})");
}

}  // namespace
}  // namespace zv::store
