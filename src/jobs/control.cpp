// The operations the HTTP API steers jobs with, and the video status rules around them.
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "jobs/encryption.h"
#include "jobs/kinds.h"
#include "jobs/manager.h"
#include "store/errors.h"
#include "vault/state.h"

namespace zv::jobs {
namespace {

bool BuildsVideo(std::string_view kind) { return kind == "ingest" || kind == "clip"; }

}  // namespace

Result<store::Job> Manager::Enqueue(const std::stop_token& st, std::string_view video_id,
                                    std::string_view kind, const nlohmann::json& params,
                                    int64_t priority) {
  if (!FindKind(kind)) return Fail(store::ErrInvalid("unknown job kind " + std::string(kind)));
  ZV_TRY(EncryptedGuard(st, video_id, kind));
  std::optional<std::string> video;
  if (!video_id.empty()) video = std::string(video_id);
  const nlohmann::json p = params.is_object() ? params : nlohmann::json::object();
  store::Enqueued e = ZV_TRY(st_.EnqueueJob(st, video, kind, p, priority, MergeOf(kind)));
  if (e.created) EmitJob(e.job);
  Wake();
  return std::move(e.job);
}

Result<void> Manager::Hold(const std::stop_token& st, int64_t id, HoldAs how,
                           std::optional<int64_t> run_after) {
  const std::optional<int64_t> when = how == HoldAs::kPaused ? std::nullopt : run_after;
  {
    std::lock_guard lock(mu_);
    if (auto it = running_.find(id); it != running_.end()) {
      it->second->hold = HoldRequest{how, when};
      it->second->stop.RequestStop();
      return {};
    }
  }
  if (!ZV_TRY(st_.HoldJob(st, id, how == HoldAs::kPaused ? "paused" : "queued", when))) {
    return Fail(store::ErrInvalid("only waiting or running jobs can be paused or postponed"));
  }
  if (auto job = st_.GetJob(st, id)) {
    EmitJob(*job);
    if (job->video_id && BuildsVideo(job->kind)) PublishVideo(st, *job->video_id);
  }
  Wake();
  return {};
}

Result<void> Manager::Resume(const std::stop_token& st, int64_t id) {
  if (!ZV_TRY(st_.HoldJob(st, id, "queued", std::nullopt))) {
    return Fail(store::ErrInvalid("job is not waiting"));
  }
  if (auto job = st_.GetJob(st, id)) EmitJob(*job);
  Wake();
  return {};
}

Result<void> Manager::Cancel(const std::stop_token& st, int64_t id) {
  {
    std::lock_guard lock(mu_);
    if (auto it = running_.find(id); it != running_.end()) {
      it->second->canceled = true;
      it->second->stop.RequestStop();
      return {};
    }
  }
  ZV_TRY(st_.CancelQueued(st, id));
  if (auto job = st_.GetJob(st, id)) {
    EmitJob(*job);
    if (job->video_id && BuildsVideo(job->kind)) {
      SettleVideo(st, *job->video_id, Pending::kDrop);
      PublishVideo(st, *job->video_id);
    }
  }
  return {};
}

Result<void> Manager::Retry(const std::stop_token& st, int64_t id) {
  if (!ZV_TRY(st_.RetryJob(st, id))) {
    ZV_TRY(st_.GetJob(st, id));  // a missing job is "not found", not a conflict
    return Fail(Error::Conflict("job is still active"));
  }
  if (auto job = st_.GetJob(st, id)) EmitJob(*job);
  Wake();
  return {};
}

Result<void> Manager::Reorder(const std::stop_token& st, const std::vector<int64_t>& ids) {
  ZV_TRY(st_.ReorderQueue(st, ids));
  ev_.Emit("jobs_reordered", {{"ids", ids}});
  Wake();
  return {};
}

Result<void> Manager::SetPriority(const std::stop_token& st, int64_t id, int64_t priority) {
  ZV_TRY(st_.SetJobPriority(st, id, priority));
  Wake();
  return {};
}

Result<void> Manager::Delete(const std::stop_token& st, int64_t id) {
  return st_.DeleteFinishedJob(st, id);
}

void Manager::CancelVideo(const std::stop_token& st, std::string_view video_id) {
  (void)st_.CancelQueuedForVideo(st, video_id);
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
  const auto give_up = std::chrono::steady_clock::now() + options_.cancel_video_limit;
  while (runs_video() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(options_.cancel_video_poll);
  }
}

void Manager::PublishVideo(const std::stop_token& st, std::string_view video_id) {
  auto lite = st_.GetLite(st, video_id);
  if (!lite) return;
  ev_.Emit("video", {{"video", store::ToJson(*lite)}});
}

Result<void> Manager::SetStatus(const std::stop_token& st, std::string_view video_id,
                                std::string_view status) {
  ZV_TRY(st_.UpdateVideo(st, video_id, {{"status", std::string(status)}, {"error", nullptr}}));
  PublishVideo(st, video_id);
  return {};
}

void Manager::SettleVideo(const std::stop_token& st, std::string_view video_id,
                          Pending pending) {
  auto v = st_.GetVideo(st, video_id);
  if (!v || (v->status != "pending" && v->status != "processing")) return;
  std::vector<store::Change> changes;
  if (Exists(lib_.VideoFile(video_id))) {
    changes = {{"status", "ready"}, {"error", nullptr}};
  } else if (pending == Pending::kKeep) {
    changes = {{"status", "pending"}, {"error", nullptr}};
  } else {
    changes = {{"status", "error"},
               {"error", "Processing stopped before it finished — retry to process it"}};
  }
  (void)st_.UpdateVideo(st, video_id, changes);
}

Result<void> Manager::EncryptedGuard(const std::stop_token& st, std::string_view video_id,
                                     std::string_view kind) {
  GuardedVideo video = GuardedVideo::kNone;
  if (!video_id.empty() && kind != "encrypt" && kind != "decrypt" && kind != "clip") {
    if (auto v = st_.GetVideo(st, video_id); v) {
      video = !v->encrypted                   ? GuardedVideo::kPlain
              : st_.vault().Key(video_id)     ? GuardedVideo::kUnlocked
                                              : GuardedVideo::kLocked;
    }
  }
  return GuardFor(video, kind);
}

}  // namespace zv::jobs
