/*
 * Walks the arguments from left to right until the first one that is not an option. Help and
 * errors return at once without options, and the exit status tells them apart.
 */
#include "config/options.h"

#include <cstdio>
#include <string_view>

namespace zv::config {
namespace {

void PrintUsage() {
  std::fputs(
      "Usage of zv:\n"
      "  -desktop\n"
      "    \trun as the macOS app's private server (see docs/DESKTOP.md)\n",
      stderr);
}

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    // A lone "-" counts as positional too.
    if (arg.size() < 2 || arg[0] != '-') break;  // positional arguments end the options
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::string_view value;
    bool has_value = false;
    // For "--desktop=false" the name is "desktop" and the value "false".
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      PrintUsage();
      return {std::nullopt, 0};
    }
    if (name == "desktop") {
      if (!has_value || value == "true" || value == "1") {
        opts.mode = Mode::kDesktop;
        // Parsing goes on, so of several -desktop options the last one decides.
        continue;
      }
      if (value == "false" || value == "0") {
        opts.mode = Mode::kServer;
        continue;
      }
      std::fprintf(stderr, "invalid boolean value \"%.*s\" for -desktop\n",
                   static_cast<int>(value.size()), value.data());
    } else {
      // The precision ends the output at the name: "--port=1" is reported as "-port".
      std::fprintf(stderr, "flag provided but not defined: -%.*s\n",
                   static_cast<int>(name.size()), name.data());
    }
    // Reached by a bad value and by an unknown option.
    PrintUsage();
    return {std::nullopt, 2};
  }
  return {opts, 0};
}

}  // namespace zv::config
