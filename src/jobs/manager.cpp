// The dispatcher, the job threads and the outcome rules.
#include "jobs/manager.h"

#include <exception>
#include <typeinfo>

#include "base/file.h"
#include "base/log.h"
#include "jobs/encryption.h"
#include "jobs/explain.h"
#include "jobs/handlers.h"
#include "jobs/kinds.h"
#include "jobs/params.h"
#include "jobs/subtitle_tracks.h"
#include "vault/state.h"

namespace zv::jobs {
namespace {

// The number of queued jobs Dispatch asks for at a time. It asks again after each launch, and when
// none of the jobs returned can run it leaves the pool until the next pass.
constexpr int64_t kCandidates = 64;

// The video whose file a clip job reads; empty for other jobs (and clips queued before the
// parent was recorded with them).
std::string ClipParent(const store::Job& job) {
  if (job.kind != "clip") return {};
  // A clip whose params yield no mark gets an empty parent, which Eligible reads as having no
  // other file to protect.
  auto mark = ClipMarkParam(job.params);
  return mark ? mark->parent : std::string();
}

std::string_view OutcomeName(int outcome) {
  // Indexed by the integer value of Outcome without a range check, so the names must stay in the
  // order of that enum.
  static constexpr std::string_view kNames[] = {"done", "failed", "canceled"};
  return kNames[outcome];
}

}  // namespace

Manager::Manager(store::Store& store, const media::Tools& tools, const library::Library& lib,
                 events::Broker& ev, Options options)
    : store_(store), tools_(tools), lib_(lib), ev_(ev), options_(std::move(options)) {
  // These limits hold until Start applies the stored settings. Every pool needs an entry here and
  // in active_, because Dispatch uses what it finds in both maps without checking for a missing
  // key.
  limits_ = {{std::string(kHeavy), 2}, {std::string(kLight), 4}, {std::string(kIo), 1}};
  for (std::string_view pool : kPools) active_[std::string(pool)] = 0;
  for (const Kind& k : Kinds()) handlers_[std::string(k.name)] = k.handler;
}

Manager::~Manager() {
  // The order matters: once the loop is joined nothing can launch another job, so the threads
  // taken below are the last ones.
  if (base_) base_->RequestStop();
  if (loop_.joinable()) loop_.join();
  if (maintenance_.joinable()) maintenance_.join();
  std::map<uint64_t, std::jthread> threads;
  std::vector<std::jthread> ended;
  {
    std::lock_guard lock(mu_);
    // Taken under the lock but joined after it, since an ending job thread needs mu_ itself. A
    // thread that ends after the swap no longer finds itself in threads_ and simply skips the
    // hand-over to Reap.
    threads.swap(threads_);
    ended.swap(ended_);
  }
  // Destroying the maps joins every job thread while the members they use still exist.
}

void Manager::Start(std::stop_token base) {
  const std::stop_token stop = base_.emplace(base).token();
  base_token_ = stop;

  // The folders a killed run may have left work files in: those of the jobs it was running.
  std::vector<std::string> interrupted =
      store_.RunningJobVideos(stop).value_or(std::vector<std::string>{});
  // The list above must be read first, as requeueing takes these jobs out of the running state it
  // is selected by.
  if (auto n = store_.RequeueRunning(stop); n && *n > 0) {
    log::Info("requeued interrupted jobs", {{"count", *n}});
  }
  SettleStranded(stop);
  if (auto s = store_.GetSettings(stop); s) ApplySettings(*s);

  {
    std::lock_guard lock(mu_);
    // Set before the thread exists; otherwise a Wait called right after Start could see no tasks
    // and no loop and report that all had ended.
    loop_running_ = true;
  }
  // The recovery steps run on the loop's own thread, so Start returns without waiting for them
  // while the first dispatch still comes after them.
  loop_ = std::jthread([this, stop, interrupted = std::move(interrupted)] {
    // Before any job runs: an interrupted encryption or decryption is finished or undone.
    SweepEncryption(*this, stop, interrupted);
    Sweep(stop, interrupted);
    // Tracks a decryption was stopped before indexing, or stored before there was an index.
    if (auto indexed = IndexSubtitleTracks(store_, lib_, stop, ""); !indexed) {
      log::Warn("index subtitles", {{"err", indexed.error().message()}});
    }
    Loop(stop);
  });
  maintenance_ = std::jthread([this, stop] { Maintenance(stop); });
  Wake();
}

// New limits and the pause affect launches only; running jobs go on. If a limit drops from 4 to 2
// while three jobs run, the pool starts nothing until just one is left. The wake lets a raised
// limit or a lifted pause take effect at once.
void Manager::ApplySettings(const store::Settings& s) {
  {
    std::lock_guard lock(mu_);
    limits_[std::string(kHeavy)] = s.heavy_workers;
    limits_[std::string(kLight)] = s.light_workers;
    limits_[std::string(kIo)] = s.io_workers;
    paused_ = s.queue_paused;
  }
  Wake();
}

void Manager::Wake() { wake_.Notify(); }

// Requests no stop itself: while the loop runs it can only time out and return false. It succeeds
// once the loop has ended and every job thread has reached its last step.
bool Manager::Wait(std::chrono::milliseconds limit) {
  bool ended;
  {
    std::unique_lock lock(mu_);
    ended = idle_.wait_for(lock, limit, [&] { return tasks_ == 0 && !loop_running_; });
  }
  if (ended) Reap();
  return ended;
}

int Manager::RunningCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(running_.size());
}

