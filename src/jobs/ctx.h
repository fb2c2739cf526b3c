// What a job handler receives: the job's stop token, the job as claimed, the manager, and a
// progress reporter that keeps the job list live (an event at most every 250 ms) while writing
// the job row at most once a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "events/broker.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/job.h"
#include "store/store.h"

namespace zv::jobs {

class Manager;

class Ctx {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr std::chrono::milliseconds kPublishEvery{250};
  static constexpr std::chrono::milliseconds kWriteEvery{1000};

  // `m` outlives the Ctx. The manager builds one per run of a job.
  Ctx(Manager& m, store::Job job, std::stop_token stop);
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // Stops when the user cancels, pauses or postpones the job, or when the server stops.
  const std::stop_token& stop() const { return stop_; }
  const store::Job& job() const { return job_; }
  Manager& M() const { return m_; }
  // The parts of the manager a handler works with.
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

  // Writes the last reported progress and message to the row, if any was reported. Called by
  // the manager when the handler has returned; emits nothing.
  void Flush();

 private:
  Manager& m_;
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
