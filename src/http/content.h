// Seekable content that a file response serves byte ranges from. Plain files and in-memory
// bytes live here; the vault plugs in a decrypting source through the same interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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
};

// A regular file opened for reading.
class FileContent final : public ContentSource {
 public:
  // Fails with kNotFound when the path is missing or is a directory.
  static Result<std::shared_ptr<FileContent>> Open(const std::string& path);

  int64_t Size() const override { return size_; }
  Result<size_t> ReadAt(std::span<char> buf, int64_t offset) override;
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

 private:
  std::string owned_;
  std::string_view data_;
};

}  // namespace zv::http
