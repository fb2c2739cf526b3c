// The video processing endpoints: trimming and cropping, reverting to the kept original,
// dropping it, black-border detection, clips, posters, chapters and watch reports. Most of them
// validate and queue a job; the job engine does the work.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/router.h"
#include "base/error.h"
#include "jobs/control.h"
#include "media/encode.h"
#include "store/video.h"

namespace zv::events {
class Broker;
}
namespace zv::library {
class Library;
}
namespace zv::store {
class Store;
}

namespace zv::api {

// What these endpoints need of the job engine and the media toolkit besides queueing jobs,
// bound at start-up. Unset members make the endpoints that need them answer 503.
struct ProcessingOps {
  // The edit params of a request body checked and normalised against the video, as the JSON
  // the edit job takes (jobs::ParseEditParams and jobs::ValidateEdit). Refusals are kInvalid.
  std::function<Result<nlohmann::json>(const store::Video&, const nlohmann::json& body)>
      validate_edit;
  // jobs::CreateClip.
  std::function<Result<store::VideoLite>(const std::stop_token&, std::string_view parent_id,
                                         std::string_view title, double start, double end)>
      create_clip;
  // jobs::PurgeOriginal: kInvalid "video is being processed" while the video is busy.
  std::function<Result<void>(const std::stop_token&, const store::Video&)> purge_original;
  // media::CropDetect on a plain file.
  std::function<Result<media::Rect>(const std::stop_token&, const std::string& path, int width,
                                    int height, double duration)>
      crop_detect;
  // jobs::WithDecryptedVideo: runs `use` with the path of a plain copy of an encrypted video's
  // video.mp4 in a secure scratch space.
  std::function<Result<void>(const std::stop_token&, std::string_view video_id,
                             const std::function<Result<void>(const std::string& path)>& use)>
      with_decrypted_video;
};

struct ProcessingDeps {
  store::Store* store = nullptr;               // required
  events::Broker* broker = nullptr;            // null: no events
  const library::Library* library = nullptr;   // null: poster upload and crop detection 503
  jobs::Control* jobs = nullptr;               // required
  ProcessingOps ops;
};

// The poster upload's limit, and the watch report's bounds on its lists.
inline constexpr size_t kMaxPosterBytes = 30 * 1024 * 1024;
inline constexpr size_t kMaxWatchItems = 1000;   // more played ranges or seeks: 400
inline constexpr size_t kKeptPlayed = 500;       // ranges passed on to the heatmap
inline constexpr size_t kKeptSeeks = 200;        // seeks passed on to the heatmap

// The rows of the edit, revert, purge-original, cropdetect, clips, poster, chapters and watch
// routes.
std::vector<Route> ProcessingRoutes(ProcessingDeps deps);

}  // namespace zv::api
