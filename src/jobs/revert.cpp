// The revert job: the kept original becomes the video's source again and is ingested anew.
//
// The steps and what a run started again after a crash finds:
//   1. source.<ext> = original.<ext>     → a second name of the same file (a hard link; for
//                                           an encrypted video, a copy encrypted into the library)
//   2. record the revert in the catalogue → source_ext set, original_ext cleared, chapters,
//                                           intro and poster moved back, in one transaction
//   3. drop the name original.<ext>       → the source is the only name left
//   4. ingest the source
// Until step 2 the catalogue names the original, which exists; from step 2 on it names the
// source, which exists, and a run that finds the revert recorded goes on at step 3. An
// encrypted video's original leaves the library only when the whole job has succeeded.
#include <fcntl.h>

#include <string_view>

#include "base/file.h"
#include "jobs/edit.h"
#include "jobs/handlers.h"
#include "jobs/engine.h"
#include "library/library.h"
#include "store/errors.h"

namespace zv::jobs {
namespace {

// The same file, or two files with the same bytes (a copy where hard links are missing, or the
// two decrypted copies of an encrypted video's original and source).
bool SameFile(const std::string& a, const std::string& b) {
  auto ia = IdentityOf(a);
  auto ib = IdentityOf(b);
  if (!ia || !ib) return false;
  if (*ia == *ib) return true;
  if (library::FileSize(a) != library::FileSize(b)) return false;
  auto fa = File::Open(a, O_RDONLY);
  auto fb = File::Open(b, O_RDONLY);
  if (!fa || !fb) return false;
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  for (;;) {
    auto na = fa->Read(ba);
    auto nb = fb->Read(bb);
    if (!na || !nb || *na != *nb) return false;
    if (*na == 0) return true;
    if (std::string_view(ba).substr(0, *na) != std::string_view(bb).substr(0, *nb)) return false;
  }
}

// Gives the original its second name as the source. A source file that the catalogue does not
// name is a leftover and is replaced.
Result<void> LinkSource(const std::string& original, const std::string& source) {
  if (Exists(source)) {
    if (SameFile(original, source)) return {};
    ZV_TRY(RemoveFile(source));
  }
  if (HardLink(original, source)) return {};
  return library::Copy(original, source);
}

}  // namespace

Result<void> HandleRevert(Ctx& ctx) {
  Engine& m = ctx.engine();
  const std::stop_token& stop = ctx.stop();
  const std::string id = ctx.VideoID();
  const store::Video v = ZV_TRY(m.St().GetVideo(stop, id));
  const std::string dir = JoinPath(ctx.Lib().Videos(), id);
  const std::stop_token never;

  if (v.original_ext.empty()) {
    // A revert recorded by an earlier run that stopped before the ingest: the source waits.
    const std::string source = JoinPath(dir, "source." + v.source_ext);
    if (v.source_ext.empty() || !Exists(source)) {
      return Fail(store::ErrInvalid("no original backup to revert to"));
    }
    const std::string original = JoinPath(dir, "original." + v.source_ext);
    if (SameFile(original, source)) (void)RemoveFile(original);
    ctx.Message("restoring original");
    return HandleIngest(ctx);
  }

  const std::string original = JoinPath(dir, "original." + v.original_ext);
  const std::string source = JoinPath(dir, "source." + v.original_ext);
  if (!Exists(original)) return Fail(Error::Internal("original backup file is missing"));
  ZV_TRY(LinkSource(original, source));
  ZV_TRY(ctx.PutFilesInPlace());
  ZV_TRY(StepDone("linked"));

  store::TimelineChange change;
  change.changes.emplace_back("source_ext", v.original_ext);
  change.changes.emplace_back("original_ext", "");
  change.changes.emplace_back("original_size", nullptr);
  change.changes.emplace_back("trim_offset", 0.0);
  if (v.trim_offset > 0) {
    const double offset = v.trim_offset;
    change.moved_by = offset;
    // From the row as it is now: the user may have set a poster time or an intro end meanwhile.
    change.follow = [offset](const store::Video& now) {
      std::vector<store::Change> out;
      if (now.intro_end) out.emplace_back("intro_end", offset + *now.intro_end);
      if (now.poster_at) out.emplace_back("poster_at", offset + *now.poster_at);
      return out;
    };
  }
  ZV_TRY(m.St().ChangeTimeline(never, id, change));
  ZV_TRY(StepDone("recorded"));

  (void)RemoveFile(original);
  ZV_TRY(StepDone("unlinked"));
  ctx.Message("restoring original");
  return HandleIngest(ctx);
}

}  // namespace zv::jobs
