// The settings screen's endpoints: GET/PATCH /api/settings, the title-cleaning tool
// (POST /api/tools/clean-title) and the maintenance actions (POST /api/maintenance/{action}).
#pragma once

#include <vector>

#include "api/intake.h"
#include "api/router.h"
#include "jobs/control.h"
#include "store/settings.h"

namespace zv::api {

struct SettingsDeps {
  store::Store* store = nullptr;
  events::Broker* broker = nullptr;  // may be null
  jobs::Control* jobs = nullptr;     // required: takes new settings, queues maintenance
};

std::vector<Route> SettingsRoutes(SettingsDeps deps);

}  // namespace zv::api
