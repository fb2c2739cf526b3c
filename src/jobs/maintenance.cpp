// The hourly maintenance pass and the start-up removal of a killed run's temporary files.
#include <cctype>

#include "base/dir.h"
#include "base/file.h"
#include "base/log.h"
#include "jobs/manager.h"

namespace zv::jobs {
namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

// ".tmp" followed by a job id at the end of a name (a thumbnail being written).
bool EndsInTmpJobId(std::string_view name) {
  size_t at = name.rfind(".tmp");
  if (at == std::string_view::npos || at + 4 == name.size()) return false;
  for (char c : name.substr(at + 4)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

// A temporary file of a job or a copy: nothing else in a video folder has such a name.
bool IsLeftover(std::string_view name) {
  return name.starts_with(".work-") || name.starts_with(".poster-") || name.ends_with(".part") ||
         EndsInTmpJobId(name);
}

void Manager::RemoveLeftovers() {
  auto folders = ListDir(lib_.Videos());
  if (!folders) return;
  int removed = 0;
  for (const DirEntry& folder : *folders) {
    if (folder.type != EntryType::kDir) continue;
    const std::string dir = JoinPath(lib_.Videos(), folder.name);
    auto files = ListDir(dir);
    if (!files) continue;
    for (const DirEntry& f : *files) {
      if (f.type != EntryType::kFile || !IsLeftover(f.name)) continue;
      if (RemoveFile(JoinPath(dir, f.name))) ++removed;
    }
  }
  if (removed > 0) log::Info("removed leftover temporary files", {{"count", removed}});
}

void Manager::Maintenance(std::stop_token stop) {
  if (!SleepFor(stop, options_.maintenance_first)) return;
  do {
    MaintenancePass(stop);
  } while (SleepFor(stop, options_.maintenance_every));
}

void Manager::MaintenancePass(const std::stop_token& stop) {
  auto s = st_.GetSettings(stop);
  if (!s) return;
  const int64_t now = store::Store::Now();
  if (s->trash_retention_days > 0) {
    const int64_t cutoff = now - s->trash_retention_days * kDayMs;
    auto old = st_.TrashedIDs(stop, cutoff);
    if (old && !old->empty()) {
      (void)Enqueue(stop, "", "purge", {{"trash", true}, {"before", cutoff}}, 10);
    }
  }
  if (s->job_retention_days > 0) (void)st_.PruneJobs(stop, now - s->job_retention_days * kDayMs);
}

}  // namespace zv::jobs
