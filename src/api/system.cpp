/*
 * Reports the build, the host, the ffmpeg version and the storage use as one JSON answer.
 * SystemApi keeps the two costly parts, the ffmpeg probe and the walk over the data folder, so
 * that repeated requests can reuse them. ComputeStorage walks the tree and sorts files into kinds
 * by name with StorageKind, and ToJson writes the totals. FirstLineOf runs the tool under a time
 * limit and reduces its output to one short line.
 */
#include "api/system.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "api/json.h"
#include "base/cancel.h"
#include "base/subprocess.h"
#include "library/library.h"
#include "store/store.h"
#include "library/names.h"

namespace zv::api {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

constexpr auto kStorageMaxAge = std::chrono::seconds(15);
constexpr auto kToolLimit = std::chrono::seconds(3);
// Fixes the keys and their order in the JSON. A new kind returned by StorageKind must be added
// here too, or its bytes would count in the total without appearing under a key.
constexpr const char* kKinds[] = {"videos", "originals", "pending", "previews",
                                  "images", "database",  "other"};

// Settled at compile time: an x86-64 build for Linux gives "linux/amd64". Everything that is not
// Apple is reported as linux.
std::string BuildOs() {
#if defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__)
  return os + "/amd64";
#elif defined(__aarch64__)
  return os + "/arm64";
#else
  return os + "/unknown";
#endif
}

// clang is tested first because it defines __GNUC__ as well.
std::string Toolchain() {
#if defined(__clang__)
  return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("g++ ") + __VERSION__;
#else
  return "unknown";
#endif
}

class SystemApi {
 public:
  explicit SystemApi(SystemDeps deps) : d_(std::move(deps)) {}

  Result<http::Response> Report(const http::Request& req, std::stop_token stop) {
    ojson tools = {{"ffmpeg", FfmpegVersion()}};
    ojson storage = ToJson(Storage(stop));
    // hardware_concurrency may return 0 when the count is not known, so at least one processor is
    // reported.
    return WriteJSON(req, 200,
                     ojson{{"version", d_.version},
                           {"compiler", Toolchain()},
                           {"os", BuildOs()},
                           {"cpus", std::max(1u, std::thread::hardware_concurrency())},
                           {"data_dir", d_.library->Root()},
                           {"started_at", d_.started_at},
                           {"tools", tools},
                           {"storage", storage}});
  }

 private:
  // Asked once per process; concurrent first requests wait for the one probe.
  std::string FfmpegVersion() {
    std::call_once(tools_once_, [this] {
      // A failed probe is kept as well: "unavailable" stays for the life of this object. The
      // string is not written again after call_once, so it can be read without a lock.
      ffmpeg_version_ = FirstLineOf({d_.ffmpeg, "-hide_banner", "-version"}, kToolLimit);
    });
    return ffmpeg_version_;
  }

  // One walk at a time; callers within 15 seconds of the last walk get its result.
  StorageStats Storage(const std::stop_token& stop) {
    std::lock_guard lock(storage_mu_);
    // Taken once the lock is held, so a caller that waited for a walk judges its age correctly.
    // The same value becomes cached_at_, so the 15 seconds run from the start of a walk: one that
    // took 4 seconds is reused for 11 more.
    auto now = std::chrono::steady_clock::now();
    if (cached_ && now - cached_at_ < kStorageMaxAge) return *cached_;
    std::unordered_set<std::string> ids;
    if (d_.store != nullptr) {
      // Trashed videos keep their folders, so they are not orphans either.
      if (auto live = d_.store->AllVideoIDs(stop, "")) ids.insert(live->begin(), live->end());
      if (auto trash = d_.store->TrashedIDs(stop, 0)) ids.insert(trash->begin(), trash->end());
    }
    cached_ = ComputeStorage(d_.library->Root(), d_.library->Videos(), ids);
    cached_at_ = now;
    return *cached_;
  }

  SystemDeps d_;
  std::once_flag tools_once_;
  std::string ffmpeg_version_;
  std::mutex storage_mu_;
  std::optional<StorageStats> cached_;               // guarded by storage_mu_
  std::chrono::steady_clock::time_point cached_at_;  // guarded by storage_mu_
};

}  // namespace

// The first match wins, so the order matters. The encryption suffix goes first, which counts an
// encrypted file under its plain kind. The prefix test for the database also takes names such as
// "zv.db-wal", and a ".jpg" with the original prefix counts as an original, not an image.
std::string StorageKind(std::string_view name) {
  namespace names = library::names;
  if (name.ends_with(names::kEncryptedSuffix)) name.remove_suffix(names::kEncryptedSuffix.size());
  if (name.starts_with("zv.db")) return "database";
  if (name == names::kVideo) return "videos";
  if (name.starts_with(names::kOriginalPrefix)) return "originals";
  if (name.starts_with(names::kSourcePrefix)) return "pending";
  if (name == names::kPreview) return "previews";
  if (name.ends_with(".webp") || name.ends_with(".jpg")) return "images";
  return "other";
}

