/*
 * Builds the arguments that name an input file. ffmpeg applies input options to the next -i only,
 * so a command with several inputs needs the restriction repeated for each.
 */
#include "media/input.h"

namespace zv::media {

Args InputRestriction(Input input) {
  switch (input) {
    case Input::kVideo:
      return {"-format_whitelist", std::string(kVideoDemuxers)};
    case Input::kImage:
      return {"-format_whitelist", std::string(kImageDemuxers)};
    case Input::kInternal:
      break;
  }
  return {};
}

void AppendInput(Args& args, Input input, const std::string& path) {
  Args restriction = InputRestriction(input);
  args.insert(args.end(), restriction.begin(), restriction.end());
  args.push_back("-i");
  args.push_back(path);
}

}  // namespace zv::media
