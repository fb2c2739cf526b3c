// The hourly maintenance pass, and the start-up recovery of what a killed run left: temporary
// files, videos whose building job was never queued, and folders without a row.
#include <algorithm>
#include <unordered_set>

#include "base/dir.h"
#include "base/file.h"
#include "base/log.h"
#include "jobs/handlers.h"
#include "jobs/add_file.h"
#include "jobs/manager.h"
#include "library/names.h"

namespace zv::jobs {
namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

// Removes the temporary files a killed run left in `dir`; returns how many.
int RemoveLeftoversIn(const std::string& dir) {
  auto files = ListDir(dir);
  if (!files) return 0;
  int removed = 0;
  for (const DirEntry& f : *files) {
    if (f.type != EntryType::kFile || !library::names::IsLeftover(f.name)) continue;
    if (RemoveFile(JoinPath(dir, f.name))) ++removed;
  }
  return removed;
}

// The "source." file of a folder, or "" when it holds none.
std::string SourceIn(const std::vector<DirEntry>& files) {
  for (const DirEntry& f : files) {
    if (f.type != EntryType::kFile) continue;
    if (!library::names::ExtAfter(f.name, library::names::kSourcePrefix).empty()) return f.name;
  }
  return {};
}

}  // namespace

void Manager::SettleStranded(const std::stop_token& stop) {
  namespace names = library::names;
  int settled = 0, queued = 0, removed = 0;
  for (const std::string& id : store_.StrandedVideos(stop).value_or(std::vector<std::string>{})) {
    auto v = store_.GetVideo(stop, id);
    if (!v) continue;
    const std::string dir = lib_.Dir(id);
    const bool has_source = !v->source_ext.empty() && Exists(JoinPath(dir, names::Source(v->source_ext)));
    if (!Exists(lib_.VideoFile(id)) && (has_source || !KeptOriginal(*v, dir).empty())) {
      // Its file is in place but the job that builds it was never queued (a run killed
      // between the two): build it now rather than leave a retry button that does nothing.
      if (Enqueue(stop, id, "ingest", nullptr, Reason::kFollowUp)) {
        ++queued;
        continue;
      }
    }
    if (!Exists(lib_.VideoFile(id)) && !has_source && v->kind == "video" &&
        !v->source_ext.empty() && v->original_ext.empty()) {
      // An import killed before its file arrived: the user's file is still where it was (the
      // file leaves its place only after the row exists), so the row and folder go, with the
      // tracks read from the subtitle files beside it, which are still there too.
      auto files = ListDir(dir);
      const bool empty =
          !files || std::ranges::all_of(*files, [](const DirEntry& f) {
            return f.type == EntryType::kFile &&
                   (names::IsLeftover(f.name) || f.name.starts_with(names::kSubtitlePrefix) ||
                    f.name.starts_with(names::kSubtitleOriginalPrefix));
          });
      if (empty && lib_.RemoveVideo(id) && store_.DeleteVideoRow(stop, id)) {
        ++removed;
        continue;
      }
    }
    SettleVideo(stop, id, Pending::kDrop);
    ++settled;
  }
  for (const std::string& id : store_.UnbuiltSources(stop).value_or(std::vector<std::string>{})) {
    auto v = store_.GetVideo(stop, id);
    if (!v || Exists(lib_.VideoFile(id))) continue;
    if (!Exists(lib_.FileOf(id, names::Source(v->source_ext)))) continue;
    if (Enqueue(stop, id, "ingest", nullptr, Reason::kFollowUp)) ++queued;
  }
  if (settled > 0) log::Info("settled videos left processing without a job", {{"count", settled}});
  if (queued > 0) log::Info("queued the ingest of videos left without one", {{"count", queued}});
  if (removed > 0) log::Info("removed videos whose import did not finish", {{"count", removed}});
}

void Manager::Sweep(const std::stop_token& stop, const std::vector<std::string>& interrupted) {
  namespace names = library::names;
  int removed = 0;
  for (const std::string& id : interrupted) {
    if (id.find_first_of("/.\\") == std::string::npos) removed += RemoveLeftoversIn(lib_.Dir(id));
  }
  // Listed before the rows are read: a folder is made only after its row, so a folder listed
  // here whose row is missing below has none.
  auto entries = ListDir(lib_.Videos());
  auto ids = store_.EveryVideoID(stop);
  if (entries && ids) {
    const std::unordered_set<std::string> known(ids->begin(), ids->end());
    for (const DirEntry& e : *entries) {
      if (stop.stop_requested()) return;
      if (e.type == EntryType::kFile && names::IsLeftover(e.name)) {
        if (RemoveFile(JoinPath(lib_.Videos(), e.name))) ++removed;
      } else if (e.type == EntryType::kDir && !known.contains(e.name) &&
                 e.name.find_first_of(".\\") == std::string::npos) {
        RecoverRowless(stop, e.name);
      }
    }
  }
  if (removed > 0) log::Info("removed leftover temporary files", {{"count", removed}});
}

void Manager::RecoverRowless(const std::stop_token& stop, const std::string& id) {
  namespace names = library::names;
  const std::string dir = lib_.Dir(id);
  (void)RemoveLeftoversIn(dir);
  auto files = ListDir(dir);
  if (!files) return;
  if (files->empty()) {
    // A copy killed before its row existed (or its file arrived).
    if (RemoveAll(dir)) log::Info("removed an empty folder without a video", {{"path", dir}});
    return;
  }
  const std::string source = SourceIn(*files);
  if (source.empty()) {
    log::Warn("left alone a folder without a video", {{"path", dir}});
    return;
  }
  const std::string path = JoinPath(dir, source);
  auto fingerprint = library::Fingerprint(path);
  if (!fingerprint) return;
  if (auto existing = store_.FindByFingerprint(stop, *fingerprint)) {
    // A second copy of a file the library has.
    if (RemoveAll(dir)) {
      log::Info("removed a redundant copy without a video", {{"path", dir}, {"video", *existing}});
    }
    return;
  }
  store::NewVideo nv;
  nv.id = id;
  nv.kind = "video";
  nv.title = "Recovered video";
  nv.original_name = source;
  nv.source_ext = std::string(names::ExtAfter(source, names::kSourcePrefix));
  nv.size = library::FileSize(path);
  nv.fingerprint = *fingerprint;
  if (auto created = store_.CreateVideo(stop, nv); !created) {
    log::Warn("could not recover a folder without a video",
              {{"path", dir}, {"err", created.error().message()}});
    return;
  }
  (void)Enqueue(stop, id, "ingest", nullptr, Reason::kFollowUp);
  log::Warn("recovered a file found without a video", {{"path", path}});
}

void Manager::Maintenance(std::stop_token stop) {
  if (!SleepFor(stop, options_.maintenance_first)) return;
  do {
    MaintenancePass(stop);
  } while (SleepFor(stop, options_.maintenance_every));
}

void Manager::MaintenancePass(const std::stop_token& stop) {
  auto s = store_.GetSettings(stop);
  if (!s) return;
  const int64_t now = store::Store::Now();
  if (s->trash_retention_days > 0) {
    const int64_t cutoff = now - s->trash_retention_days * kDayMs;
    auto old = store_.TrashedIDs(stop, cutoff);
    if (old && !old->empty()) {
      (void)Enqueue(stop, "", "purge", {{"trash", true}, {"before", cutoff}}, Reason::kFollowUp);
    }
  }
  if (s->job_retention_days > 0) (void)store_.PruneJobs(stop, now - s->job_retention_days * kDayMs);
}

}  // namespace zv::jobs
