// Seekable content that a file response serves byte ranges from. Plain files and in-memory
// bytes live here; the vault plugs in a decrypting source through the same interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace zv::http {

class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // The content's size in bytes; fixed for the source's life.
  virtual int64_t Size() const = 0;
  // Reads up to buf.size() bytes at `offset`; 0 only at the end. Blocking: the server calls
  // it from its I/O pool, never from a network thread, and never twice at once.
  virtual Result<size_t> ReadAt(std::span<char> buf, int64_t offset) = 0;

  // A descriptor whose bytes at the same offsets are this content, or -1. Given one, the
  // network side moves whole-content and single-range answers with sendfile(2), neither
  // copying them nor taking a thread; content that needs a transform (decryption) has none.
  virtual int PlainFd() const { return -1; }
  // The whole content, when it is in memory for at least the source's life: the network side
  // writes it from there, without a copy or a trip to the I/O pool.
  virtual std::optional<std::string_view> Bytes() const { return std::nullopt; }
};

// A regular file opened for reading.
class FileContent final : public ContentSource {
 public:
  // Fails with kNotFound when the path is missing or is a directory.
  static Result<std::shared_ptr<FileContent>> Open(const std::string& path);

  int64_t Size() const override { return size_; }
  Result<size_t> ReadAt(std::span<char> buf, int64_t offset) override;
  int PlainFd() const override { return file_.fd(); }
  std::chrono::system_clock::time_point modified() const { return modified_; }

 private:
  FileContent(File file, int64_t size, std::chrono::system_clock::time_point modified)
      : file_(std::move(file)), size_(size), modified_(modified) {}

  File file_;
  int64_t size_;
  std::chrono::system_clock::time_point modified_;
};

// Bytes that outlive the source (static data), or an owned copy.
class MemoryContent final : public ContentSource {
 public:
  explicit MemoryContent(std::string_view data) : data_(data) {}
  explicit MemoryContent(std::string owned) : owned_(std::move(owned)), data_(owned_) {}

  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Result<size_t> ReadAt(std::span<char> buf, int64_t offset) override;
  std::optional<std::string_view> Bytes() const override { return data_; }

 private:
  std::string owned_;
  std::string_view data_;
};

}  // namespace zv::http
