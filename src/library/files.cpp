// The file helpers of library.h that work on single files.
#include <fcntl.h>
#include <stdio.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "library/library.h"

namespace zv::library {
namespace {

constexpr int64_t kFingerprintStretch = 4 * 1024 * 1024;

constexpr std::array<std::string_view, 19> kVideoExtensions = {
    ".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi", ".wmv",  ".flv", ".mpg", ".mpeg",
    ".ts",  ".m2ts", ".mts", ".3gp", ".ogv", ".vob", ".divx", ".asf", ".f4v"};

// The extension of the last path element, dot included and lower-cased; empty when none.
std::string LowerExtension(std::string_view path) {
  std::string_view name = BaseName(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Feeds `limit` bytes (or up to the end of the file) from the current offset into the digest.
Result<void> Digest(File& file, EVP_MD_CTX* ctx, int64_t limit) {
  std::array<char, 1 << 16> buf;
  while (limit > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(limit, buf.size()));
    size_t n = ZV_TRY(file.Read(std::span(buf.data(), want)));
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), n);
    limit -= static_cast<int64_t>(n);
  }
  return {};
}

// The byte copy behind Copy: a copy-on-write clone where the file system has one, else the
// kernel's in-place copy, else plain reads and writes.
Result<void> CopyBytes(File& in, File& out) {
  if (::ioctl(out.fd(), FICLONE, in.fd()) == 0) return {};
  for (;;) {
    ssize_t n = ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return Fail(Error::FromErrno("copy", "", errno));
  }
  std::array<char, 1 << 20> buf;
  for (;;) {
    size_t n = ZV_TRY(in.Read(buf));
    if (n == 0) return {};
    ZV_TRY(out.WriteAll(std::string_view(buf.data(), n)));
  }
}

}  // namespace

bool IsVideoFile(std::string_view path) {
  std::string_view name = BaseName(path);
  if (name.empty() || name.front() == '.') return false;
  std::string ext = LowerExtension(name);
  return std::ranges::find(kVideoExtensions, ext) != kVideoExtensions.end();
}

std::string Ext(std::string_view name) {
  std::string ext = LowerExtension(name);
  if (ext.size() < 2 || ext.size() > 6) return "bin";
  return ext.substr(1);
}

Result<std::string> Fingerprint(const std::string& path) {
  auto file = ZV_TRY(File::Open(path, O_RDONLY));
  auto st = ZV_TRY(file.Stat());
  int64_t size = st.st_size;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string head = std::to_string(size) + ":";
  EVP_DigestUpdate(ctx.get(), head.data(), head.size());
  ZV_TRY(Digest(file, ctx.get(), kFingerprintStretch));
  if (size > 2 * kFingerprintStretch) {
    ZV_TRY(file.Seek(-kFingerprintStretch, SEEK_END));
    ZV_TRY(Digest(file, ctx.get(), kFingerprintStretch));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Result<void> RenameNoReplace(const std::string& src, const std::string& dst) {
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return Fail(Error::FromErrno("rename", src, errno));
  if (::link(src.c_str(), dst.c_str()) != 0) return Fail(Error::FromErrno("link", dst, errno));
  return RemoveFile(src);
}

Result<void> Copy(const std::string& src, const std::string& dst) {
  std::string part = dst + ".part";
  ZV_TRY(RemoveFile(part));
  auto in = ZV_TRY(File::Open(src, O_RDONLY));
  auto out = ZV_TRY(File::Open(part, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  auto copied = CopyBytes(in, out);
  if (copied) copied = out.Close();
  if (!copied) {
    (void)RemoveFile(part);
    return copied;
  }
  return Rename(part, dst);
}

Result<void> Move(const std::string& src, const std::string& dst) {
  auto renamed = Rename(src, dst);
  if (renamed || renamed.error().sys_errno() != EXDEV) return renamed;
  ZV_TRY(Copy(src, dst));
  // The source is about to go: make sure the copy reached the disk first, or a power cut
  // could leave no copy at all.
  auto copy = ZV_TRY(File::Open(dst, O_RDONLY));
  ZV_TRY(copy.Sync());
  ZV_TRY(SyncDir(std::string(DirName(dst))));
  return RemoveFile(src);
}

int64_t FileSize(const std::string& path) {
  auto st = StatPath(path);
  return st ? static_cast<int64_t>(st->st_size) : 0;
}

}  // namespace zv::library
