// The text a user sees for a failed job: a plain explanation of the likely cause, a blank line,
// then the technical error.
#pragma once

#include <string>

#include "base/error.h"

namespace zv::jobs {

// A user error (kInvalid) is returned unchanged; a deadline gets the "stopped before it
// finished" explanation; other errors are matched, lower-cased, against known phrases; anything
// else gets the generic explanation.
std::string Explain(const Error& err);

}  // namespace zv::jobs
