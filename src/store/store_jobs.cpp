// The store's side of the persistent job queue. The guarded updates (claim, hold, cancel,
// retry) change a row only from the statuses they name and report whether they did, so that
// the scheduler, the workers and the HTTP API can race safely.
#include <algorithm>

#include "store/job.h"
#include "store/query.h"
#include "store/store.h"

namespace zv::store {
namespace {

// Params may carry file names that are not valid UTF-8; they are stored with the bad bytes
// replaced rather than failing (nlohmann's plain dump() throws on them).
std::string ParamsText(const nlohmann::json& params) {
  // The -1 keeps the text compact on one line and the false leaves non-ASCII characters as they
  // are instead of escaping them. A bad byte comes back as U+FFFD, so a stored path can differ
  // from the name on disk.
  return params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first key groups running, then waiting, then finished jobs. Waiting jobs go by falling
// priority, then by sort_key with the id as fallback. The negated times put the newest of the
// other jobs first. The text ends in a placeholder, so the limit has to be the last value bound.
constexpr std::string_view kListOrder =
    " ORDER BY CASE j.status WHEN 'running' THEN 0 WHEN 'queued' THEN 1 WHEN 'paused' THEN 1 "
    "ELSE 2 END, CASE WHEN j.status IN ('queued','paused') THEN -j.priority ELSE 0 END, "
    "CASE WHEN j.status IN ('queued','paused') THEN COALESCE(j.sort_key, j.id) "
    "ELSE -COALESCE(j.finished_at, j.created_at) END, j.id LIMIT ?";

// Takes the caller's connection, so that EnqueueJob can read a row back inside its own transaction
// and see what it has just written. An unknown id becomes a not-found error rather than an empty
// result.
Result<Job> SelectJob(db::Conn& c, int64_t id) {
  std::vector<db::Value> values{id};
  auto jobs = ZV_TRY(SelectJobs(c, " WHERE j.id = ?", values));
  if (jobs.empty()) return Fail(ErrNotFound());
  return std::move(jobs.front());
}

// The number of rows the last statement on `c` changed, as "exactly one".
bool ChangedOne(db::Conn& c) { return c.Changes() == 1; }

}  // namespace

Result<Job> Store::GetJob(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) { return SelectJob(c, id); });
}

// Either releases and updates a waiting job of the same video and kind or adds a new row, and
// returns the job as it then stands. The flag in the result is true when a row was added.
Result<Enqueued> Store::EnqueueJob(const std::stop_token& st,
                                   const std::optional<std::string>& video_id,
                                   std::string_view kind, const nlohmann::json& params,
                                   int64_t priority, Merge merge) {
  // Null, an array and {} all count as no params. A new row then stores "{}", and a merge leaves
  // the waiting job's params and priority alone.
  bool has_params = params.is_object() && !params.empty();
  std::string params_text = has_params ? ParamsText(params) : "{}";
  // One transaction, so that two enqueues of the same work never both add a row.
  return WithTx(st, [&](db::Conn& c) -> Result<Enqueued> {
    std::optional<int64_t> waiting;
    // Work without a video never merges, so two imports stay two rows. A running job is not looked
    // for either, so new work queues up behind it.
    if (video_id && merge == Merge::kWaiting) {
      auto stmt = c.Prepare(
          "SELECT id FROM jobs WHERE video_id = ? AND kind = ? AND status IN "
          "('queued','paused') LIMIT 1");
      // A failed lookup counts as no waiting job: a duplicate row is better than lost work.
      if (stmt) {
        stmt->BindAll(*video_id, kind);
        // The first test asks whether the step succeeded, the second whether it found a row. When
        // either is false, waiting stays empty and the insert below runs.
        if (auto row = stmt->Step(); row && *row) waiting = stmt->Int(0);
      }
    }
    if (waiting) {
      // Asking again for held work releases it, with or without params: a pause ends and a
      // postponement is dropped. sort_key is not touched, so a hand-made order survives.
      ZV_TRY(c.Run("UPDATE jobs SET status = 'queued', run_after = NULL WHERE id = ?", *waiting));
      if (has_params) {
        // The new params replace the old object whole; keys are not combined. Priority can only
        // rise here: 10 merged with 30 gives 30, and a later 5 leaves it at 30.
        ZV_TRY(c.Run("UPDATE jobs SET params = ?, priority = MAX(priority, ?) WHERE id = ?",
                     params_text, priority, *waiting));
      }
      return Enqueued{ZV_TRY(SelectJob(c, *waiting)), false};
    }
    // Without a video, video_id is stored as NULL. sort_key is not set, so the new job takes its
    // place by id.
    ZV_TRY(c.Run(
        "INSERT INTO jobs(video_id, kind, status, priority, params, created_at) "
        "VALUES (?,?, 'queued', ?,?,?)",
        video_id, kind, priority, params_text, Now()));
    // The row id belongs to the last insert on this connection, so no other insert may come
    // between the two statements.
    return Enqueued{ZV_TRY(SelectJob(c, c.LastInsertRowId())), true};
  });
}

