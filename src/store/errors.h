// The two errors every part of the store shares, as kinds of zv::Error so that the HTTP API
// maps them to statuses in its one place and the job engine can tell refusals from failures.
#pragma once

#include <string>

#include "base/error.h"

namespace zv::store {

// A lookup of one row found none. Test with e.Is(ErrorKind::kNotFound).
inline Error ErrNotFound() { return Error::NotFound("not found"); }

// Invalid input; `message` is shown to the user as it is ("name required").
inline Error ErrInvalid(std::string message) { return Error::Invalid(std::move(message)); }

}  // namespace zv::store
