// The job kinds: every kind's handler, worker pool, place in the queue and what it touches.
// The one table of kinds; the manager, the endpoints and the handlers all read it from here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/job.h"

namespace zv::jobs {

class Ctx;

// Worker pools. A pool is a text, as stored in no table but named in settings and logs.
inline constexpr std::string_view kHeavy = "heavy";
inline constexpr std::string_view kLight = "light";
inline constexpr std::string_view kIo = "io";
// The order in which the dispatcher fills the pools.
inline constexpr std::string_view kPools[] = {kHeavy, kLight, kIo};

enum class Media { kNo, kYes };     // reads or writes the video's own media files
enum class HasVideo { kNo, kYes };  // the job belongs to one video
// Whether a client may queue the kind for a video as a processing step (re-running a step,
// bulk "reprocess", "regenerate"); the server queues every other kind itself.
enum class Step { kNo, kYes };
// Whether queueing the kind for a video reuses a waiting job of that video and kind. Kinds whose
// every job is work of its own (each edit applies to the result of the one before) never merge.
using store::Merge;
// Whether the job makes the video's playable file, so that the video's status follows the job
// ("processing" while it runs, settled when it stops).
enum class Builds { kNo, kYes };

// Why a job is queued. With the kind it sets the job's priority, so that no caller picks numbers
// of its own.
enum class Reason {
  kFollowUp,  // the server queues it by itself: after other work, at start-up, in maintenance
  kStep,      // a processing step is run again (one priority for every step kind)
  kUser,      // a user action whose result the user waits for
};
inline constexpr int64_t kStepPriority = 30;

// Runs one job of the kind on the job's own thread (see handlers.h).
using HandlerFn = Result<void> (*)(Ctx&);

struct Kind {
  std::string_view name;
  std::string_view pool;
  HandlerFn handler;
  Media media;
  HasVideo has_video;
  Step step;
  Builds builds;
  int64_t follow_up_priority;  // Reason::kFollowUp
  int64_t user_priority;       // Reason::kUser
  Merge merge = Merge::kWaiting;
};

// All sixteen kinds, in a fixed order.
std::span<const Kind> Kinds();
// The kind of that name, or nullptr.
const Kind* FindKind(std::string_view name);
// Whether a client may queue the kind as a processing step (unknown kinds may not).
bool IsStep(std::string_view kind);
// Whether the kind runs in the heavy pool (unknown kinds are not heavy).
bool IsHeavy(std::string_view kind);
// Whether the kind makes the video's playable file (unknown kinds do not).
bool BuildsVideo(std::string_view kind);
// The priority of a job of the kind queued for `why` (0 for unknown kinds).
int64_t PriorityOf(std::string_view kind, Reason why);
// How queueing the kind merges with waiting work (unknown kinds merge).
Merge MergeOf(std::string_view kind);
// The names of the kinds of one pool, in table order.
std::vector<std::string> KindsOf(std::string_view pool);

}  // namespace zv::jobs
