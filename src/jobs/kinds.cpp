#include "jobs/kinds.h"

namespace zv::jobs {
namespace {

constexpr Kind kTable[] = {
    {"ingest", kHeavy, Media::kYes, HasVideo::kYes},
    {"transcode", kHeavy, Media::kYes, HasVideo::kYes},
    {"edit", kHeavy, Media::kYes, HasVideo::kYes},
    {"clip", kHeavy, Media::kNo, HasVideo::kYes},
    {"revert", kHeavy, Media::kYes, HasVideo::kYes},
    {"encrypt", kHeavy, Media::kNo, HasVideo::kYes},
    {"decrypt", kHeavy, Media::kNo, HasVideo::kYes},
    {"thumbs", kLight, Media::kYes, HasVideo::kYes},
    {"preview", kLight, Media::kYes, HasVideo::kYes},
    {"sprite", kLight, Media::kYes, HasVideo::kYes},
    {"intro", kLight, Media::kYes, HasVideo::kYes},
    {"chapter_thumbs", kLight, Media::kYes, HasVideo::kYes},
    {"import", kIo, Media::kNo, HasVideo::kNo},
    {"purge", kIo, Media::kNo, HasVideo::kNo},
    {"purge_originals", kIo, Media::kNo, HasVideo::kNo},
    {"verify", kIo, Media::kNo, HasVideo::kNo},
};

}  // namespace

std::span<const Kind> Kinds() { return kTable; }

const Kind* FindKind(std::string_view name) {
  for (const Kind& k : kTable) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

bool IsHeavy(std::string_view kind) {
  const Kind* k = FindKind(kind);
  return k && k->pool == kHeavy;
}

std::vector<std::string> KindsOf(std::string_view pool) {
  std::vector<std::string> names;
  for (const Kind& k : kTable) {
    if (k.pool == pool) names.emplace_back(k.name);
  }
  return names;
}

}  // namespace zv::jobs
