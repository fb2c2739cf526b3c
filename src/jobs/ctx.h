// What a job handler receives: the job's stop token, the job as claimed, the engine, and a
// progress reporter that keeps the job list live (an event at most every 250 ms) while writing
// the job row at most once a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "events/broker.h"
#include "jobs/engine.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/job.h"
#include "store/store.h"

namespace zv::jobs {

class Engine;

class Ctx {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr std::chrono::milliseconds kPublishEvery{250};
  static constexpr std::chrono::milliseconds kWriteEvery{1000};

  // `engine` outlives the Ctx. The manager builds one per run of a job.
  Ctx(Engine& engine, store::Job job, std::stop_token stop);
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // Stops when the user cancels, pauses or postpones the job, or when the server stops.
  const std::stop_token& stop() const { return stop_; }
  const store::Job& job() const { return job_; }
  // What the handler may ask of the engine; publishing the job's own video through it is
  // noted (VideoPublished), so that the video's final record goes out once.
  Engine& engine() { return engine_; }
  // The parts of the engine a handler works with.
  store::Store& St() const;
  const media::Tools& Tools() const;
  events::Broker& Ev() const;
  // The job's video id, or "" for a job without a video.
  std::string VideoID() const { return job_.video_id.value_or(""); }

  // The library the handler works in: the scratch library of a secure space while one is set,
  // else the manager's.
  const library::Library& Lib() const;
  void SetLibrary(const library::Library* lib) { lib_ = lib; }
  bool InSecureSpace() const { return lib_ != nullptr; }

  // Called by a handler after it changed the video's files and before it records in the
  // catalogue what they now are. Inside a secure space it encrypts what changed so far into
  // the library, so that the row never names files that are only in the scratch space; for a
  // plain video the files are already where they belong and nothing is done.
  Result<void> PutFilesInPlace();
  void SetPutFilesInPlace(std::function<Result<void>()> f) { put_in_place_ = std::move(f); }

  // Records progress (the fraction clamped to 0..1; an empty message keeps the last one),
  // publishes a "job" event when 250 ms have passed since the last one and writes the row when
  // a second has passed since the last write. The first call does both. Any thread.
  void Progress(std::string_view message, double fraction);
  // A new message at the current fraction.
  void Message(std::string_view message);
  // A progress function for a tool run that fills the stretch from..to of the job's bar.
  media::ProgressFunc Stage(double from, double to);

  // The path of this job's temporary file `name` in the video's folder:
  // <videos>/<video id>/.work-<job id>-<name> (directly in the videos folder without a video).
  std::string WorkFile(std::string_view name) const;

  // Whether the handler published the job's video.
  bool VideoPublished() const { return engine_.published(); }

  // Writes the last reported progress and message to the row, if any was reported. Called by
  // the manager when the handler has returned; emits nothing.
  void Flush();

 private:
  // The engine as the handler sees it: every call passed on, publishes of the video noted.
  class Noting final : public Engine {
   public:
    Noting(Engine& inner, std::string video) : inner_(inner), video_(std::move(video)) {}
    store::Store& St() const override { return inner_.St(); }
    const media::Tools& Tools() const override { return inner_.Tools(); }
    const library::Library& Lib() const override { return inner_.Lib(); }
    events::Broker& Ev() const override { return inner_.Ev(); }
    std::chrono::steady_clock::time_point Now() const override { return inner_.Now(); }
    Result<store::Job> Enqueue(const std::stop_token& st, std::string_view video_id,
                               std::string_view kind, const nlohmann::json& params,
                               Reason why) override {
      return inner_.Enqueue(st, video_id, kind, params, why);
    }
    void EmitJob(const store::Job& job) override { inner_.EmitJob(job); }
    Result<void> SetStatus(const std::stop_token& st, std::string_view video_id,
                           std::string_view status) override {
      Result<void> r = inner_.SetStatus(st, video_id, status);
      if (r) Note(video_id);
      return r;
    }
    void PublishVideo(const std::stop_token& st, std::string_view video_id) override {
      inner_.PublishVideo(st, video_id);
      Note(video_id);
    }
    void CancelVideo(const std::stop_token& st, std::string_view video_id) override {
      inner_.CancelVideo(st, video_id);
    }
    bool BeginQuiet(std::string_view video_id) override { return inner_.BeginQuiet(video_id); }
    bool EndQuiet(std::string_view video_id) override { return inner_.EndQuiet(video_id); }
    bool published() const { return published_.load(); }

   private:
    void Note(std::string_view video_id) {
      if (!video_.empty() && video_id == video_) published_ = true;
    }
    Engine& inner_;
    const std::string video_;
    std::atomic<bool> published_{false};
  };

  Noting engine_;
  const store::Job job_;
  const std::stop_token stop_;
  const library::Library* lib_ = nullptr;  // set only inside a secure space
  std::function<Result<void>()> put_in_place_;  // likewise

  std::mutex mu_;
  // Guarded by mu_.
  double progress_ = 0;
  std::string message_;
  TimePoint last_pub_{};
  TimePoint last_db_{};
  bool dirty_ = false;
  bool published_ = false;  // the first call always publishes and writes
  bool written_ = false;
};

}  // namespace zv::jobs
