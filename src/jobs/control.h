// What the HTTP API asks of the job engine: queueing, steering, taking in files, and the work
// the processing endpoints do at once (clips, dropping an original, crop detection). The one
// implementation is jobs::Manager; the API holds it through this interface, so the endpoints
// see these operations and nothing of the scheduler behind them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "jobs/kinds.h"
#include "store/job.h"
#include "store/settings.h"
#include "media/encode.h"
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
  int sidecars = 0;          // subtitle files beside the file that became its tracks
  bool duplicate() const { return !duplicate_of.empty(); }
};

// Keeps the encryption and decryption of a video from starting while it lives; see
// Control::HoldFolder. Move-only; dropping it releases the hold.
class FolderHold {
 public:
  FolderHold() = default;
  explicit FolderHold(std::function<void()> release) : release_(std::move(release)) {}
  FolderHold(FolderHold&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
  FolderHold& operator=(FolderHold&& o) noexcept {
    if (this != &o) {
      Release();
      release_ = std::exchange(o.release_, nullptr);
    }
    return *this;
  }
  ~FolderHold() { Release(); }

 private:
  void Release() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }
  std::function<void()> release_;
};

class Control {
 public:
  // Queues a job (or reuses a waiting one of the same video and kind, as the kind merges).
  // `video_id` "" means no video; `params` null means none. ErrInvalid "unknown job kind <k>".
  // The kinds table gives the priority for `why`.
  virtual Result<store::Job> Enqueue(const std::stop_token& st, std::string_view video_id,
                                     std::string_view kind, const nlohmann::json& params,
                                     Reason why) = 0;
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
  // The edit params of a request body checked and normalised against the video, as the JSON
  // the edit job takes. Refusals are kInvalid.
  virtual Result<nlohmann::json> ValidateEdit(const store::Video& v,
                                              const nlohmann::json& body) = 0;
  // A new clip of `parent_id` from `start` to `end` seconds, its job queued (jobs::CreateClip).
  virtual Result<store::VideoLite> CreateClip(const std::stop_token& st,
                                              std::string_view parent_id, std::string_view title,
                                              double start, double end) = 0;
  // Deletes the video's kept original: kInvalid "video is being processed" while it is busy.
  virtual Result<void> PurgeOriginal(const std::stop_token& st, const store::Video& v) = 0;
  // The picture's area without black borders, in a plain file (media::CropDetect).
  virtual Result<media::Rect> CropDetect(const std::stop_token& st, const std::string& path,
                                         int width, int height, double duration) = 0;
  // Runs `use` with the path of a plain copy of an encrypted video's video.mp4 in a secure
  // scratch space (jobs::WithDecryptedVideo).
  virtual Result<void> WithDecryptedVideo(
      const std::stop_token& st, std::string_view video_id,
      const std::function<Result<void>(const std::string& path)>& use) = 0;
  // Takes the pool limits and the queue pause from changed settings, then wakes the dispatcher.
  virtual void ApplySettings(const store::Settings& s) = 0;
  // Asks the dispatcher for a pass. Never blocks.
  virtual void Wake() = 0;
  // For a caller about to write files into a video's folder: while the hold lives, no
  // encryption or decryption of the video starts, so the video's form (plain or encrypted)
  // stays what the caller reads after taking it. kConflict "the video is being encrypted"
  // ("decrypted") while one runs. Never blocks.
  virtual Result<FolderHold> HoldFolder(std::string_view video_id) = 0;

 protected:
  ~Control() = default;
};

}  // namespace zv::jobs
