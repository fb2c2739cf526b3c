/*
 * Implements reads at an offset for the two content sources, an opened regular file and bytes in
 * memory. FileContent::Open takes size and modification time once, so Size() stays the same
 * afterwards.
 */
#include "http/content.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace zv::http {

Result<std::shared_ptr<FileContent>> FileContent::Open(const std::string& path) {
  auto file = File::Open(path, O_RDONLY);
  if (!file) {
    if (file.error().sys_errno() == ENOENT || file.error().sys_errno() == ENOTDIR) {
      return Fail(Error::NotFound());
    }
    return Fail(file.error());
  }
  struct stat st = ZV_TRY(file->Stat());
  // Opening a directory read-only succeeds, so this check is what turns it into "not found".
  if (!S_ISREG(st.st_mode)) return Fail(Error::NotFound());
  auto modified = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::shared_ptr<FileContent>(
      new FileContent(std::move(*file), static_cast<int64_t>(st.st_size), modified));
}

Result<size_t> FileContent::ReadAt(std::span<char> buf, int64_t offset) {
  return file_.ReadAt(buf, offset);
}

Result<size_t> MemoryContent::ReadAt(std::span<char> buf, int64_t offset) {
  // Must come before the subtraction, which is unsigned and would wrap. With 10 bytes, offset 8
  // and a 4-byte buffer, 2 bytes are copied.
  if (offset < 0 || offset >= Size()) return size_t{0};
  size_t n = std::min(buf.size(), data_.size() - static_cast<size_t>(offset));
  std::memcpy(buf.data(), data_.data() + offset, n);
  return n;
}

}  // namespace zv::http
