// What a job handler, and the work that handlers share with the API (clips, purges, the vault's
// scratch copies), may ask of the job engine: the parts it works in, queueing further work, and
// the video's status and events. jobs::Manager is the one implementation; handlers see nothing
// of the scheduler behind it.
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "events/broker.h"
#include "jobs/kinds.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/job.h"
#include "store/store.h"

namespace zv::jobs {

class Engine {
 public:
  virtual store::Store& St() const = 0;
  virtual const media::Tools& Tools() const = 0;
  virtual const library::Library& Lib() const = 0;
  virtual events::Broker& Ev() const = 0;
  // The time of progress throttling (tests move it by hand).
  virtual std::chrono::steady_clock::time_point Now() const = 0;

  // Queues a job (see Control::Enqueue).
  virtual Result<store::Job> Enqueue(const std::stop_token& st, std::string_view video_id,
                                     std::string_view kind, const nlohmann::json& params,
                                     Reason why) = 0;
  // Emits "job" with the record.
  virtual void EmitJob(const store::Job& job) = 0;
  // Sets a video's status, clears its error and publishes it.
  virtual Result<void> SetStatus(const std::stop_token& st, std::string_view video_id,
                                 std::string_view status) = 0;
  // Emits "video" with the video's list record; does nothing when it cannot be loaded.
  virtual void PublishVideo(const std::stop_token& st, std::string_view video_id) = 0;
  // Cancels every waiting and running job of a video and waits (at most 10 s) until none of
  // them runs, so that the caller may delete the video's folder.
  virtual void CancelVideo(const std::stop_token& st, std::string_view video_id) = 0;
  // For a look at a video's folder that must not catch a file on its way to the catalogue
  // (written, its row not yet added): BeginQuiet is true when no job of the video runs and no
  // folder hold is alive, and the matching EndQuiet is true when none has begun since. Calls
  // pair up, one pair per video at a time. Never blocks.
  virtual bool BeginQuiet(std::string_view video_id) = 0;
  virtual bool EndQuiet(std::string_view video_id) = 0;

 protected:
  ~Engine() = default;
};

}  // namespace zv::jobs
