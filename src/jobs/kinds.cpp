#include "jobs/kinds.h"

namespace zv::jobs {
namespace {

constexpr Kind kTable[] = {
    {"ingest", kHeavy, Media::kYes, HasVideo::kYes, Step::kYes},
    {"transcode", kHeavy, Media::kYes, HasVideo::kYes, Step::kYes},
    {"edit", kHeavy, Media::kYes, HasVideo::kYes, Step::kNo, Merge::kNever},
    {"clip", kHeavy, Media::kNo, HasVideo::kYes, Step::kNo},
    {"revert", kHeavy, Media::kYes, HasVideo::kYes, Step::kNo},
    {"encrypt", kHeavy, Media::kNo, HasVideo::kYes, Step::kNo},
    {"decrypt", kHeavy, Media::kNo, HasVideo::kYes, Step::kNo},
    {"thumbs", kLight, Media::kYes, HasVideo::kYes, Step::kYes},
    {"preview", kLight, Media::kYes, HasVideo::kYes, Step::kYes},
    {"sprite", kLight, Media::kYes, HasVideo::kYes, Step::kYes},
    {"intro", kLight, Media::kYes, HasVideo::kYes, Step::kYes},
    {"chapter_thumbs", kLight, Media::kYes, HasVideo::kYes, Step::kYes, Merge::kNever},
    {"import", kIo, Media::kNo, HasVideo::kNo, Step::kNo},
    {"purge", kIo, Media::kNo, HasVideo::kNo, Step::kNo},
    {"purge_originals", kIo, Media::kNo, HasVideo::kNo, Step::kNo},
    {"verify", kIo, Media::kNo, HasVideo::kNo, Step::kNo},
};

}  // namespace

std::span<const Kind> Kinds() { return kTable; }

const Kind* FindKind(std::string_view name) {
  for (const Kind& k : kTable) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

bool IsStep(std::string_view kind) {
  const Kind* k = FindKind(kind);
  return k && k->step == Step::kYes;
}

bool IsHeavy(std::string_view kind) {
  const Kind* k = FindKind(kind);
  return k && k->pool == kHeavy;
}

Merge MergeOf(std::string_view kind) {
  const Kind* k = FindKind(kind);
  return k ? k->merge : Merge::kWaiting;
}

std::vector<std::string> KindsOf(std::string_view pool) {
  std::vector<std::string> names;
  for (const Kind& k : kTable) {
    if (k.pool == pool) names.emplace_back(k.name);
  }
  return names;
}

}  // namespace zv::jobs