// Makes two passes: the direct children of videos_dir, to count folders whose name is not in ids,
// then the whole tree under root for sizes. Entries that cannot be read are skipped and no error
// is reported, so the figures are a best effort while files come and go.
StorageStats ComputeStorage(const std::string& root, const std::string& videos_dir,
                            const std::unordered_set<std::string>& ids) {
  StorageStats s;
  // Gives each kind an entry, even when no file of it is found.
  for (const char* k : kKinds) s.bytes[k] = 0;
  std::error_code ec;
  for (fs::directory_iterator it(videos_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_directory(sec) && !ids.contains(it->path().filename().string())) ++s.orphans;
  }
  // Folder by folder rather than with one recursive iterator, which ends the whole walk at the
  // first folder it cannot open (one deleted while the walk runs, say): such a folder is
  // skipped and the walk goes on.
  std::vector<fs::path> pending{fs::path(root)};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    ec.clear();
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // Does not follow links, so a link to a folder is never entered: the walk cannot loop or
      // leave root. The link itself counts as a file of size 0.
      fs::file_status st = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(st)) {
        pending.push_back(it->path());
        continue;
      }
      int64_t size = 0;
      if (fs::is_regular_file(st)) {
        uintmax_t n = it->file_size(sec);
        // A file deleted since it was listed is left out of the count as well as the size.
        if (sec) continue;
        size = static_cast<int64_t>(n);
      }
      std::string kind = StorageKind(it->path().filename().string());
      s.total += size;
      s.files += 1;
      s.bytes[kind] += size;
      s.counts[kind] += 1;
    }
  }
  ec.clear();
  // available is the space open to an ordinary process, which can be less than what is free. On
  // failure both disk fields keep their initial values.
  if (auto space = fs::space(root, ec); !ec) {
    s.disk_total = static_cast<int64_t>(space.capacity);
    s.disk_free = static_cast<int64_t>(space.available);
  }
  return s;
}

nlohmann::ordered_json ToJson(const StorageStats& s) {
  ojson j = ojson::object();
  for (const char* k : kKinds) j[k] = s.bytes.contains(k) ? s.bytes.at(k) : 0;
  j["total"] = s.total;
  j["files"] = s.files;
  j["orphans"] = s.orphans;
  j["disk_total"] = s.disk_total;
  j["disk_free"] = s.disk_free;
  ojson counts = ojson::object();
  for (const char* k : kKinds) {
    // Kinds without files are left out here, whereas the byte figures above list each kind, with 0
    // if need be.
    if (auto it = s.counts.find(k); it != s.counts.end() && it->second > 0) counts[k] = it->second;
  }
  j["file_counts"] = counts;
  return j;
}

std::string FirstLineText(std::string_view out) {
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.front())))
    out.remove_prefix(1);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.remove_suffix(1);
  out = out.substr(0, out.find('\n'));
  if (out.starts_with("Version: ")) out.remove_prefix(9);
  if (size_t at = out.find(" Copyright"); at != std::string_view::npos && at > 0) {
    out = out.substr(0, at);
  }
  if (size_t at = out.find(" https://"); at != std::string_view::npos && at > 0) {
    out = out.substr(0, at);
  }
  return std::string(out);
}

std::string FirstLineOf(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  std::stop_source deadline;
  ProcessResult r;
  {
    // Asks the process to stop when the limit runs out. Leaving the block stops and joins this
    // thread, so a quick tool does not wait out the limit, and deadline is still alive whenever
    // the thread uses it.
    std::jthread timer([&deadline, limit](std::stop_token t) {
      if (SleepFor(t, limit)) deadline.request_stop();
    });
    r = RunProcess(argv, deadline.get_token());
  }
  // A tool stopped at the limit may have printed part of its output, so the deadline is checked as
  // well as the status.
  if (!r.status || deadline.stop_requested()) return "unavailable";
  return FirstLineText(r.out);
}

// All requests go to the one SystemApi made here, which is what lets them share its cached
// results.
std::vector<Route> SystemRoutes(SystemDeps deps) {
  auto s = std::make_shared<SystemApi>(std::move(deps));
  return {{"GET /api/system", Access::kSession, Bind(s, &SystemApi::Report)}};
}

}  // namespace zv::api
