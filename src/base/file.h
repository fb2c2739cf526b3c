// The one place that calls the operating system's file functions. Every descriptor is opened
// close-on-exec so that child processes never inherit it; EINTR is handled here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zv {

// An open file descriptor; closes it when destroyed. Move-only.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // open(2) with O_CLOEXEC added to `flags`.
  static Result<File> Open(const std::string& path, int flags, mode_t mode = 0644);

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }

  // Reads up to buf.size() bytes; 0 means end of file.
  Result<size_t> Read(std::span<char> buf);
  Result<size_t> ReadAt(std::span<char> buf, int64_t offset);
  Result<void> WriteAll(std::string_view data);
  Result<int64_t> Seek(int64_t offset, int whence);
  Result<struct stat> Stat() const;
  Result<void> Sync();
  // Closes now and reports the error close(2) gives (it can report a failed write).
  Result<void> Close();

 private:
  int fd_ = -1;
};

// Device number and inode: what a path is, as opposed to what it is called.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

Result<FileIdentity> IdentityOf(const std::string& path);
Result<struct stat> StatPath(const std::string& path);
// lstat(2): the path itself, also when it is a symbolic link.
Result<struct stat> StatNoFollow(const std::string& path);
bool Exists(const std::string& path);

// Creates `path` and its missing parents with `mode`.
Result<void> MakeDirs(const std::string& path, mode_t mode = 0755);
// Removes `path` recursively; a missing path is no error.
Result<void> RemoveAll(const std::string& path);
// Removes one file; a missing file is no error.
Result<void> RemoveFile(const std::string& path);
Result<void> Rename(const std::string& from, const std::string& to);
// A second name for an existing file (link(2)); fails when `to` exists.
Result<void> HardLink(const std::string& from, const std::string& to);
// fsync of a folder, so that a rename or a new entry in it survives a power cut.
Result<void> SyncDir(const std::string& path);
Result<std::string> ReadFileToString(const std::string& path);
// Writes `data` to `path` under a temporary name and renames it into place.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

// Takes an exclusive advisory lock (flock) on `path` (a file or a folder) without waiting.
// The lock lasts as long as the returned File. An error of kind kConflict means another process
// holds it.
Result<File> LockExclusive(const std::string& path);

// Last element of a path ("a/b/c.mp4" → "c.mp4") and everything before it ("a/b").
std::string_view BaseName(std::string_view path);
std::string_view DirName(std::string_view path);
// Joins two path pieces with exactly one '/'.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace zv

namespace zv {

// Raises the soft limit of open descriptors to the hard limit. Failure is harmless and ignored.
void RaiseOpenFileLimit();

}  // namespace zv
