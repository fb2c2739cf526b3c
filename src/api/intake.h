// Adding videos: uploads (POST /api/upload), the server-side file browser (GET /api/fs) and
// imports from the server's folders (POST /api/import).
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/job_engine.h"
#include "api/router.h"
#include "base/error.h"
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

// `store` and `library` are required and must outlive the routes.
struct IntakeDeps {
  store::Store* store = nullptr;              // settings; existing videos of duplicates
  events::Broker* broker = nullptr;           // may be null
  const library::Library* library = nullptr;  // its root is never imported from; staging folder
  FileAdder add_file;                         // unset: uploads answer 503
  JobEnqueuer enqueue;                        // unset: imports answer 503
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