// Builds the WHERE clause from the filters that are set. Placeholders are matched by position, so
// each condition must add its values in the same order as its text.
Result<std::vector<Job>> Store::ListJobs(const std::stop_token& st, const JobFilter& f) {
  std::vector<db::Value> values;
  std::vector<std::string> conds;
  if (!f.statuses.empty()) conds.push_back("j.status IN (" + InList(f.statuses, values) + ")");
  if (!f.kind.empty()) {
    conds.push_back("j.kind = ?");
    values.emplace_back(f.kind);
  }
  if (!f.video_id.empty()) {
    conds.push_back("j.video_id = ?");
    values.emplace_back(f.video_id);
  }
  std::string tail;
  // The first condition gets WHERE and later ones AND. With no filter the tail stays empty and
  // jobs of all statuses are listed.
  for (size_t i = 0; i < conds.size(); ++i) tail += (i == 0 ? " WHERE " : " AND ") + conds[i];
  tail += kListOrder;
  // A limit outside 1 to 1000 falls back to 300 and is not cut to the nearest bound: 5000 gives
  // 300, not 1000.
  values.emplace_back(f.limit >= 1 && f.limit <= 1000 ? f.limit : int64_t{300});
  return WithConn(st, [&](db::Conn& c) { return SelectJobs(c, tail, values); });
}

// Returns finished imports and failures of any kind, oldest first and at most 50. The comparison
// is strict, so passing the last finished_at seen does not return that job again.
Result<std::vector<Finished>> Store::FinishedSince(const std::stop_token& st, int64_t t) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<Finished>> {
    // A NULL finished_at fails the comparison, which leaves out jobs that have not ended. The
    // column order must match the fields filled in below.
    auto stmt = ZV_TRY(c.Prepare(
        "SELECT id, kind, status, CASE WHEN kind = 'import' THEN message ELSE '' END, "
        "finished_at FROM jobs WHERE finished_at > ? AND ((kind = 'import' AND status = 'done') "
        "OR status = 'failed') ORDER BY finished_at LIMIT 50"));
    stmt.BindAll(t);
    std::vector<Finished> out;
    while (ZV_TRY(stmt.Step())) {
      out.push_back({stmt.Int(0), stmt.Text(1), stmt.Text(2), stmt.Text(3), stmt.Int(4)});
    }
    return out;
  });
}

// GROUP BY returns no row for a status that no job has. JobCounts starts from these zeros so that
// callers find all six keys.
std::map<std::string, int64_t> ZeroJobCounts() {
  return {{"queued", 0}, {"running", 0}, {"paused", 0},
          {"done", 0},   {"failed", 0},  {"canceled", 0}};
}

Result<std::map<std::string, int64_t>> Store::JobCounts(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::map<std::string, int64_t>> {
    auto counts = ZeroJobCounts();
    auto stmt = ZV_TRY(c.Prepare("SELECT status, COUNT(*) FROM jobs GROUP BY status"));
    while (ZV_TRY(stmt.Step())) counts[stmt.Text(0)] = stmt.Int(1);
    return counts;
  });
}

