// The job handlers and the helpers they share. Each handler runs one job of its kind on the
// job's own thread; it reports progress through its Ctx, removes its temporary files on every
// way out, and returns the error that fails the job (a kInvalid error fails it without retry).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "jobs/ctx.h"
#include "library/names.h"
#include "media/encode.h"
#include "media/probe.h"
#include "media/sprite.h"
#include "store/video.h"

namespace zv::jobs {

// Ingest, transcode and import.
Result<void> HandleIngest(Ctx& ctx);
Result<void> HandleTranscode(Ctx& ctx);
Result<void> HandleImport(Ctx& ctx);

// The extension of the video's kept original in `dir`: the row's original_ext when that file
// exists, else that of any "original." file the folder holds (a run killed before its row
// write); "" when there is none. An original is never renamed over.
std::string KeptOriginal(const store::Video& v, const std::string& dir);

// The encoder settings for a job: the library settings, then the job's "encoder" and "quality".
media::Encode EncodeFor(Ctx& ctx, const nlohmann::json& params);
// The metadata columns of a playable file at `path`.
std::vector<store::Change> MetaSet(const media::Probe& probe, const std::string& path);
// Queues thumbs, preview and sprite (and intro with `intro`, chapter_thumbs with chapters) for a
// video whose video.mp4 has just been (re)made. Errors are ignored.
enum class Intro { kNo, kYes };
void EnqueueDerivatives(Ctx& ctx, std::string_view video_id, Intro intro);

// Housekeeping (housekeeping.h has the operations they are built on).
Result<void> HandlePurge(Ctx& ctx);
Result<void> HandlePurgeOriginals(Ctx& ctx);
Result<void> HandleVerify(Ctx& ctx);

// Derived media.
Result<void> HandleThumbs(Ctx& ctx);
Result<void> HandlePreview(Ctx& ctx);
Result<void> HandleSprite(Ctx& ctx);
Result<void> HandleIntro(Ctx& ctx);
Result<void> HandleChapterThumbs(Ctx& ctx);

struct ReadyVideo {
  store::Video video;
  std::string path;  // video.mp4 in the working library
};
// The job's video, if its video.mp4 exists ("video file not ready") and its duration is known
// ("unknown duration").
Result<ReadyVideo> ReadyVideoOf(Ctx& ctx);
// The user's own poster picture in `folder`, or "" when there is none.
std::string PosterImage(const store::Video& v, const std::string& folder);

struct ThumbsResult {
  std::string lqip;   // the placeholder as a data URL
  double poster_at;   // seconds; -1 when the poster came from the user's picture
};
// Writes poster.jpg and the three thumbnails into `folder`, each renamed into place only after
// all of them were made.
Result<ThumbsResult> MakeThumbs(Ctx& ctx, const store::Video& v, const std::string& input,
                                const std::string& folder);
Result<void> MakePreview(Ctx& ctx, const store::Video& v, const std::string& input,
                         const std::string& output);
struct SpriteOut {
  media::SpriteResult sprite;
  std::string json;  // the sprite description for the video's `sprite` column
};
Result<SpriteOut> MakeSprite(Ctx& ctx, const store::Video& v, const std::string& input,
                             const std::string& output, const std::string& scratch);

// Removes a temporary file (or folder) when it goes out of scope, whatever the outcome.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit();

 private:
  std::string path_;
};

// When a chapter's still is taken: 1.5 s in, or its middle when shorter, within the video.
double ChapterStillTime(double start, double end, double duration);

// The widths of the thumbnails, largest first.
inline const std::vector<int> kThumbWidths(library::names::kThumbWidths.begin(),
                                           library::names::kThumbWidths.end());

}  // namespace zv::jobs
