// The job queue endpoints: list with counts, clear, cancel, retry, pause, postpone, resume,
// reorder, priority and delete. Every change goes through the job engine, which keeps its
// scheduler and the clients informed; listing and clearing read and trim the store's records.
#pragma once

#include <vector>

#include "api/router.h"
#include "jobs/control.h"

namespace zv::events {
class Broker;
}
namespace zv::store {
class Store;
}

namespace zv::api {

// The rows of /api/jobs. The store and the engine must outlive the router; a null broker
// sends no events of its own.
std::vector<Route> JobRoutes(store::Store* store, events::Broker* broker, jobs::Control* engine);

}  // namespace zv::api
