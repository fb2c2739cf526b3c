// What the HTTP API asks of the job engine: queueing, steering and taking in files. The one
// implementation is jobs::Manager; the API holds it through this interface, so the endpoints
// see these operations and nothing of the scheduler behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/job.h"
#include "store/settings.h"
#include "store/video.h"

namespace zv::jobs {

// How AddFile takes the file in.
enum class Transfer { kCopy, kMove };
// Whether AddFile refuses a file whose content is already in the library.
enum class Duplicates { kAllow, kSkip };
// How a held job waits: paused until it is resumed, or postponed until a time.
enum class HoldAs { kPaused, kPostponed };

// What AddFile did with a file: took it in as a new video, or (duplicates refused) found its
// content in the library already and left it where it was.
struct Added {
  store::VideoLite video;    // the new video; empty for a duplicate
  std::string duplicate_of;  // the video that has the same content; "" when added
  bool duplicate() const { return !duplicate_of.empty(); }
};

class Control {
 public:
  // Queues a job (or reuses a waiting one of the same video and kind, except "chapter_thumbs").
  // `video_id` "" means no video; `params` null means none. ErrInvalid "unknown job kind <k>".
  virtual Result<store::Job> Enqueue(const std::stop_token& st, std::string_view video_id,
                                     std::string_view kind, const nlohmann::json& params,
                                     int64_t priority) = 0;
  // Cancels a waiting or running job; a finished job is left as it is (success).
  virtual Result<void> Cancel(const std::stop_token& st, int64_t id) = 0;
  // Pauses (kPaused, no time) or postpones (kPostponed until `run_after`, Unix ms) a waiting or
  // running job; a running job is stopped and starts over when it runs again. ErrInvalid
  // "only waiting or running jobs can be paused or postponed".
  virtual Result<void> Hold(const std::stop_token& st, int64_t id, HoldAs how,
                            std::optional<int64_t> run_after) = 0;
  // Releases a paused or postponed job. ErrInvalid "job is not waiting".
  virtual Result<void> Resume(const std::stop_token& st, int64_t id) = 0;
  // Queues a failed or canceled job again from the start. kConflict "job is still active"
  // for a job that is not finished; not found for a missing one.
  virtual Result<void> Retry(const std::stop_token& st, int64_t id) = 0;
  // Puts the waiting jobs `ids` first, in that order, and sends "jobs_reordered".
  virtual Result<void> Reorder(const std::stop_token& st, const std::vector<int64_t>& ids) = 0;
  // Any integer; a missing job changes nothing. No event: the caller announces the job.
  virtual Result<void> SetPriority(const std::stop_token& st, int64_t id, int64_t priority) = 0;
  // Deletes the record of a finished job.
  virtual Result<void> Delete(const std::stop_token& st, int64_t id) = 0;
  // Takes the file at `path` into the library as a new "pending" video and queues its ingest.
  // `name` is the name the user knows it by (its extension and title come from it).
  virtual Result<Added> AddFile(const std::stop_token& st, const std::string& path,
                                std::string_view name, Transfer transfer, Duplicates dup) = 0;
  // Takes the pool limits and the queue pause from changed settings, then wakes the dispatcher.
  virtual void ApplySettings(const store::Settings& s) = 0;
  // Asks the dispatcher for a pass. Never blocks.
  virtual void Wake() = 0;

 protected:
  ~Control() = default;
};

}  // namespace zv::jobs
