// Notices that the library folder or the catalogue file was moved, replaced or deleted.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/file.h"
#include "library/library.h"

namespace zv::library {

// Every `interval`, checks that the catalogue file at `db_path` is still `db_identity` and that
// the library passes Check. On the first failure it logs "stopping: the library folder was
// moved or deleted", calls `on_lost` once and stops watching. Stops when destroyed.
class Watcher {
 public:
  Watcher(const Library& library, std::string db_path, FileIdentity db_identity,
          std::function<void()> on_lost,
          std::chrono::milliseconds interval = std::chrono::seconds(1));
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace zv::library
