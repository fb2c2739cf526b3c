/*
 * Wraps POSIX file calls so that failures come back as Error values carrying errno. File owns one
 * descriptor, with -1 meaning none, and the path helpers below build on it: reading, atomic
 * writing, folder syncing and locking all go through File::Open. Calls that a signal can interrupt
 * are repeated by one shared template. Errors from File's own methods name no path, because the
 * object does not keep it.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zv {
namespace {

// Repeats `f` while it fails with EINTR. It leaves errno as the last call set it, so callers must
// read errno before doing anything else that could change it.
template <class F>
auto RetryEintr(F f) {
  decltype(f()) r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

Error FsError(std::string_view call, std::string_view subject, const std::error_code& ec) {
  return Error::FromErrno(call, subject, ec.value());
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  // For open(2) the mode counts only when a file is created, and the process umask is then taken
  // off it.
  int fd = RetryEintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return Fail(Error::FromErrno("open", path, errno));
  return File(fd);
}

Result<size_t> File::Read(std::span<char> buf) {
  ssize_t n = RetryEintr([&] { return ::read(fd_, buf.data(), buf.size()); });
  if (n < 0) return Fail(Error::FromErrno("read", "", errno));
  return static_cast<size_t>(n);
}

// pread takes its own offset and leaves the file position alone, so it does not disturb Read or
// Seek.
Result<size_t> File::ReadAt(std::span<char> buf, int64_t offset) {
  ssize_t n = RetryEintr([&] { return ::pread(fd_, buf.data(), buf.size(), offset); });
  if (n < 0) return Fail(Error::FromErrno("read", "", errno));
  return static_cast<size_t>(n);
}

// write(2) may accept only part of the data; each round drops the accepted bytes and continues
// with the rest. After an error, an unknown earlier part may already be in the file.
Result<void> File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = RetryEintr([&] { return ::write(fd_, data.data(), data.size()); });
    if (n < 0) return Fail(Error::FromErrno("write", "", errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<int64_t> File::Seek(int64_t offset, int whence) {
  off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) return Fail(Error::FromErrno("seek", "", errno));
  return static_cast<int64_t>(r);
}

Result<struct stat> File::Stat() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return Fail(Error::FromErrno("stat", "", errno));
  return st;
}

Result<void> File::Sync() {
  if (RetryEintr([&] { return ::fsync(fd_); }) != 0) {
    return Fail(Error::FromErrno("fsync", "", errno));
  }
  return {};
}

Result<void> File::Close() {
  // The member is cleared before close, so the destructor cannot close the same number again after
  // another open has reused it. A second Close does nothing and succeeds.
  int fd = std::exchange(fd_, -1);
  // EINTR counts as success and is not retried: on Linux the descriptor is already released by
  // then.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return Fail(Error::FromErrno("close", "", errno));
  }
  return {};
}

Result<struct stat> StatPath(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::FromErrno("stat", path, errno));
  return st;
}

Result<struct stat> StatNoFollow(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return Fail(Error::FromErrno("lstat", path, errno));
  return st;
}

// Follows symbolic links through StatPath, so a link and its target compare equal, as do two hard
// links to one file.
Result<FileIdentity> IdentityOf(const std::string& path) {
  auto st = ZV_TRY(StatPath(path));
  return FileIdentity{st.st_dev, st.st_ino};
}

// Uses lstat, so a dangling link still exists. Any lstat failure reads as absent.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void> MakeDirs(const std::string& path, mode_t mode) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) return {};
  // The recursion ends at an existing folder, at "/", which is its own parent, or at a relative
  // name without a parent.
  if (p.has_parent_path() && p.parent_path() != p) {
    ZV_TRY(MakeDirs(p.parent_path().string(), mode));
  }
  // EEXIST is let through because another process may have made the folder meanwhile, or the path
  // ends in a slash: for "a/b/" the parent step has already created "a/b".
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(Error::FromErrno("mkdir", path, errno));
  }
  // EEXIST also arises when a plain file holds the name; this check turns that case into ENOTDIR.
  if (!std::filesystem::is_directory(p, ec)) {
    return Fail(Error::FromErrno("mkdir", path, ENOTDIR));
  }
  return {};
}

Result<void> RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Fail(FsError("remove", path, ec));
  return {};
}

Result<void> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(Error::FromErrno("remove", path, errno));
  }
  return {};
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(Error::FromErrno("rename", from + " " + to, errno));
  }
  return {};
}

Result<void> HardLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    return Fail(Error::FromErrno("link", from + " " + to, errno));
  }
  return {};
}

Result<void> SyncDir(const std::string& path) {
  auto dir = ZV_TRY(File::Open(path, O_RDONLY | O_DIRECTORY));
  return dir.Sync();
}

Result<std::string> ReadFileToString(const std::string& path) {
  auto f = ZV_TRY(File::Open(path, O_RDONLY));
  std::string out;
  // Reads until a zero-byte read instead of trusting a size from stat, so a file that grows
  // meanwhile is handled too.
  char buf[65536];
  for (;;) {
    size_t n = ZV_TRY(f.Read(buf));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // The temporary file sits in the same folder because rename(2) works only within one filesystem.
  // Readers of `path` see either the old content or the new, never a half-written file.
  std::string part = path + ".part";
  auto f = ZV_TRY(File::Open(part, O_WRONLY | O_CREAT | O_TRUNC, mode));
  auto written = f.WriteAll(data);
  // Close runs before the rename so that a write error reported only at close still keeps the old
  // file in place.
  if (written) written = f.Close();
  if (!written) {
    (void)RemoveFile(part);
    return written;
  }
  return Rename(part, path);
}

Result<File> LockExclusive(const std::string& path) {
  // Read access is enough for flock and is the only way to open a folder. The lock belongs to this
  // open file, so a second call in the same process also gets kConflict while the first File
  // lives.
  auto file = ZV_TRY(File::Open(path, O_RDONLY));
  if (RetryEintr([&] { return ::flock(file.fd(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) return Fail(Error(ErrorKind::kConflict, "locked by another process"));
    return Fail(Error::FromErrno("lock", path, errno));
  }
  return file;
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view DirName(std::string_view path) {
  // Cuts at the last slash: "c.mp4" gives ".", "/c.mp4" gives "/".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // An empty first piece adds no slash, so a relative `b` stays relative.
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

}  // namespace zv

namespace zv {

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    // A process without privileges may raise its soft limit up to the hard one, but no further.
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace zv
