// The settings screen's endpoints: GET/PATCH /api/settings, the title-cleaning tool
// (POST /api/tools/clean-title) and the maintenance actions (POST /api/maintenance/{action}).
#pragma once

#include <functional>
#include <vector>

#include "api/intake.h"
#include "api/job_engine.h"
#include "api/router.h"
#include "store/settings.h"

namespace zv::api {

struct SettingsDeps {
  store::Store* store = nullptr;
  events::Broker* broker = nullptr;  // may be null
  // Hands new settings to the job engine (jobs::Manager::ApplySettings); may be unset.
  std::function<void(const store::Settings&)> apply;
  JobEnqueuer enqueue;  // unset: actions that queue a job answer 503
};

std::vector<Route> SettingsRoutes(SettingsDeps deps);

}  // namespace zv::api
