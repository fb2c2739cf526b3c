// Adding videos: uploads (POST /api/upload), the server-side file browser (GET /api/fs) and
// imports from the server's folders (POST /api/import).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/router.h"
#include "base/error.h"
#include "store/job.h"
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

// Whether an upload refuses content that is already in the library.
enum class DuplicatePolicy { kAllow, kSkip };

// Takes a staged upload into the library (jobs::Manager::AddFile with moving allowed). On a
// duplicate it fails with kDuplicate and the message "duplicate of <existing id>".
using FileAdder = std::function<Result<store::VideoLite>(
    const std::stop_token&, const std::string& path, std::string_view name, DuplicatePolicy)>;

// Queues a job (jobs::Manager::Enqueue).
using ImportEnqueuer = std::function<Result<store::Job>(
    const std::stop_token&, std::string_view video_id, std::string_view kind,
    const nlohmann::json& params, int64_t priority)>;

// `store` and `library` are required and must outlive the routes.
struct IntakeDeps {
  store::Store* store = nullptr;              // settings; existing videos of duplicates
  events::Broker* broker = nullptr;           // may be null
  const library::Library* library = nullptr;  // its root is never imported from; staging folder
  FileAdder add_file;                         // unset: uploads answer 503
  ImportEnqueuer enqueue;                     // unset: imports answer 503
  std::string home;                           // "" means the user's home directory
};

std::vector<Route> IntakeRoutes(IntakeDeps deps);

// Lexical clean-up of a slash-separated path: doubled separators, "." and ".." elements go;
// "" becomes ".".
std::string CleanPath(std::string_view path);

// True when `path` is `root` or lies below it, comparing whole path elements of two clean
// absolute paths ("/data/zv2" is not inside "/data/zv").
bool PathWithin(std::string_view path, std::string_view root);

}  // namespace zv::api
