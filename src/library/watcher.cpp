/*
 * Runs one background thread that compares the catalogue file's identity and checks the library
 * after each interval, until the first failure.
 */
#include "library/watcher.h"

#include "base/cancel.h"
#include "base/log.h"

namespace zv::library {

// `library` is captured by reference and must outlive the watcher. `on_lost` runs on the watcher's
// own thread, so it must not destroy the watcher, which would join itself.
Watcher::Watcher(const Library& library, std::string db_path, FileIdentity db_identity,
                 std::function<void()> on_lost, std::chrono::milliseconds interval)
    : thread_([&library, db_path = std::move(db_path), db_identity, on_lost = std::move(on_lost),
               interval](std::stop_token stop) {
        while (SleepFor(stop, interval)) {
          auto now = IdentityOf(db_path);
          if (now && *now == db_identity && library.Check()) continue;
          log::Error("stopping: the library folder was moved or deleted",
                     {{"data", library.Root()}});
          on_lost();
          return;
        }
      }) {}

}  // namespace zv::library
