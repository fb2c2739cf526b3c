// GET /api/system: the server's version, build, processors, library folder, start time,
// ffmpeg's version and a breakdown of the disk space the library uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/router.h"

namespace zv::library {
class Library;
}
namespace zv::store {
class Store;
}

namespace zv::api {

struct SystemDeps {
  std::string version;
  const library::Library* library = nullptr;
  store::Store* store = nullptr;
  std::string ffmpeg;      // the configured ffmpeg program
  int64_t started_at = 0;  // Unix ms when the process started
};

std::vector<Route> SystemRoutes(SystemDeps deps);

// Disk use of the library, by kind of file.
struct StorageStats {
  std::map<std::string, int64_t> bytes;   // "videos", "originals", ... "other"
  std::map<std::string, int64_t> counts;  // only kinds with at least one file
  int64_t total = 0;
  int64_t files = 0;
  int64_t orphans = 0;
  int64_t disk_total = 0;
  int64_t disk_free = 0;
};

// Walks `root` (unreadable parts are left out) and counts the folders in `videos_dir` that
// are not named after one of `ids`. Never fails.
StorageStats ComputeStorage(const std::string& root, const std::string& videos_dir,
                            const std::unordered_set<std::string>& ids);
nlohmann::ordered_json ToJson(const StorageStats& s);

// The kind of a library file by its name ("poster.jpg.zvenc" is an image).
std::string StorageKind(std::string_view name);

// The first line of a program's output without copyright and web address, or "unavailable"
// when it cannot run, fails or takes longer than `limit`.
std::string FirstLineOf(const std::vector<std::string>& argv, std::chrono::milliseconds limit);
// The text part of FirstLineOf, for tests.
std::string FirstLineText(std::string_view output);

}  // namespace zv::api
