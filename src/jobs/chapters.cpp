// The chapter thumbnails job: one small WebP picture per chapter.
#include <algorithm>
#include <unordered_set>

#include "base/file.h"
#include "jobs/handlers.h"
#include "jobs/engine.h"
#include "jobs/params.h"
#include "media/picture.h"
#include "media/stills.h"
#include "library/names.h"

namespace zv::jobs {

// Aims 1.5 s into the chapter, or at the middle of one shorter than 3 s, then stays 0.1 s short of
// the video's end and never below 0. A chapter from 10 to 12 gives min(11.5, 11) = 11; one from
// 59.95 to the end of a 60 s video gives 59.975, pulled back to 59.9.
double ChapterStillTime(double start, double end, double duration) {
  double at = std::min(start + 1.5, start + (end - start) / 2);
  at = std::min(at, duration - 0.1);
  return std::max(at, 0.0);
}

Result<void> HandleChapterThumbs(Ctx& ctx) {
  const ReadyVideo r = ZV_TRY(ReadyVideoOf(ctx));
  Engine& m = ctx.engine();
  const std::vector<store::Chapter> chapters = ZV_TRY(m.St().Chapters(ctx.stop(), ctx.VideoID()));

  // An empty set means every chapter: the loop skips by id only when the set has entries.
  const std::unordered_set<int64_t> wanted = ChapterIDsParam(ctx.job().params);

  const double duration = r.video.duration.value_or(0);  // known: ReadyVideoOf checked it
  const std::string folder = JoinPath(ctx.Lib().Videos(), ctx.VideoID());
  const size_t n = chapters.size();
  const std::string picture = media::StillFilterOf(m.Tools(), ctx.stop(), r.path);
  for (size_t i = 0; i < n; ++i) {
    const store::Chapter& c = chapters[i];
    if (!wanted.empty() && !wanted.contains(c.id)) continue;
    // A chapter ends where the next one starts, so this relies on the list being in order of
    // start; the last one ends with the video.
    const double end = i + 1 < n ? chapters[i + 1].start : duration;
    const double at = ChapterStillTime(c.start, end, duration);
    const std::string still = ctx.WorkFile("ch" + std::to_string(c.id) + ".jpg");
    const std::string name = library::names::ChapterThumb(c.id);
    const std::string work = ctx.WorkFile(name);
    {
      // The guards clear both work files when the block ends, also when a step below returns
      // early.
      RemoveOnExit remove_still(still);
      RemoveOnExit remove_work(work);
      ZV_TRY(media::Frame(m.Tools(), ctx.stop(), r.path, media::Input::kVideo, still, 640, at,
                          picture));
      ZV_TRY(media::ImageToWebp(m.Tools(), ctx.stop(), still, work, 320, 78));
      // The picture is finished under its work name first, so a failed conversion leaves the
      // chapter's earlier thumbnail in the folder untouched.
      ZV_TRY(Rename(work, JoinPath(folder, name)));
    }
    // In the library before the raised counter sends clients to fetch it.
    ZV_TRY(ctx.PutFilesInPlace());
    (void)m.St().RaiseChapterThumb(ctx.stop(), c.id);
    // Counts the place in the list, not the pictures made: with only chapters 2 and 5 of 5 wanted,
    // it reports 2/5 and then 5/5.
    ctx.Progress("chapter " + std::to_string(i + 1) + "/" + std::to_string(n),
                 static_cast<double>(i + 1) / n);
  }
  m.PublishVideo(ctx.stop(), ctx.VideoID());
  return {};
}

}  // namespace zv::jobs
