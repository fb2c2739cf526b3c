// Reusable zlib gzip compressors at one level: creating a deflate state per response costs
// more than compressing a small JSON body. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zv::api {

class GzipPool {
 public:
  explicit GzipPool(int level);
  ~GzipPool();
  GzipPool(const GzipPool&) = delete;
  GzipPool& operator=(const GzipPool&) = delete;

  // The gzip member (header, deflate data, trailer) of `data`.
  std::string Compress(std::string_view data);

 private:
  struct Deflater;
  std::unique_ptr<Deflater> Take();
  void Give(std::unique_ptr<Deflater> d);

  const int level_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Deflater>> free_;  // guarded by mu_
};

// One-off gzip at `level` (9 for the static files prepared at start).
std::string GzipOnce(std::string_view data, int level);

}  // namespace zv::api
