// What the endpoints need of the job engine, as functions that start-up binds to the one
// jobs::Manager. Each may be unset (tests, or a server without a job engine): the endpoints
// that need it answer 503 "the job queue is not available".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/job.h"

namespace zv::api {

// Queues a job ("" video id: none; null params: none); reuses a waiting one as the store does.
using JobEnqueuer = std::function<Result<store::Job>(
    const std::stop_token&, std::string_view video_id, std::string_view kind,
    const nlohmann::json& params, int64_t priority)>;

struct JobEngine {
  JobEnqueuer enqueue;                                              // Manager::Enqueue
  std::function<Result<void>(const std::stop_token&, int64_t)> cancel;  // Manager::Cancel
  // Manager::Hold: "paused" without a time, or "queued" until a time (Unix ms).
  std::function<Result<void>(const std::stop_token&, int64_t, std::string_view,
                             std::optional<int64_t>)>
      hold;
  std::function<Result<void>(const std::stop_token&, int64_t)> resume;  // Manager::Resume
  std::function<void()> wake;                                            // Manager::Wake
};

// The answer of an endpoint whose engine function is unset.
inline Error NoJobEngine() { return Error::Unavailable("the job queue is not available"); }

}  // namespace zv::api
