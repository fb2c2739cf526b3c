// The text a user sees for a failed job: a plain explanation of the likely cause, a blank line,
// then the technical error.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zv::jobs {

// A user error (kInvalid) is returned unchanged; a deadline gets the "stopped before it
// finished" explanation; other errors are matched, lower-cased, against known phrases; anything
// else gets the generic explanation.
std::string Explain(const Error& err);

// `text` as a user may see it: every path inside the data folder `root` (ffmpeg and ffprobe
// name their inputs and outputs) becomes `own_name`, the name the user knows the file by, or
// the path's base name when `own_name` is empty. The log keeps the full text.
std::string HidePaths(std::string_view text, std::string_view root, std::string_view own_name);

}  // namespace zv::jobs