bool Manager::WaitForPassForTesting(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Passes run one after another: the next one to begin begins after this call.
  const uint64_t want = passes_begun_ + 1;
  lock.unlock();
  Wake();
  lock.lock();
  // With 7 passes begun and the seventh still under way, want is 8, so the end of the seventh does
  // not count: it may have read the queue before this call.
  return idle_.wait_for(lock, limit, [&] { return passes_ended_ >= want; });
}

// Job threads read handlers_ without the lock, so set a handler before any job can run. The kind's
// other properties still come from the table in kinds.cpp.
void Manager::SetHandlerForTesting(std::string_view kind, Handler handler) {
  handlers_[std::string(kind)] = std::move(handler);
}

void Manager::EmitJob(const store::Job& job) { ev_.Emit("job", {{"job", store::ToJson(job)}}); }

void Manager::Reap() {
  std::vector<std::jthread> ended;
  {
    std::lock_guard lock(mu_);
    // The threads are joined when the local vector goes out of scope. Joining with mu_ held would
    // deadlock, because each of them still has to take it to lower tasks_.
    ended.swap(ended_);
  }
  // Joined here, outside the lock: these threads have only their last steps left.
}

void Manager::Loop(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  auto next_tick = Clock::now() + options_.tick;
  for (;;) {
    const auto now = Clock::now();
    auto woken = wake_.WaitFor(stop, next_tick > now ? next_tick - now : Clock::duration::zero());
    if (woken == WakeSignal::Woken::kStopped) break;
    // Only a timeout moves the tick on, so frequent wakes cannot put it off. With a tick of 10 s
    // and a wake after 4 s, the next wait lasts at most the remaining 6 s.
    if (woken == WakeSignal::Woken::kTimeout) next_tick = Clock::now() + options_.tick;
    {
      std::lock_guard lock(mu_);
      ++passes_begun_;
    }
    Dispatch(stop);
    {
      std::lock_guard lock(mu_);
      ++passes_ended_;
    }
    idle_.notify_all();
    Reap();
  }
  {
    std::lock_guard lock(mu_);
    loop_running_ = false;
  }
  idle_.notify_all();
}

