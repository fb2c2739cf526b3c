/*
 * Compresses strings to gzip while reusing zlib states. Compress takes an idle state or makes one,
 * runs it without holding the lock, and gives it back, so threads compress side by side and share
 * just the free list.
 */
#include "api/gzip_pool.h"

#include <zlib.h>

#include <stdexcept>

namespace zv::api {

struct GzipPool::Deflater {
  explicit Deflater(int level) {
    // 16 + 15: a gzip wrapper around a 32 KiB window.
    if (deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~Deflater() { deflateEnd(&z); }

  std::string Run(std::string_view data) {
    // A reused state still holds the last run's totals. The reset clears them, so total_out below
    // is the length of this output alone.
    deflateReset(&z);
    std::string out;
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // deflateBound guarantees room for a single Z_FINISH call.
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    return out;
  }

  z_stream z{};
};

GzipPool::GzipPool(int level) : level_(level) {}
GzipPool::~GzipPool() = default;

std::unique_ptr<GzipPool::Deflater> GzipPool::Take() {
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      auto d = std::move(free_.back());
      free_.pop_back();
      return d;
    }
  }
  // Built after the lock is released, so a slow allocation holds up no other thread.
  return std::make_unique<Deflater>(level_);
}

void GzipPool::Give(std::unique_ptr<Deflater> d) {
  std::lock_guard lock(mu_);
  // At most 64 idle states are kept; one beyond that is freed with d.
  if (free_.size() < 64) free_.push_back(std::move(d));
}

std::string GzipPool::Compress(std::string_view data) {
  auto d = Take();
  std::string out = d->Run(data);
  Give(std::move(d));
  return out;
}

std::string GzipOnce(std::string_view data, int level) {
  GzipPool pool(level);
  return pool.Compress(data);
}

}  // namespace zv::api
