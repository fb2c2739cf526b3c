#include "jobs/kinds.h"

#include "jobs/edit.h"
#include "jobs/encryption.h"
#include "jobs/handlers.h"

namespace zv::jobs {
namespace {

// A higher priority runs first: what a user asked for and waits to see before what the server
// queued by itself, and a video's playable file before the pictures made from it.
constexpr Kind kTable[] = {
    {"ingest", kHeavy, HandleIngest, Media::kYes, HasVideo::kYes, Step::kYes, Builds::kYes, 20, 20},
    {"transcode", kHeavy, HandleTranscode, Media::kYes, HasVideo::kYes, Step::kYes, Builds::kNo, 30, 30},
    {"edit", kHeavy, HandleEdit, Media::kYes, HasVideo::kYes, Step::kNo, Builds::kNo, 40, 40,
     Merge::kNever},
    {"clip", kHeavy, HandleClip, Media::kNo, HasVideo::kYes, Step::kNo, Builds::kYes, 15, 15},
    {"revert", kHeavy, HandleRevert, Media::kYes, HasVideo::kYes, Step::kNo, Builds::kNo, 40, 40},
    {"encrypt", kHeavy, HandleEncrypt, Media::kNo, HasVideo::kYes, Step::kNo, Builds::kNo, 40, 40},
    {"decrypt", kHeavy, HandleDecrypt, Media::kNo, HasVideo::kYes, Step::kNo, Builds::kNo, 40, 40},
    // A poster the user uploaded is shown as soon as its thumbnails are made.
    {"thumbs", kLight, HandleThumbs, Media::kYes, HasVideo::kYes, Step::kYes, Builds::kNo, 10, 45},
    {"preview", kLight, HandlePreview, Media::kYes, HasVideo::kYes, Step::kYes, Builds::kNo, 5, 5},
    {"sprite", kLight, HandleSprite, Media::kYes, HasVideo::kYes, Step::kYes, Builds::kNo, 4, 4},
    {"intro", kLight, HandleIntro, Media::kYes, HasVideo::kYes, Step::kYes, Builds::kNo, 1, 1},
    {"chapter_thumbs", kLight, HandleChapterThumbs, Media::kYes, HasVideo::kYes, Step::kYes,
     Builds::kNo, 2, 25, Merge::kNever},
    {"import", kIo, HandleImport, Media::kNo, HasVideo::kNo, Step::kNo, Builds::kNo, 50, 50},
    // Emptying the trash by hand goes before the maintenance pass's purge of old items.
    {"purge", kIo, HandlePurge, Media::kNo, HasVideo::kNo, Step::kNo, Builds::kNo, 10, 50},
    {"purge_originals", kIo, HandlePurgeOriginals, Media::kNo, HasVideo::kNo, Step::kNo,
     Builds::kNo, 50, 50},
    {"verify", kIo, HandleVerify, Media::kNo, HasVideo::kNo, Step::kNo, Builds::kNo, 50, 50},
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

bool BuildsVideo(std::string_view kind) {
  const Kind* k = FindKind(kind);
  return k && k->builds == Builds::kYes;
}

int64_t PriorityOf(std::string_view kind, Reason why) {
  const Kind* k = FindKind(kind);
  if (!k) return 0;
  switch (why) {
    case Reason::kFollowUp:
      return k->follow_up_priority;
    case Reason::kStep:
      return kStepPriority;
    case Reason::kUser:
      return k->user_priority;
  }
  return 0;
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
