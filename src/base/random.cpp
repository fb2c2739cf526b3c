#include "base/random.h"

#include <errno.h>
#include <sys/random.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace zv {
namespace {

// The replaced source of tests; null in production. The flag keeps the lock off the common
// path.
std::mutex source_mu;
std::function<bool(std::span<uint8_t>)>* test_source = nullptr;  // guarded by source_mu
std::atomic<bool> has_test_source{false};

}  // namespace

Result<void> FillRandom(std::span<uint8_t> out) {
  if (out.empty()) return {};
  if (has_test_source.load(std::memory_order_acquire)) {
    std::lock_guard lock(source_mu);
    if (test_source != nullptr) {
      if (!(*test_source)(out)) return Fail(Error::Internal("random source failed"));
      return {};
    }
  }
  size_t got = 0;
  while (got < out.size()) {
    // Draws above 256 bytes may come back short when a signal arrives.
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(Error::FromErrno("getrandom", "", n < 0 ? errno : EIO));
    got += static_cast<size_t>(n);
  }
  return {};
}

Result<uint64_t> RandomU64() {
  uint8_t raw[sizeof(uint64_t)];
  ZV_TRY(FillRandom(raw));
  uint64_t v = 0;
  std::memcpy(&v, raw, sizeof v);
  return v;
}

ScopedRandomSource::ScopedRandomSource(std::function<bool(std::span<uint8_t>)> source) {
  std::lock_guard lock(source_mu);
  test_source = new std::function<bool(std::span<uint8_t>)>(std::move(source));
  has_test_source.store(true, std::memory_order_release);
}

ScopedRandomSource::~ScopedRandomSource() {
  std::lock_guard lock(source_mu);
  has_test_source.store(false, std::memory_order_release);
  delete std::exchange(test_source, nullptr);
}

}  // namespace zv
