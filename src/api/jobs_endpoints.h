// The job queue endpoints: list with counts, clear, cancel, retry, pause, postpone, resume,
// reorder, priority and delete. Holding, resuming and cancelling go through the job engine;
// the rest are the store's job records.
#pragma once

#include <vector>

#include "api/job_engine.h"
#include "api/router.h"

namespace zv::events {
class Broker;
}
namespace zv::store {
class Store;
}

namespace zv::api {

// The rows of /api/jobs. The store must outlive the router; a null broker sends no events.
std::vector<Route> JobRoutes(store::Store* store, events::Broker* broker, JobEngine engine);

}  // namespace zv::api