// Fills each pool up to its limit, one job per query. The candidates are read again after every
// launch, because the job just started changes what Eligible allows.
void Manager::Dispatch(const std::stop_token& stop) {
  {
    std::lock_guard lock(mu_);
    if (paused_) return;
  }
  static const std::vector<std::string> heavy_kinds = KindsOf(kHeavy);
  // Read once per pass, before any launch. A video whose heavy job starts in this pass therefore
  // stays in the set, and its light and io work waits at least until the next pass.
  auto waiting = store_.WaitingOn(stop, heavy_kinds);
  if (!waiting) {
    if (!stop.stop_requested()) log::Error("dispatch", {{"err", waiting.error().message()}});
    return;
  }
  for (std::string_view pool : kPools) {
    const std::vector<std::string> kinds = KindsOf(pool);
    for (;;) {
      {
        std::lock_guard lock(mu_);
        auto limit = limits_.find(pool);
        auto active = active_.find(pool);
        // Leaves the loop of this pool only; the next pool still gets its turn.
        if (active->second >= limit->second || stop.stop_requested()) break;
      }
      auto candidates = store_.QueuedCandidates(stop, kinds, kCandidates);
      if (!candidates) {
        if (!stop.stop_requested()) log::Error("dispatch", {{"err", candidates.error().message()}});
        return;
      }
      bool launched = false;
      for (store::Job& job : *candidates) {
        // A blocked job is skipped rather than waited for, so it does not hold up those behind it.
        if (!Eligible(job)) continue;
        if (WaitingForKey(stop, job)) continue;
        // A video's light and io work waits while heavy work for it is still waiting.
        if (job.video_id && !IsHeavy(job.kind) && waiting->contains(*job.video_id)) continue;
        // Reserved before the claim, so that between the claim and Launch, when the job is not yet
        // in running_, HoldFolder already refuses the folder.
        if (!ReserveFolder(job)) continue;
        auto claimed = store_.ClaimJob(stop, job.id);
        // The claim failed or the job was no longer there to take. The reservation must go, or
        // HoldFolder would keep refusing this video.
        if (!claimed || !*claimed) {
          ReleaseFolder(job);
          continue;
        }
        // The candidate is moved from here, so the list must not be used again; the break below
        // sees to that.
        Launch(std::move(job), pool);
        launched = true;
        break;
      }
      if (!launched) break;
    }
  }
}

// Whether the running jobs leave room for this one. Heavy work shares its video with no other job,
// while light and io jobs may overlap if their kinds differ: thumbs and sprite run together, two
// thumbs jobs do not, and neither runs beside a transcode. A job without a video is always
// eligible.
bool Manager::Eligible(const store::Job& job) {
  if (!job.video_id) return true;
  const std::string parent = ClipParent(job);
  std::lock_guard lock(mu_);
  for (const auto& [id, run] : running_) {
    // A clip reads its parent's file, which heavy work on the parent replaces.
    if (!parent.empty() && run->video_id == parent && IsHeavy(run->kind)) return false;
    // The same rule seen from the other side: heavy work on a video waits while a clip is reading
    // that video's file.
    if (!run->parent.empty() && run->parent == *job.video_id && IsHeavy(job.kind)) return false;
    if (run->video_id != *job.video_id) continue;
    if (IsHeavy(run->kind) || IsHeavy(job.kind)) return false;
    if (run->kind == job.kind) return false;
  }
  return true;
}

// Keeps encryption and decryption off a video's folder for as long as the returned hold lives. It
// fails with a conflict if such a job is reserved or running; other kinds of job do not prevent
// it. The release calls back into the manager, which must outlive the hold.
Result<FolderHold> Manager::HoldFolder(std::string_view video_id) {
  std::string id(video_id);
  {
    std::lock_guard lock(mu_);
    std::string_view kind;
    if (auto it = starting_.find(id); it != starting_.end()) kind = it->second;
    for (const auto& [job, run] : running_) {
      if (run->video_id == id && (run->kind == "encrypt" || run->kind == "decrypt")) {
        kind = run->kind;
      }
    }
    if (kind == "encrypt") return Fail(Error::Conflict("the video is being encrypted"));
    if (kind == "decrypt") return Fail(Error::Conflict("the video is being decrypted"));
    // Holds are counted: with two on one video, the entry goes only when the second is released.
    ++folder_holds_[id];
    if (auto it = quiet_.find(id); it != quiet_.end()) it->second = true;
  }
  return FolderHold([this, id] {
    {
      std::lock_guard lock(mu_);
      if (auto it = folder_holds_.find(id); it != folder_holds_.end() && --it->second == 0) {
        folder_holds_.erase(it);
      }
    }
    // An encryption may have waited for this hold.
    Wake();
  });
}

