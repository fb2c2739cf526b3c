// The secure scratch space: a private place where a job works on the plain bytes of an
// encrypted video, so that those bytes never reach the ordinary file system, and which is
// thrown away with everything in it when the job ends.
//
// Two back-ends behind one interface. On macOS, an encrypted sparse disk image made and
// attached with /usr/bin/hdiutil, whose random passphrase lives only in memory while it is
// opened (space_mac.cpp, compiled only there). Elsewhere, a private folder (0700) on a
// memory-backed file system (/dev/shm), which never writes its pages to a disk other than swap;
// before plain bytes are written the caller reserves room, and a space without room refuses
// rather than spilling onto disk.
//
// Thread-safe: each Space belongs to one job; several may be open at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zv::securetmp {

// The refusal of a space that cannot hold what a job would write into it.
inline constexpr std::string_view kNoRoom =
    "not enough memory to process this encrypted video safely";

class Space {
 public:
  virtual ~Space() = default;  // closes the space

  // The folder the job works in.
  virtual const std::string& Dir() const = 0;
  // Succeeds when `bytes` more, with a margin, fit into the space now; otherwise the user
  // error kNoRoom (kInvalid: retrying would not help).
  virtual Result<void> Reserve(uint64_t bytes) const = 0;
  // Removes the space and everything in it. Never fails; a second call does nothing.
  virtual void Close() = 0;
};

// Opens a new space for the job whose scratch folder is `folder` (a folder directly inside the
// library's scratch root). Errors: the file system's, or the back-end's ("create encrypted
// scratch volume: …", "no memory-backed file system for encrypted scratch space at …").
Result<std::unique_ptr<Space>> Open(const std::stop_token& st, const std::string& folder);

// Removes (detaches) every space that an earlier process left for jobs under the scratch root
// `root`. Called at start-up before the scratch root is emptied. Errors are ignored.
void DetachStale(const std::string& root);

// The memory-backed back-end's settings (not used on macOS).
struct MemoryOptions {
  // The memory-backed file system the spaces are made on.
  std::string base = "/dev/shm";
  // The room left, in bytes; unset: the smaller of the file system's free space and the
  // memory the system reports available. A seam for tests.
  std::function<std::optional<uint64_t>()> free_bytes;
  // Whether `base` must be a memory-backed file system (tests may use any folder).
  bool require_memory_fs = true;
};
// Replaces the settings; before the first Open, and in tests.
void SetMemoryOptionsForTesting(MemoryOptions options);

// The room Reserve asks for beyond what it is told: 64 MiB and a tenth of the request.
uint64_t WithMargin(uint64_t bytes);

}  // namespace zv::securetmp