// Lists jobs that are due, in the order they should start: the same order ListJobs gives to
// waiting jobs. Nothing is reserved here, so a caller still has to win ClaimJob before it runs
// one.
Result<std::vector<Job>> Store::QueuedCandidates(const std::stop_token& st,
                                                 const std::vector<std::string>& kinds,
                                                 int64_t limit) {
  // The time goes in first because its placeholder comes before the list of kinds; the limit
  // follows last for the same reason.
  std::vector<db::Value> values{Now()};
  std::string tail =
      " WHERE j.status = 'queued' AND (j.run_after IS NULL OR j.run_after <= ?) AND j.kind IN (" +
      InList(kinds, values) +
      ") ORDER BY j.priority DESC, COALESCE(j.sort_key, j.id) ASC, j.id ASC LIMIT ?";
  // Unlike in ListJobs, the limit is passed on as given, and SQLite reads a negative one as no
  // limit.
  values.emplace_back(limit);
  return WithConn(st, [&](db::Conn& c) { return SelectJobs(c, tail, values); });
}

// Collects the videos with queued or paused work of these kinds. Running work does not count, and
// jobs without a video are filtered out so that NULL never becomes an entry in the set.
Result<std::unordered_set<std::string>> Store::WaitingOn(const std::stop_token& st,
                                                        const std::vector<std::string>& kinds) {
  std::vector<db::Value> values;
  std::string sql =
      "SELECT DISTINCT video_id FROM jobs WHERE status IN ('queued','paused') AND video_id IS "
      "NOT NULL AND kind IN (" +
      InList(kinds, values) + ")";
  return WithConn(st, [&](db::Conn& c) -> Result<std::unordered_set<std::string>> {
    auto stmt = ZV_TRY(c.Prepare(sql));
    stmt.BindValues(1, values);
    std::unordered_set<std::string> ids;
    while (ZV_TRY(stmt.Step())) ids.insert(stmt.Text(0));
    return ids;
  });
}

// Serves pausing, postponing and releasing alike: 'paused' with no time pauses, 'queued' with a
// future time postpones. Holding a job that is already paused still returns true, because SQLite
// counts matched rows even if their values stay the same.
Result<bool> Store::HoldJob(const std::stop_token& st, int64_t id, std::string_view status,
                            std::optional<int64_t> run_after) {
  return WithConn(st, [&](db::Conn& c) -> Result<bool> {
    ZV_TRY(c.Run(
        "UPDATE jobs SET status = ?, run_after = ? WHERE id = ? AND status IN ('queued','paused')",
        status, run_after, id));
    return ChangedOne(c);
  });
}

// Moves the listed waiting jobs ahead of the other waiting jobs of priority 0, in list order, by
// giving them keys below the smallest one in use. A waiting job with a higher priority still comes
// first. Ids that are not waiting are skipped.
Result<void> Store::ReorderQueue(const std::stop_token& st, const std::vector<int64_t>& ids) {
  return WithTx(st, [&](db::Conn& c) -> Result<void> {
    // A job without a sort_key counts with its id, as it does in the queue order. The outer
    // COALESCE gives 0 when nothing is waiting.
    auto min = ZV_TRY(c.Prepare(
        "SELECT COALESCE(MIN(COALESCE(sort_key, id)), 0) FROM jobs WHERE status IN "
        "('queued','paused')"));
    // An aggregate without GROUP BY yields one row even for an empty table, so only an error needs
    // checking.
    ZV_TRY(min.Step());
    double m = min.Double(0);
    double n = static_cast<double>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      // With a smallest key of 10 and two ids the new keys are 10 - 2 - 1 + 0 = 7 and 8. The last
      // one is always the old minimum minus 2, so the moved jobs never tie with it.
      ZV_TRY(c.Run(
          "UPDATE jobs SET priority = 0, sort_key = ? WHERE id = ? AND status IN "
          "('queued','paused')",
          m - n - 1 + static_cast<double>(i), ids[i]));
    }
    return {};
  });
}

// The status test and the change are one UPDATE, so of two callers racing for a job just one sees
// a changed row. run_after is not looked at; QueuedCandidates has already done that.
Result<bool> Store::ClaimJob(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) -> Result<bool> {
    // Has to be a named local, so that it lives until the lambda returns and covers the UPDATE.
    db::Conn::Uncounted quiet(c);
    ZV_TRY(c.Run(
        "UPDATE jobs SET status = 'running', started_at = ?, finished_at = NULL, progress = 0, "
        "message = '', error = NULL, attempts = attempts + 1 WHERE id = ? AND status = 'queued'",
        Now(), id));
    return ChangedOne(c);
  });
}

