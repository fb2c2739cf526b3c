/*
 * Reads a folder in one pass, classifies each entry by its inode type and sorts at the end, since
 * readdir gives no useful order. The DIR handle is closed on every return path.
 */
#include "base/dir.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/file.h"

namespace zv {

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return Fail(Error::FromErrno("open", path, errno));
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and the
    // lstat and stat calls below may have left it set.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return Fail(Error::FromErrno("readdir", path, errno));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = JoinPath(path, name);
    struct stat st{};
    // An entry can vanish between readdir and lstat; it is skipped rather than failing the whole
    // listing.
    if (::lstat(full.c_str(), &st) != 0) continue;
    EntryType type = EntryType::kOther;
    if (S_ISDIR(st.st_mode)) {
      type = EntryType::kDir;
    } else if (S_ISREG(st.st_mode) ||
               (S_ISLNK(st.st_mode) && ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
      type = EntryType::kFile;
    }
    entries.push_back({std::move(name), type});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<void> CheckListable(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return Fail(Error::FromErrno("opendir", path, errno));
  return {};
}

}  // namespace zv
