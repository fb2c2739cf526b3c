// The job engine at run time: picks queued jobs for three worker pools, runs each picked job on
// a thread of its own, records outcomes, retries failures, lets the user pause, postpone, resume
// and cancel jobs, keeps a video's status in step with the job that builds it, publishes "job"
// and "video" events, and runs an hourly maintenance pass.
//
// One Manager per process, built at start-up after the store, broker and tools, and shared by
// the HTTP API. Every public operation is thread-safe. The Manager's mutex is never held across
// a store call or a handler; the claim in the store is the only guard against running a job
// twice.
//
// Life: construct (idle) → Start(token) → the owner stops the token → Wait(limit) → destroy.
// Stopping the token ends the dispatcher and the maintenance pass and cancels every running
// job, which goes back to the queue. The destructor stops and joins everything; when Wait timed
// out because a job ignores cancellation, the destructor would block on it as well.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/cancel.h"
#include "base/error.h"
#include "events/broker.h"
#include "jobs/control.h"
#include "jobs/ctx.h"
#include "jobs/engine.h"
#include "jobs/wake.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/settings.h"
#include "store/store.h"

namespace zv::jobs {

// A job handler: returns success, or the error that fails (or retries) the job.
using Handler = std::function<Result<void>(Ctx&)>;

// Timings, injectable so that tests run in seconds.
struct Options {
  std::chrono::milliseconds tick{3000};                 // dispatcher pass without a wake
  std::chrono::milliseconds maintenance_first{30'000};  // first maintenance pass after Start
  std::chrono::milliseconds maintenance_every{3'600'000};
  std::chrono::milliseconds cancel_video_poll{50};
  std::chrono::milliseconds cancel_video_limit{10'000};
  // The clock of progress throttling.
  std::function<Ctx::TimePoint()> clock = [] { return std::chrono::steady_clock::now(); };
};

class Manager final : public Control, public Engine {
 public:
  // Builds the pools with the limits heavy 2, light 4, io 1 and the handler of every kind.
  // Starts nothing.
  Manager(store::Store& store, const media::Tools& tools, const library::Library& lib,
          events::Broker& ev, Options options = {});
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  ~Manager();

  // Called once, before the HTTP server starts: requeues the jobs that were running when the
  // last process stopped, settles videos left "pending" or "processing" without a job, applies
  // the settings, then starts the dispatcher and the maintenance threads. Their life ends with
  // `base`. The dispatcher sweeps what a killed run left before its first pass, so that Start
  // never walks the library.
  void Start(std::stop_token base);

  // Takes the pool limits and the queue pause from the settings, then wakes the dispatcher.
  // Called by Start and after every settings change.
  void ApplySettings(const store::Settings& s) override;
  // Asks the dispatcher for a pass. Never blocks; wakes between two passes coalesce.
  void Wake() override;
  // Waits until the dispatcher and every job thread have ended, at most `limit`. False on
  // timeout. Called after the token given to Start was stopped.
  bool Wait(std::chrono::milliseconds limit);

  // The operations of Control and Engine (see there).
  Result<store::Job> Enqueue(const std::stop_token& st, std::string_view video_id,
                             std::string_view kind, const nlohmann::json& params,
                             Reason why) override;
  // The same with a priority of the caller's (tests and benchmarks order jobs with it).
  Result<store::Job> Enqueue(const std::stop_token& st, std::string_view video_id,
                             std::string_view kind, const nlohmann::json& params,
                             int64_t priority);
  Result<void> Hold(const std::stop_token& st, int64_t id, HoldAs how,
                    std::optional<int64_t> run_after) override;
  Result<void> Resume(const std::stop_token& st, int64_t id) override;
  Result<void> Cancel(const std::stop_token& st, int64_t id) override;
  Result<void> Retry(const std::stop_token& st, int64_t id) override;
  Result<void> Reorder(const std::stop_token& st, const std::vector<int64_t>& ids) override;
  Result<void> SetPriority(const std::stop_token& st, int64_t id, int64_t priority) override;
  Result<void> Delete(const std::stop_token& st, int64_t id) override;
  Result<FolderHold> HoldFolder(std::string_view video_id) override;
  void CancelVideo(const std::stop_token& st, std::string_view video_id) override;
  bool BeginQuiet(std::string_view video_id) override;
  bool EndQuiet(std::string_view video_id) override;
  void PublishVideo(const std::stop_token& st, std::string_view video_id) override;

  Result<nlohmann::json> ValidateEdit(const store::Video& v,
                                      const nlohmann::json& body) override;
  Result<store::VideoLite> CreateClip(const std::stop_token& st, std::string_view parent_id,
                                      std::string_view title, double start, double end) override;
  Result<void> PurgeOriginal(const std::stop_token& st, const store::Video& v) override;
  Result<media::Rect> CropDetect(const std::stop_token& st, const std::string& path, int width,
                                 int height, double duration) override;
  Result<void> WithDecryptedVideo(
      const std::stop_token& st, std::string_view video_id,
      const std::function<Result<void>(const std::string& path)>& use) override;
  // Takes the file in with jobs::AddFile (add_file.h).
  Result<Added> AddFile(const std::stop_token& st, const std::string& path, std::string_view name,
                        Transfer transfer, Duplicates dup) override;

  store::Store& St() const override { return store_; }
  const media::Tools& Tools() const override { return tools_; }
  const library::Library& Lib() const override { return lib_; }
  events::Broker& Ev() const override { return ev_; }
  std::chrono::steady_clock::time_point Now() const override { return options_.clock(); }
  const Options& options() const { return options_; }

  void EmitJob(const store::Job& job) override;
  Result<void> SetStatus(const std::stop_token& st, std::string_view video_id,
                         std::string_view status) override;
  // Brings a video whose building job stopped into a status the client can show: "ready" when
  // its video.mp4 exists, else "pending" (kKeep) or "error".
  enum class Pending { kKeep, kDrop };
  void SettleVideo(const std::stop_token& st, std::string_view video_id, Pending pending);

  // Replaces the handler of a kind (tests use fake handlers).
  void SetHandlerForTesting(std::string_view kind, Handler handler);
  // The number of jobs running in this process.
  int RunningCount() const;
  // Wakes the dispatcher and waits until a pass that began after this call has ended (at most
  // `limit`; false on timeout), so that a test can tell "not started" from "not started yet".
  bool WaitForPassForTesting(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  struct HoldRequest {
    HoldAs how;
    std::optional<int64_t> run_after;
  };
  // One running job. The stop source is derived from the dispatcher's.
  struct Running {
    explicit Running(std::stop_token parent) : stop(parent) {}
    LinkedStopSource stop;
    std::string video_id;
    std::string parent;  // for a clip, the video whose file it reads
    std::string kind;
    std::string pool;
    uint64_t task = 0;  // key of the thread in threads_
    // Guarded by mu_.
    bool canceled = false;
    std::optional<HoldRequest> hold;
  };
  enum class Outcome { kDone, kFailed, kCanceled };

  void Loop(std::stop_token stop);
  void Dispatch(const std::stop_token& stop);
  bool Eligible(const store::Job& job);
  // A decryption of a locked video is not started: it waits, saying so in its message, until
  // the dispatcher passes again with the key unlocked (an unlock wakes it).
  bool WaitingForKey(const std::stop_token& st, const store::Job& job);
  // An encryption or decryption does not start while a folder hold on its video lives; one
  // about to start (claimed, not yet launched) is noted in starting_, where HoldFolder sees it.
  bool ReserveFolder(const store::Job& job);
  void ReleaseFolder(const store::Job& job);
  void Launch(store::Job job, std::string_view pool);
  void Execute(store::Job job, const std::shared_ptr<Running>& run);
  Result<void> RunHandler(Ctx& ctx, const store::Job& job);
  void Maintenance(std::stop_token stop);
  void MaintenancePass(const std::stop_token& stop);
  // Brings the videos left "pending" or "processing" without a job (and "error" videos whose
  // source no job builds) into a state that finishes: their ingest queued, an import that never
  // got its file undone, else settled.
  void SettleStranded(const std::stop_token& stop);
  // Run by the dispatcher before its first pass, off the start-up path: removes the temporary
  // files in the folders of the jobs a killed run was running, and recovers folders without a
  // row (an empty one is removed, a source is taken in again or, if the library has its
  // content, removed).
  void Sweep(const std::stop_token& stop, const std::vector<std::string>& interrupted);
  void RecoverRowless(const std::stop_token& stop, const std::string& id);
  // Joins the threads of jobs that have ended.
  void Reap();
  // The encryption guard: whether a job of `kind` may run on the video now.
  Result<void> EncryptedGuard(const std::stop_token& st, std::string_view video_id,
                              std::string_view kind);

  // Constant after construction.
  store::Store& store_;
  const media::Tools& tools_;
  const library::Library& lib_;
  events::Broker& ev_;
  const Options options_;
  std::map<std::string, Handler, std::less<>> handlers_;  // replaced only before Start, by tests

  WakeSignal wake_;
  std::optional<LinkedStopSource> base_;  // set by Start
  std::stop_token base_token_;            // base_'s token, read by the job threads
  std::jthread loop_;
  std::jthread maintenance_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  // Guarded by mu_.
  std::map<int64_t, std::shared_ptr<Running>> running_;
  std::map<std::string, int, std::less<>> active_;
  std::map<std::string, int, std::less<>> limits_;
  std::map<std::string, int, std::less<>> folder_holds_;  // video id -> holds alive
  std::map<std::string, std::string, std::less<>> starting_;  // video id -> kind
  std::map<std::string, bool, std::less<>> quiet_;  // video id -> a writer began since
  bool paused_ = false;
  int tasks_ = 0;              // job threads that have not ended
  bool loop_running_ = false;  // the dispatcher thread has not ended
  uint64_t next_task_ = 0;
  uint64_t passes_begun_ = 0;  // dispatcher passes, for WaitForPassForTesting
  uint64_t passes_ended_ = 0;
  std::map<uint64_t, std::jthread> threads_;  // by task number, while the job runs
  std::vector<std::jthread> ended_;          // threads of ended jobs, joined by Reap
};

}  // namespace zv::jobs