// Writes the outcome whatever status the row has, and an unknown id is no error. The update and
// the clean-up share a transaction, so the wipe never happens without the recorded success.
Result<void> Store::FinishJob(const std::stop_token& st, int64_t id, std::string_view status,
                              const std::optional<std::string>& error) {
  bool done = status == "done";
  // The joined piece is one of two fixed words: 1 for a success, or the column itself, which keeps
  // the last progress of a failed or cancelled job.
  std::string sql = std::string("UPDATE jobs SET status = ?, error = ?, finished_at = ?, progress = ") +
                    (done ? "1" : "progress") + " WHERE id = ?";
  return WithTx(st, [&](db::Conn& c) -> Result<void> {
    ZV_TRY(c.Run(sql, status, error, Now(), id));
    // Other outcomes stop here and leave the history in place. After a success, earlier 'done'
    // rows stay too, as do jobs without a video.
    if (!done) return {};
    // A success wipes the earlier failed or cancelled attempts at the same work.
    return c.Run(
        "DELETE FROM jobs WHERE status IN ('failed','canceled') AND kind = (SELECT kind FROM "
        "jobs WHERE id = ?) AND video_id IS NOT NULL AND video_id = (SELECT video_id FROM jobs "
        "WHERE id = ?) AND id != ?",
        id, id, id);
  });
}

// Stores the value as it is, whatever the job's status. Unlike EnqueueJob, it does not turn null
// or an array into "{}".
Result<void> Store::SetJobParams(const std::stop_token& st, int64_t id,
                                 const nlohmann::json& params) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run("UPDATE jobs SET params = ? WHERE id = ?", ParamsText(params), id);
  });
}

namespace {

// The last element of a path, as the import job recorded it ("a/b/c.mp4" -> "c.mp4").
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "c.mp4/" gives "c.mp4". A lone "/" is returned whole,
  // since cutting after its slash would leave an empty name.
  auto slash = path.rfind('/');
  return slash == path.npos || path.size() == 1 ? path : path.substr(slash + 1);
}

}  // namespace

Result<void> Store::ForgetImportedFile(const std::stop_token& st, std::string_view name) {
  if (name.empty()) return {};
  return WithConn(st, [&](db::Conn& c) { return ForgetImportedFileOn(c, name); });
}

// Removes the name from the path lists of finished imports and deletes a job whose list becomes
// empty. Names are compared exactly, including case. Taking a connection lets a caller run this as
// part of its own work.
Result<void> Store::ForgetImportedFileOn(db::Conn& c, std::string_view name) {
  if (name.empty()) return {};
  struct Row {
    int64_t id;
    nlohmann::json params;
  };
  // Rows are gathered first, and the inner block ends the SELECT before the writes start, so the
  // table is not changed under an open cursor.
  std::vector<Row> rows;
  {
    auto stmt = ZV_TRY(c.Prepare(
        "SELECT id, params FROM jobs WHERE kind = 'import' AND status IN "
        "('done','failed','canceled')"));
    while (ZV_TRY(stmt.Step())) {
      // The false turns off exceptions: text that is not JSON gives a discarded value, and that
      // row is left alone.
      auto params = nlohmann::json::parse(stmt.Text(1), nullptr, false);
      if (!params.is_discarded()) rows.push_back({stmt.Int(0), std::move(params)});
    }
  }
  for (Row& row : rows) {
    if (!row.params.is_object()) continue;
    auto it = row.params.find("paths");
    if (it == row.params.end() || !it->is_array()) continue;
    auto& paths = *it;
    size_t before = paths.size();
    // Elements that are not strings never match and are carried over as they are.
    nlohmann::json kept = nlohmann::json::array();
    for (auto& p : paths) {
      if (!(p.is_string() && BaseName(p.get_ref<const std::string&>()) == name)) kept.push_back(p);
    }
    // No match means no write. This also keeps a job whose list was empty from the start, which
    // the next test would otherwise delete.
    if (kept.size() == before) continue;
    if (kept.empty()) {
      ZV_TRY(c.Run("DELETE FROM jobs WHERE id = ?", row.id));
    } else {
      // paths refers into row.params, so this changes the document written below, and its other
      // keys survive.
      paths = std::move(kept);
      ZV_TRY(c.Run("UPDATE jobs SET params = ? WHERE id = ?", ParamsText(row.params), row.id));
    }
  }
  return {};
}