// Starts watching a video for activity without blocking any. It fails if the folder is held or a
// job for the video is reserved or running. Afterwards a new hold or launch sets the flag, and
// EndQuiet returns true only if that never happened, so work done in between counts only on true.
bool Manager::BeginQuiet(std::string_view video_id) {
  std::lock_guard lock(mu_);
  if (folder_holds_.contains(video_id) || starting_.contains(video_id)) return false;
  for (const auto& [job, run] : running_) {
    if (run->video_id == video_id) return false;
  }
  quiet_.insert_or_assign(std::string(video_id), false);
  return true;
}

bool Manager::EndQuiet(std::string_view video_id) {
  std::lock_guard lock(mu_);
  auto it = quiet_.find(video_id);
  // Without a matching BeginQuiet nothing was watched, so the answer is the cautious one.
  if (it == quiet_.end()) return false;
  const bool disturbed = it->second;
  quiet_.erase(it);
  return !disturbed;
}

// Only encrypt and decrypt jobs reserve; for the rest this is true with nothing recorded. While
// someone holds the folder the job stays queued, and the release of the hold wakes the loop to try
// again.
bool Manager::ReserveFolder(const store::Job& job) {
  if (!job.video_id || (job.kind != "encrypt" && job.kind != "decrypt")) return true;
  std::lock_guard lock(mu_);
  if (folder_holds_.contains(*job.video_id)) return false;
  starting_[*job.video_id] = job.kind;
  return true;
}

void Manager::ReleaseFolder(const store::Job& job) {
  if (!job.video_id || (job.kind != "encrypt" && job.kind != "decrypt")) return;
  std::lock_guard lock(mu_);
  starting_.erase(*job.video_id);
}

bool Manager::WaitingForKey(const std::stop_token& st, const store::Job& job) {
  if (!job.video_id || !WaitsForKey(GuardedVideo::kLocked, job.kind)) return false;
  auto v = store_.GetVideo(st, *job.video_id);
  // A video that cannot be read does not count as waiting; the job goes on to be launched.
  if (!v || !v->encrypted || store_.vault().Key(*job.video_id)) return false;
  // Each pass comes by here again, so the row is written and the event sent only when the message
  // is not there yet.
  if (job.message != kWaitingForKey) {
    (void)store_.SetJobProgress(st, job.id, 0, kWaitingForKey);
    if (auto fresh = store_.GetJob(st, job.id)) EmitJob(*fresh);
  }
  return true;
}

void Manager::Launch(store::Job job, std::string_view pool) {
  // Built on the manager's own token, so stopping the manager reaches the job too.
  auto run = std::make_shared<Running>(base_token_);
  run->video_id = job.video_id.value_or("");
  run->parent = ClipParent(job);
  run->kind = job.kind;
  run->pool = std::string(pool);
  const int64_t id = job.id;

  // Held until the thread is stored in threads_. The new thread needs this lock before it can look
  // itself up, so it cannot end before its entry exists.
  std::lock_guard lock(mu_);
  // Threads are keyed by a number of their own, not the job id, because a requeued job may be
  // launched again while its earlier thread is still finishing.
  run->task = next_task_++;
  running_[id] = run;
  starting_.erase(run->video_id);
  // Tells EndQuiet that a job started in the meantime.
  if (auto it = quiet_.find(run->video_id); it != quiet_.end()) it->second = true;
  ++active_[run->pool];
  ++tasks_;
  threads_.emplace(run->task, std::jthread([this, run, id, job = std::move(job)]() mutable {
    Execute(std::move(job), run);
    {
      std::lock_guard end_lock(mu_);
      // If the same job has been launched again, the entry already belongs to the newer run and
      // must stay.
      if (auto it = running_.find(id); it != running_.end() && it->second == run) {
        running_.erase(it);
      }
      --active_[run->pool];
      // This thread cannot join itself: hand it to Reap.
      if (auto node = threads_.extract(run->task)) ended_.push_back(std::move(node.mapped()));
    }
    Wake();
    run->stop.RequestStop();
    std::lock_guard end_lock(mu_);
    // Lowered last, so Wait does not report the end while this thread still has a slot to free or
    // the loop to wake.
    --tasks_;
    idle_.notify_all();
  }));
}

