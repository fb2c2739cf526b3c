/*
 * Reads the system clock as whole milliseconds since its epoch.
 */
#include "store/store.h"

namespace zv::store {

int64_t Store::Now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zv::store