// Returns false for a running job, which this cannot stop. finished_at is set because a cancelled
// job counts as finished, and PruneJobs measures its age from there.
Result<bool> Store::CancelQueued(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) -> Result<bool> {
    ZV_TRY(c.Run(
        "UPDATE jobs SET status = 'canceled', finished_at = ? WHERE id = ? AND status IN "
        "('queued','paused')",
        Now(), id));
    return ChangedOne(c);
  });
}

// Running jobs of the video carry on, and finding nothing to cancel is still a success.
Result<void> Store::CancelQueuedForVideo(const std::stop_token& st, std::string_view video_id) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run(
        "UPDATE jobs SET status = 'canceled', finished_at = ? WHERE video_id = ? AND status IN "
        "('queued','paused')",
        Now(), video_id);
  });
}

// Starts the job over but keeps its attempts, priority and params. With sort_key cleared the old
// id decides its place again, so a retried job 5 comes before a waiting job 9 of equal priority.
Result<bool> Store::RetryJob(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) -> Result<bool> {
    ZV_TRY(c.Run(
        "UPDATE jobs SET status = 'queued', error = NULL, progress = 0, message = '', "
        "started_at = NULL, finished_at = NULL, run_after = NULL, sort_key = NULL, created_at = ? "
        "WHERE id = ? AND status IN ('failed','canceled','done')",
        Now(), id));
    return ChangedOne(c);
  });
}

// Drops statuses that are not finished, and repeats, before building the query: {"running",
// "done", "done"} deletes 'done' rows only. If nothing is left it returns 0 without touching the
// database.
Result<int64_t> Store::ClearJobs(const std::stop_token& st,
                                 const std::vector<std::string>& statuses) {
  std::vector<std::string> finished;
  for (const auto& s : statuses) {
    if ((s == "done" || s == "failed" || s == "canceled") &&
        std::find(finished.begin(), finished.end(), s) == finished.end()) {
      finished.push_back(s);
    }
  }
  if (finished.empty()) return 0;
  std::vector<db::Value> values;
  std::string sql = "DELETE FROM jobs WHERE status IN (" + InList(finished, values) + ")";
  return WithConn(st, [&](db::Conn& c) -> Result<int64_t> {
    auto stmt = ZV_TRY(c.Prepare(sql));
    stmt.BindValues(1, values);
    ZV_TRY(stmt.Run());
    return c.Changes();
  });
}

// Takes every running row, so it must run before any worker claims a job; later it would queue
// work that is still in progress. attempts is kept, so the interrupted run still counts.
Result<int64_t> Store::RequeueRunning(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<int64_t> {
    ZV_TRY(c.Run(
        "UPDATE jobs SET status = 'queued', progress = 0, message = 'requeued after restart', "
        "started_at = NULL WHERE status = 'running'"));
    return c.Changes();
  });
}

// Active means queued or running, and a postponed job counts as queued. A paused one does not,
// whereas WaitingOn includes it.
Result<bool> Store::HasActiveJob(const std::stop_token& st, std::string_view video_id,
                                 const std::vector<std::string>& kinds) {
  std::vector<db::Value> values{std::string(video_id)};
  std::string sql =
      "SELECT COUNT(*) FROM jobs WHERE video_id = ? AND status IN ('queued','running') AND kind "
      "IN (" +
      InList(kinds, values) + ")";
  return WithConn(st, [&](db::Conn& c) -> Result<bool> {
    auto stmt = ZV_TRY(c.Prepare(sql));
    stmt.BindValues(1, values);
    ZV_TRY(stmt.Step());
    return stmt.Int(0) > 0;
  });
}

// Deletes jobs that ended strictly before the cut-off, using created_at where no end was recorded.
// Failed jobs stay until they are cleared, deleted or followed by a success.
Result<int64_t> Store::PruneJobs(const std::stop_token& st, int64_t cutoff) {
  return WithConn(st, [&](db::Conn& c) -> Result<int64_t> {
    ZV_TRY(c.Run(
        "DELETE FROM jobs WHERE status IN ('done','canceled') AND COALESCE(finished_at, "
        "created_at) < ?",
        cutoff));
    return c.Changes();
  });
}

