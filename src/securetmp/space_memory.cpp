// The memory-backed back-end: a private folder on a memory-backed file system. Everything
// under it lives in memory (or swap) and disappears at the latest with the machine.
#ifndef __APPLE__

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/random.h"
#include "securetmp/space.h"

namespace zv::securetmp {
namespace {

std::mutex options_mu;
// Held while a space is made in its parent folder and while an emptied parent is removed, so
// that a parent never goes between its creation and its new space's.
std::mutex parents_mu;
MemoryOptions& Options() {
  static MemoryOptions options;
  return options;
}
MemoryOptions CurrentOptions() {
  std::lock_guard lock(options_mu);
  return Options();
}

// The system's estimate of memory available without swapping, in bytes.
std::optional<uint64_t> MemAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  return std::nullopt;
}

std::optional<uint64_t> FreeIn(const std::string& base) {
  struct statvfs vfs {};
  if (statvfs(base.c_str(), &vfs) != 0) return std::nullopt;
  uint64_t room = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // A memory file system's pages beyond the available memory would go to swap, which is a disk.
  if (auto mem = MemAvailable()) room = std::min(room, *mem);
  return room;
}

bool MemoryBacked(const std::string& base) {
  struct statfs fs {};
  if (statfs(base.c_str(), &fs) != 0) return false;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// The folder that holds the spaces of one scratch root: named by the root's identity, so that
// two data folders on one machine never share it and a restart finds its predecessor's.
Result<std::string> ParentFor(const MemoryOptions& o, const std::string& root) {
  const FileIdentity id = ZV_TRY(IdentityOf(root));
  return JoinPath(o.base, "zv-scratch-" + std::to_string(id.dev) + "-" + std::to_string(id.ino));
}

// Makes `path` a folder of ours that nobody else can enter. The base is usually world-writable:
// a folder or link planted there by another user is refused, never used.
Result<void> PrivateDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(Error::FromErrno("mkdir", path, errno));
  }
  const struct stat st = ZV_TRY(StatNoFollow(path));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return Fail(Error::Internal("scratch space " + path + " belongs to someone else"));
  }
  if ((st.st_mode & 0077) != 0 && chmod(path.c_str(), 0700) != 0) {
    return Fail(Error::FromErrno("chmod", path, errno));
  }
  return {};
}

std::string RandomHex(size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  if (!FillRandom(raw)) throw std::runtime_error("getrandom failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

class MemorySpace final : public Space {
 public:
  MemorySpace(std::string dir, MemoryOptions options)
      : dir_(std::move(dir)), options_(std::move(options)) {}
  ~MemorySpace() override { Close(); }

  const std::string& Dir() const override { return dir_; }

  Result<void> Reserve(uint64_t bytes) const override {
    std::optional<uint64_t> room =
        options_.free_bytes ? options_.free_bytes() : FreeIn(options_.base);
    // Unknown room counts as none: better refuse than risk writing plain bytes elsewhere.
    if (!room || *room < WithMargin(bytes)) {
      log::Warn("secure scratch space too small",
                {{"need", static_cast<int64_t>(WithMargin(bytes))},
                 {"room", static_cast<int64_t>(room.value_or(0))}});
      return Fail(Error::Invalid(std::string(kNoRoom)));
    }
    return {};
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (auto removed = RemoveAll(dir_); !removed) {
      log::Error("remove secure scratch space", {{"path", dir_}, {"err", removed.error().message()}});
      return;
    }
    // The last space of a data folder takes the parent along; while others live it stays.
    std::lock_guard lock(parents_mu);
    (void)::rmdir(std::string(DirName(dir_)).c_str());
  }

 private:
  const std::string dir_;
  const MemoryOptions options_;
  bool closed_ = false;
};

}  // namespace

void SetMemoryOptionsForTesting(MemoryOptions options) {
  std::lock_guard lock(options_mu);
  Options() = std::move(options);
}

Result<std::unique_ptr<Space>> Open(const std::stop_token& st, const std::string& folder) {
  if (st.stop_requested()) return Fail(Error::Cancelled());
  const MemoryOptions o = CurrentOptions();
  if (o.require_memory_fs && !MemoryBacked(o.base)) {
    return Fail(Error::Internal("no memory-backed file system for encrypted scratch space at " +
                                o.base));
  }
  const std::string parent = ZV_TRY(ParentFor(o, std::string(DirName(folder))));
  std::lock_guard lock(parents_mu);
  ZV_TRY(PrivateDir(parent));
  const std::string dir = JoinPath(parent, std::string(BaseName(folder)) + "-" + RandomHex(8));
  if (mkdir(dir.c_str(), 0700) != 0) return Fail(Error::FromErrno("mkdir", dir, errno));
  return std::unique_ptr<Space>(std::make_unique<MemorySpace>(dir, o));
}

void DetachStale(const std::string& root) {
  const MemoryOptions o = CurrentOptions();
  auto parent = ParentFor(o, root);
  if (!parent) return;
  auto st = StatNoFollow(*parent);
  if (!st || !S_ISDIR(st->st_mode) || st->st_uid != geteuid()) return;
  if (auto removed = RemoveAll(*parent); removed) {
    log::Info("removed stale secure scratch spaces", {{"path", *parent}});
  }
}

}  // namespace zv::securetmp

#endif  // !__APPLE__
