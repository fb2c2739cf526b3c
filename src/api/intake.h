// Adding videos: uploads (POST /api/upload), the server-side file browser (GET /api/fs) and
// imports from the server's folders (POST /api/import).
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/router.h"
#include "base/error.h"
#include "jobs/control.h"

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

// `store`, `library` and `jobs` are required and must outlive the routes.
struct IntakeDeps {
  store::Store* store = nullptr;              // settings; existing videos of duplicates
  events::Broker* broker = nullptr;           // may be null
  const library::Library* library = nullptr;  // its root is never imported from; staging folder
  jobs::Control* jobs = nullptr;              // takes uploads in, queues imports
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
