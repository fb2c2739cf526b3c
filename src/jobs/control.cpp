// The operations the HTTP API steers jobs with, and the video status rules around them.
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "jobs/add_file.h"
#include "jobs/edit.h"
#include "jobs/encryption.h"
#include "jobs/housekeeping.h"
#include "jobs/kinds.h"
#include "jobs/manager.h"
#include "media/scene.h"
#include "store/errors.h"
#include "vault/state.h"

namespace zv::jobs {
namespace {


}  // namespace

Result<store::Job> Manager::Enqueue(const std::stop_token& st, std::string_view video_id,
                                    std::string_view kind, const nlohmann::json& params,
                                    Reason why) {
  return Enqueue(st, video_id, kind, params, PriorityOf(kind, why));
}

// The kind and the encryption guard are checked before anything is stored, so a refused request
// leaves no row, sends no event and wakes nobody.
Result<store::Job> Manager::Enqueue(const std::stop_token& st, std::string_view video_id,
                                    std::string_view kind, const nlohmann::json& params,
                                    int64_t priority) {
  if (!FindKind(kind)) return Fail(store::ErrInvalid("unknown job kind " + std::string(kind)));
  ZV_TRY(EncryptedGuard(st, video_id, kind));
  std::optional<std::string> video;
  if (!video_id.empty()) video = std::string(video_id);
  // Anything but a JSON object, null included, is stored as {}, so handlers can look up keys
  // without checking the type first.
  const nlohmann::json p = params.is_object() ? params : nlohmann::json::object();
  store::Enqueued e = ZV_TRY(store_.EnqueueJob(st, video, kind, p, priority, MergeOf(kind)));
  // A request merged into a waiting job returns that job without an event; the dispatcher is woken
  // in both cases.
  if (e.created) EmitJob(e.job);
  Wake();
  return std::move(e.job);
}

// A waiting job is changed in the store at once. For a running one this only leaves a request and
// returns, so success does not mean that the run has ended.
Result<void> Manager::Hold(const std::stop_token& st, int64_t id, HoldAs how,
                           std::optional<int64_t> run_after) {
  // A pause has no end time: a `run_after` passed along with kPaused is dropped.
  const std::optional<int64_t> when = how == HoldAs::kPaused ? std::nullopt : run_after;
  {
    std::lock_guard lock(mu_);
    if (auto it = running_.find(id); it != running_.end()) {
      // The request is written before the stop is asked for, both under the lock, so a run that
      // ends because of the stop already has its reason recorded.
      it->second->hold = HoldRequest{how, when};
      it->second->stop.RequestStop();
      return {};
    }
  }
  // A postponed job keeps the status "queued" and is held back by its time alone; only a pause has
  // a status of its own.
  if (!ZV_TRY(store_.HoldJob(st, id, how == HoldAs::kPaused ? "paused" : "queued", when))) {
    return Fail(store::ErrInvalid("only waiting or running jobs can be paused or postponed"));
  }
  if (auto job = store_.GetJob(st, id)) {
    EmitJob(*job);
    const std::optional<std::string>& video = job->video_id;
    if (video && BuildsVideo(job->kind)) PublishVideo(st, *video);
  }
  Wake();
  return {};
}

// Writing "queued" with no time releases both kinds of hold: it replaces the "paused" status and
// clears a postponed job's time.
Result<void> Manager::Resume(const std::stop_token& st, int64_t id) {
  if (!ZV_TRY(store_.HoldJob(st, id, "queued", std::nullopt))) {
    return Fail(store::ErrInvalid("job is not waiting"));
  }
  if (auto job = store_.GetJob(st, id)) EmitJob(*job);
  Wake();
  return {};
}

// Like Hold, this only flags a running job and asks it to stop. What follows the block handles
// jobs that are not running, whose video has no run left to settle its status.
Result<void> Manager::Cancel(const std::stop_token& st, int64_t id) {
  {
    std::lock_guard lock(mu_);
    if (auto it = running_.find(id); it != running_.end()) {
      it->second->canceled = true;
      it->second->stop.RequestStop();
      return {};
    }
  }
  ZV_TRY(store_.CancelQueued(st, id));
  if (auto job = store_.GetJob(st, id)) {
    EmitJob(*job);
    const std::string video = job->video_id.value_or("");
    if (!video.empty() && BuildsVideo(job->kind)) {
      // Settled before it is published, so the event carries the new status. With kDrop a video
      // without a file ends as "error" instead of staying "pending" with its job gone.
      SettleVideo(st, video, Pending::kDrop);
      PublishVideo(st, video);
    }
  }
  return {};
}

Result<void> Manager::Retry(const std::stop_token& st, int64_t id) {
  if (!ZV_TRY(store_.RetryJob(st, id))) {
    ZV_TRY(store_.GetJob(st, id));  // a missing job is "not found", not a conflict
    return Fail(Error::Conflict("job is still active"));
  }
  if (auto job = store_.GetJob(st, id)) EmitJob(*job);
  Wake();
  return {};
}

Result<void> Manager::Reorder(const std::stop_token& st, const std::vector<int64_t>& ids) {
  ZV_TRY(store_.ReorderQueue(st, ids));
  ev_.Emit("jobs_reordered", {{"ids", ids}});
  Wake();
  return {};
}

Result<void> Manager::SetPriority(const std::stop_token& st, int64_t id, int64_t priority) {
  ZV_TRY(store_.SetJobPriority(st, id, priority));
  Wake();
  return {};
}

Result<Added> Manager::AddFile(const std::stop_token& st, const std::string& path,
                               std::string_view name, Transfer transfer, Duplicates dup) {
  // The jobs:: qualifier is needed here and in the forwarding methods below: inside the class the
  // bare name would find the member itself, not the free function.
  return jobs::AddFile(*this, st, path, name, transfer, dup);
}

// The JSON is made from the parsed params after the check against the video, not from the body, so
// the job gets the normalised values.
Result<nlohmann::json> Manager::ValidateEdit(const store::Video& v,
                                             const nlohmann::json& body) {
  EditParams params = ZV_TRY(ParseEditParams(body));
  ZV_TRY(jobs::ValidateEdit(v, params));
  return ToJson(params);
}

Result<store::VideoLite> Manager::CreateClip(const std::stop_token& st,
                                             std::string_view parent_id, std::string_view title,
                                             double start, double end) {
  return jobs::CreateClip(*this, st, parent_id, title, start, end);
}

Result<void> Manager::PurgeOriginal(const std::stop_token& st, const store::Video& v) {
  return jobs::PurgeOriginal(*this, st, v);
}

Result<media::Rect> Manager::CropDetect(const std::stop_token& st, const std::string& path,
                                        int width, int height, double duration) {
  return media::CropDetect(tools_, st, path, width, height, duration);
}

Result<void> Manager::WithDecryptedVideo(
    const std::stop_token& st, std::string_view video_id,
    const std::function<Result<void>(const std::string& path)>& use) {
  return jobs::WithDecryptedVideo(*this, st, video_id, use);
}

Result<void> Manager::Delete(const std::stop_token& st, int64_t id) {
  return store_.DeleteFinishedJob(st, id);
}

// Waiting jobs go first, so that none of them starts when a running one makes room. Then the
// video's runs are asked to stop and waited for, up to `cancel_video_limit`. Nothing is returned,
// so a caller cannot tell whether the runs ended or the time ran out.
void Manager::CancelVideo(const std::stop_token& st, std::string_view video_id) {
  (void)store_.CancelQueuedForVideo(st, video_id);
  // Takes the lock anew for each look and lets go of it before the sleep below; holding it while
  // waiting would shut out whatever else needs `running_`.
  auto runs_video = [&] {
    std::lock_guard lock(mu_);
    for (const auto& [id, run] : running_) {
      if (run->video_id == video_id) return true;
    }
    return false;
  };
  {
    std::lock_guard lock(mu_);
    for (auto& [id, run] : running_) {
      if (run->video_id != video_id) continue;
      run->canceled = true;
      run->stop.RequestStop();
    }
  }
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto give_up = std::chrono::steady_clock::now() + options_.cancel_video_limit;
  while (runs_video() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(options_.cancel_video_poll);
  }
}

// Sends the row as it is now, so call it after the change is stored. A video that cannot be read
// gives no event and no error.
void Manager::PublishVideo(const std::stop_token& st, std::string_view video_id) {
  auto lite = store_.GetLite(st, video_id);
  if (!lite) return;
  ev_.Emit("video", {{"video", store::ToJson(*lite)}});
}

// Clears the error of an earlier attempt along with the change, so a retried video does not show
// an old message.
Result<void> Manager::SetStatus(const std::stop_token& st, std::string_view video_id,
                                std::string_view status) {
  ZV_TRY(store_.UpdateVideo(st, video_id, {{"status", std::string(status)}, {"error", nullptr}}));
  PublishVideo(st, video_id);
  return {};
}

// Gives a video whose work stopped a status it can rest in. Only "pending" and "processing" are
// touched, so a finished or failed video keeps its status and message. It sends no event; Cancel
// publishes afterwards.
void Manager::SettleVideo(const std::stop_token& st, std::string_view video_id,
                          Pending pending) {
  auto v = store_.GetVideo(st, video_id);
  if (!v || (v->status != "pending" && v->status != "processing")) return;
  std::vector<store::Change> changes;
  // The file decides before `pending` does: a video stopped while "processing" that has its
  // video.mp4 goes back to "ready" even with kDrop. Without the file, kKeep gives "pending" and
  // kDrop gives "error".
  if (Exists(lib_.VideoFile(video_id))) {
    changes = {{"status", "ready"}, {"error", nullptr}};
  } else if (pending == Pending::kKeep) {
    changes = {{"status", "pending"}, {"error", nullptr}};
  } else {
    changes = {{"status", "error"},
               {"error", "Processing stopped before it finished — retry to process it"}};
  }
  (void)store_.UpdateVideo(st, video_id, changes);
}

// Sorts the video into a state and leaves the verdict to GuardFor. Jobs without a video, the three
// kinds named here and a video that cannot be read all pass as kNone.
Result<void> Manager::EncryptedGuard(const std::stop_token& st, std::string_view video_id,
                                     std::string_view kind) {
  GuardedVideo video = GuardedVideo::kNone;
  if (!video_id.empty() && kind != "encrypt" && kind != "decrypt" && kind != "clip") {
    if (auto v = store_.GetVideo(st, video_id); v) {
      // An encrypted video counts as unlocked while the vault has its key, so the answer holds for
      // the moment of queueing only.
      video = !v->encrypted                   ? GuardedVideo::kPlain
              : store_.vault().Key(video_id)     ? GuardedVideo::kUnlocked
                                              : GuardedVideo::kLocked;
    }
  }
  return GuardFor(video, kind);
}

}  // namespace zv::jobs