// Turns whatever the handler does into a Result. Exceptions must stop here: one that escaped the
// thread's function would terminate the whole process. The encryption guard comes first, so a
// refused job never enters the secure space or its handler.
Result<void> Manager::RunHandler(Ctx& ctx, const store::Job& job) {
  try {
    auto it = handlers_.find(job.kind);
    if (it == handlers_.end() || !it->second) {
      return Fail(Error::Internal("unknown job kind \"" + job.kind + "\""));
    }
    if (job.video_id) {
      ZV_TRY(EncryptedGuard(ctx.stop(), *job.video_id, job.kind));
      const Kind* kind = FindKind(job.kind);
      if (kind && kind->media == Media::kYes) return InSecureSpace(ctx, it->second);
    }
    return it->second(ctx);
  } catch (const std::exception& e) {
    const std::string what = std::string(e.what()) + " (" + typeid(e).name() + ")";
    log::Error("job panic", {{"job", job.id}, {"kind", job.kind}, {"panic", what}});
    return Fail(Error::Internal("panic: " + what));
  } catch (...) {
    log::Error("job panic", {{"job", job.id}, {"kind", job.kind}, {"panic", "unknown exception"}});
    return Fail(Error::Internal("panic: unknown exception"));
  }
}

// Runs a claimed job and records how it ended. The checks on a failed result go from shutdown to
// hold, missing key, cancellation and retry, and the first that fits decides. A successful result
// passes them all and is recorded as done, even if a stop was asked for meanwhile.
void Manager::Execute(store::Job job, const std::shared_ptr<Running>& run) {
  const auto started = std::chrono::steady_clock::now();
  // The record as the claim left it in the row.
  job.status = "running";
  job.progress = 0;
  job.message.clear();
  job.error.reset();
  job.finished_at.reset();
  job.started_at = store::Store::Now();
  job.attempts += 1;
  EmitJob(job);

  Result<void> result;
  bool video_published = false;
  {
    Ctx ctx(*this, job, run->stop.token());
    result = RunHandler(ctx, job);
    ctx.Flush();
    video_published = ctx.VideoPublished();
  }

  // From here on nothing is cancelled: the outcome of a stopped job must still be recorded.
  const std::stop_token never;
  const std::string video = job.video_id.value_or("");
  std::optional<HoldRequest> hold;
  bool canceled;
  {
    // Copied under the lock, as other threads may set them while the job runs.
    std::lock_guard lock(mu_);
    hold = run->hold;
    canceled = run->canceled;
  }

  // Checked first, so that a job interrupted by the shutdown is not recorded as failed or
  // canceled.
  if (!result && base_token_.stop_requested()) {
    // Shutting down: back to the queue, to run again after the next start.
    (void)store_.RequeueJob(never, job.id);
    return;
  }
  if (!result && hold) {
    const bool postponed = hold->how == HoldAs::kPostponed;
    const std::string label = postponed ? "postponed" : "paused";
    // Only a postponed job carries a time and returns to the queue; a paused one gets its own
    // status and no time.
    const std::optional<int64_t> run_after = postponed ? hold->run_after : std::nullopt;
    (void)store_.RecordJobHold(never, job.id, postponed ? "queued" : "paused", run_after,
                            label + " — starts over when it runs");
    log::Info("job " + label, {{"id", job.id}, {"kind", job.kind}, {"video", video}});
    if (auto fresh = store_.GetJob(never, job.id)) EmitJob(*fresh);
    if (!video.empty() && BuildsVideo(job.kind)) {
      SettleVideo(never, video, Pending::kKeep);
      PublishVideo(never, video);
    }
    return;
  }

  // Both the kind and the text must match; any other locked error is treated as a failure. This
  // catches a video whose key went away after Dispatch had checked for it.
  if (!result && result.error().Is(ErrorKind::kLocked) &&
      result.error().message() == kWaitingForKey) {
    // Not a failure: the job waits in the queue until the video is unlocked.
    (void)store_.RecordJobHold(never, job.id, "queued", std::nullopt, kWaitingForKey);
    log::Info("job waits for the key", {{"id", job.id}, {"kind", job.kind}, {"video", video}});
    if (auto fresh = store_.GetJob(never, job.id)) EmitJob(*fresh);
    return;
  }

  Outcome outcome = Outcome::kDone;
  std::optional<std::string> error_text;
  // A cancelled job often fails with some other error, so the flag counts as much as the error
  // kind.
  if (!result && (canceled || result.error().Is(ErrorKind::kCancelled))) {
    outcome = Outcome::kCanceled;
  } else if (!result) {
    // The row is what the user sees: paths inside the data folder give way to the file's own
    // name. The log lines keep the whole error.
    std::string own_name;
    if (!video.empty()) {
      if (auto v = store_.GetVideo(never, video)) own_name = v->original_name;
    }
    std::string text = HidePaths(Explain(result.error()), lib_.Root(), own_name);
    // Invalid input would fail the same way again, so it is not retried. If the settings or the
    // row cannot be read, the job fails without a retry.
    if (!result.error().Is(ErrorKind::kInvalid)) {
      if (auto settings = store_.GetSettings(never)) {
        auto fresh = store_.GetJob(never, job.id);
        // The attempts include the run that just failed. With auto_retry at 2, the first and
        // second failures are retried and the third is final, three runs in all.
        if (fresh && settings->auto_retry >= fresh->attempts) {
          const std::string message =
              "retrying after failure (attempt " + std::to_string(fresh->attempts + 1) + ")";
          (void)store_.RequeueForRetry(never, job.id, message, text);
          log::Warn("job failed, retrying", {{"id", job.id}, {"kind", job.kind},
                                              {"err", result.error().message()}});
          if (auto again = store_.GetJob(never, job.id)) EmitJob(*again);
          return;
        }
      }
    }
    outcome = Outcome::kFailed;
    error_text = std::move(text);
  }

  const std::string_view name = OutcomeName(static_cast<int>(outcome));
  // A failed write is only logged; the video below is still settled and published.
  if (auto finished = store_.FinishJob(never, job.id, name, error_text); !finished) {
    log::Error("finish job", {{"job", job.id}, {"err", finished.error().message()}});
  }
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string err = result ? std::string() : result.error().message();
  const auto level = outcome == Outcome::kFailed ? log::Level::kWarn : log::Level::kInfo;
  log::Write(level, "job " + std::string(name),
             {{"id", job.id}, {"kind", job.kind}, {"video", video}, {"took", took}, {"err", err}});
  if (auto fresh = store_.GetJob(never, job.id)) EmitJob(*fresh);

  if (video.empty()) return;
  // A canceled build is settled with kDrop, where a held one above uses kKeep because its job will
  // run again. A failed build marks the video as an error only when there is no playable file; if
  // one is still there, the status is not touched here.
  if (outcome == Outcome::kCanceled && BuildsVideo(job.kind)) {
    SettleVideo(never, video, Pending::kDrop);
  } else if (outcome == Outcome::kFailed && BuildsVideo(job.kind) &&
             !Exists(lib_.VideoFile(video))) {
    (void)store_.UpdateVideo(never, video,
                             {{"status", "error"}, {"error", error_text.value_or("")}});
  }
  // A handler that succeeded has published what it made: its video goes out once.
  if (outcome == Outcome::kDone && video_published) return;
  PublishVideo(never, video);
}

}  // namespace zv::jobs
