// Taking one file into the library as a new video: the uploads and imports of the API and the
// import job all come here.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "jobs/control.h"
#include "jobs/engine.h"

namespace zv::jobs {

// Takes the file at `path` into the library as a new "pending" video and queues its ingest
// (see Control::AddFile). A file whose content is in the library already is a duplicate only
// with Duplicates::kSkip.
Result<Added> AddFile(Engine& e, const std::stop_token& st, const std::string& path,
                      std::string_view name, Transfer transfer, Duplicates dup);

// Queues the ingest of a video whose source is in place when nothing builds it.
void BuildIfStranded(Engine& e, const std::stop_token& st, std::string_view video_id);

}  // namespace zv::jobs
