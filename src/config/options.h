// The command line: one boolean option, -desktop (or --desktop).
#pragma once

#include <optional>

#include "config/config.h"

namespace zv::config {

struct Options {
  Mode mode = Mode::kServer;
};

// Parses argv. Returns the options, or the exit status when the program must end at once:
// 0 after a help request, 2 after an unknown option (usage is printed on standard error in
// both cases). Parsing stops at the first argument that is not an option; those are ignored.
struct ParsedOptions {
  std::optional<Options> options;
  int exit_status = 0;
};
ParsedOptions ParseOptions(int argc, const char* const* argv);

}  // namespace zv::config