// Finds unfinished videos that no job will move on. A paused job still counts as one that can; a
// failed or cancelled one does not.
Result<std::vector<std::string>> Store::StrandedVideos(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<std::string>> {
    auto stmt = ZV_TRY(c.Prepare(
        "SELECT id FROM videos v WHERE v.status IN ('pending','processing') AND NOT EXISTS "
        "(SELECT 1 FROM jobs j WHERE j.video_id = v.id AND j.status IN "
        "('queued','running','paused')) ORDER BY v.id"));
    std::vector<std::string> ids;
    while (ZV_TRY(stmt.Step())) ids.push_back(stmt.Text(0));
    return ids;
  });
}

// A failed ingest job keeps its video off this list, while a done or cancelled one does not. The
// comparison with '' also drops a NULL source_ext.
Result<std::vector<std::string>> Store::UnbuiltSources(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<std::string>> {
    auto stmt = ZV_TRY(c.Prepare(
        "SELECT id FROM videos v WHERE v.status = 'error' AND v.source_ext <> '' AND NOT EXISTS "
        "(SELECT 1 FROM jobs j WHERE j.video_id = v.id AND j.kind = 'ingest' AND j.status IN "
        "('queued','running','paused','failed')) ORDER BY v.id"));
    std::vector<std::string> ids;
    while (ZV_TRY(stmt.Step())) ids.push_back(stmt.Text(0));
    return ids;
  });
}

Result<std::vector<std::string>> Store::RunningJobVideos(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<std::string>> {
    auto stmt = ZV_TRY(c.Prepare(
        "SELECT DISTINCT video_id FROM jobs WHERE status = 'running' AND video_id IS NOT NULL"));
    std::vector<std::string> ids;
    while (ZV_TRY(stmt.Step())) ids.push_back(stmt.Text(0));
    return ids;
  });
}

// Has no status guard, so it would also put a finished job back in the queue. run_after, message
// and error stay as they were.
Result<void> Store::RequeueJob(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run("UPDATE jobs SET status = 'queued', started_at = NULL, progress = 0 WHERE id = ?",
                 id);
  });
}

// Unlike HoldJob this also works on a running job. It clears the start time and progress, because
// the job begins again from the start when it next runs.
Result<void> Store::RecordJobHold(const std::stop_token& st, int64_t id, std::string_view status,
                                  std::optional<int64_t> run_after, std::string_view message) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run(
        "UPDATE jobs SET status = ?, run_after = ?, started_at = NULL, progress = 0, message = ? "
        "WHERE id = ?",
        status, run_after, message, id);
  });
}

// Keeps the error on the queued row so that it can be seen while the job waits; the next ClaimJob
// clears it and counts the new attempt.
Result<void> Store::RequeueForRetry(const std::stop_token& st, int64_t id,
                                    std::string_view message, std::string_view error) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run(
        "UPDATE jobs SET status = 'queued', started_at = NULL, progress = 0, message = ?, "
        "error = ? WHERE id = ?",
        message, error, id);
  });
}

Result<void> Store::SetJobProgress(const std::stop_token& st, int64_t id, double progress,
                                   std::string_view message) {
  return WithConn(st, [&](db::Conn& c) {
    // Written every second by every running job; the catalogue's readers never look at it.
    db::Conn::Uncounted quiet(c);
    return c.Run("UPDATE jobs SET progress = ?, message = ? WHERE id = ?", progress, message, id);
  });
}

// Larger numbers start first and negative ones are allowed. sort_key stays and decides among jobs
// of equal priority.
Result<void> Store::SetJobPriority(const std::stop_token& st, int64_t id, int64_t priority) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run("UPDATE jobs SET priority = ? WHERE id = ?", priority, id);
  });
}

// A job that is still waiting or running is kept, and the call succeeds all the same, so the
// result does not tell whether a row went.
Result<void> Store::DeleteFinishedJob(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run("DELETE FROM jobs WHERE id = ? AND status NOT IN ('queued','running','paused')",
                 id);
  });
}

}  // namespace zv::store
