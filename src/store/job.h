// Job records: a row of the persistent job queue as the job engine and the client see it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "db/conn.h"
#include "db/stmt.h"

namespace zv::store {

struct Job {
  int64_t id = 0;
  std::optional<std::string> video_id;
  std::optional<std::string> video_title;  // the video's title column: "" while encrypted
  std::string kind;
  std::string status;  // queued, running, paused, done, failed, canceled
  int64_t priority = 0;
  double progress = 0;
  std::string message;
  std::optional<std::string> error;
  nlohmann::json params = nlohmann::json::object();  // always an object
  int64_t attempts = 0;
  int64_t created_at = 0;
  std::optional<int64_t> started_at;
  std::optional<int64_t> finished_at;
  std::optional<int64_t> run_after;
  double order = 0;  // sort_key, or the id when the user never reordered the job
};

// A finished job for the desktop app's activity summary.
struct Finished {
  int64_t id = 0;
  std::string kind;
  std::string status;
  std::string message;
  int64_t finished_at = 0;
};

// Whether EnqueueJob may reuse a waiting job of the same video and kind instead of adding one.
enum class Merge { kWaiting, kNever };

// EnqueueJob's answer: the job as stored, and whether a new row was added (false when a
// waiting job of the same video and kind was reused).
struct Enqueued {
  Job job;
  bool created = false;
};

// The filters of ListJobs; empty members do not filter. A limit outside 1..1000 means 300.
struct JobFilter {
  std::vector<std::string> statuses;
  std::string kind;
  std::string video_id;
  int64_t limit = 0;
};

// The job counts with all six statuses at 0, the base of JobCounts.
std::map<std::string, int64_t> ZeroJobCounts();

// The parameters as stored: an empty object for text that is not a JSON object.
nlohmann::json ParseParams(std::string_view text);

// Runs the job select followed by `tail` (condition, order, limit) with `values` bound in
// order. Shared with the video detail, which lists the latest job of each kind.
Result<std::vector<Job>> SelectJobs(db::Conn& c, std::string_view tail,
                                    std::span<const db::Value> values);

nlohmann::ordered_json ToJson(const Job& j);
nlohmann::ordered_json ToJson(const Finished& f);

}  // namespace zv::store
