// Clips: a time range of a video made into a video of its own, which refers to its parent only
// until its job has rendered the range into the clip's own video.mp4.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/file.h"
#include "ids/ids.h"
#include "jobs/edit.h"
#include "jobs/encryption.h"
#include "jobs/handlers.h"
#include "jobs/engine.h"
#include "jobs/params.h"
#include "jobs/subtitle_tracks.h"
#include "store/errors.h"
#include "store/words.h"

namespace zv::jobs {
namespace {

// How far a mapped range may stray past the parent's ends: an edit cut at key frames leaves a
// file a little longer or shorter than its trim.
constexpr double kSlack = 0.1;

// The clip's range on the parent's timeline as it is now. The range was marked on the file
// version of `mark`; edits since then moved the timeline by their trims (and a revert back by
// all of them), which the parent's trim offset adds up. A range cut away, or a picture changed
// (a crop, or one undone), cannot be followed: the clip fails and says so.
Result<std::pair<double, double>> FollowParent(const store::Video& parent, const ClipMark& mark,
                                               double start, double end) {
  if (parent.v_file == mark.v_file) return std::make_pair(start, end);
  const bool same_frame = mark.width == 0 || mark.height == 0 || !parent.width ||
                          !parent.height ||
                          (*parent.width == mark.width && *parent.height == mark.height);
  if (!same_frame) {
    return Fail(store::ErrInvalid(
        "the video's picture changed after this clip was marked: make the clip again"));
  }
  const double shift = parent.trim_offset - mark.trim_offset;
  start -= shift;
  end -= shift;
  const double duration = parent.duration.value_or(0);
  if (start < -kSlack || (duration > 0 && end > duration + kSlack)) {
    return Fail(store::ErrInvalid(
        "the part of the video this clip was marked on was cut away: make the clip again"));
  }
  start = std::max(0.0, start);
  if (duration > 0) end = std::min(end, duration);
  return std::make_pair(start, end);
}

}  // namespace

Result<store::VideoLite> CreateClip(Engine& m, const std::stop_token& st,
                                    std::string_view parent_id, std::string_view title,
                                    double start, double end) {
  const store::Video parent = ZV_TRY(m.St().GetVideo(st, parent_id));
  if (parent.locked()) return Fail(store::ErrInvalid("unlock the video to make a clip of it"));

  const double duration = parent.duration.value_or(0);
  if (!std::isfinite(start) || start < 0) start = 0;
  if (!std::isfinite(end) || end <= 0 || end > duration) end = duration;
  if (end - start < 0.5) return Fail(store::ErrInvalid("clip must be at least 0.5s long"));

  std::string name(store::TrimSpace(title));
  if (name.empty()) {
    name = store::TrimSpace(parent.title + " (" + Clock(start) + "–" + Clock(end) + ")");
  }

  store::NewVideo nv;
  nv.id = ids::NewN(ids::kIdLength);
  nv.kind = "clip";
  nv.parent_id = parent.id;
  nv.source_start = start;
  nv.source_end = end;
  // A clip of an encrypted video is sealed from birth: its texts never reach the plain columns.
  nv.title = parent.encrypted ? std::string() : name;
  nv.original_name = parent.encrypted ? std::string() : parent.original_name;
  nv.category_id = parent.category_id;
  ZV_TRY(m.Lib().EnsureDir(nv.id));
  if (auto created = m.St().CreateVideo(st, nv); !created) {
    (void)m.Lib().RemoveVideo(nv.id);
    return Fail(std::move(created).error());
  }
  if (parent.encrypted) {
    if (auto sealed = SealNewClip(m, st, nv.id, name, "", parent.original_name, std::nullopt, {});
        !sealed) {
      const std::stop_token never;
      (void)m.St().DeleteVideoRow(never, nv.id);
      (void)m.Lib().RemoveVideo(nv.id);
      return Fail(std::move(sealed).error());
    }
  }

  if (!parent.tag_ids.empty()) {
    if (auto tags = m.St().Tags(st)) {
      std::unordered_map<int64_t, std::string> names;
      for (const store::Tag& t : *tags) names[t.id] = t.name;
      std::vector<std::string> wanted;
      for (int64_t tid : parent.tag_ids) {
        if (auto it = names.find(tid); it != names.end()) wanted.push_back(it->second);
      }
      (void)m.St().SetTags(st, nv.id, wanted);
    }
  }

  // The range belongs to the parent's file as it is now; an edit queued before may run first.
  ClipMark mark;
  mark.parent = parent.id;
  mark.v_file = parent.v_file;
  mark.trim_offset = parent.trim_offset;
  mark.width = parent.width.value_or(0);
  mark.height = parent.height.value_or(0);
  if (auto job = m.Enqueue(st, nv.id, "clip", ToJson(mark), Reason::kUser); !job) {
    // A clip without its job would wait for ever: it goes again, folder and all.
    const std::stop_token never;
    (void)m.St().DeleteVideoRow(never, nv.id);
    (void)m.Lib().RemoveVideo(nv.id);
    return Fail(std::move(job).error());
  }
  store::VideoLite lite = ZV_TRY(m.St().GetLite(st, nv.id));
  m.PublishVideo(st, nv.id);
  return lite;
}

Result<void> HandleClip(Ctx& ctx) {
  Engine& m = ctx.engine();
  const std::stop_token& stop = ctx.stop();
  const std::string id = ctx.VideoID();
  store::Video clip = ZV_TRY(m.St().GetVideo(stop, id));
  if (!clip.parent_id || !clip.source_start || !clip.source_end) {
    return Fail(Error::Internal("clip has no source range"));
  }
  // No heavy job of the parent runs beside this one (the dispatcher sees to it), so the
  // parent's row and file stay as read here until the cut has ended.
  if (auto mark = ClipMarkParam(ctx.job().params); mark && mark->parent == *clip.parent_id) {
    const store::Video parent = ZV_TRY(m.St().GetVideo(stop, *clip.parent_id));
    auto [start, end] = ZV_TRY(FollowParent(parent, *mark, *clip.source_start, *clip.source_end));
    clip.source_start = start;
    clip.source_end = end;
  }
  if (clip.encrypted) return EncryptedClip(ctx, clip);

  // The parent's file in the library itself, also when this job runs in a scratch library.
  const std::string input = m.Lib().VideoFile(*clip.parent_id);
  if (!Exists(input)) return Fail(Error::Internal("parent video file is missing"));

  ZV_TRY(m.SetStatus(stop, id, "processing"));
  ZV_TRY(ctx.Lib().EnsureDir(id));
  const media::Probe probe = ZV_TRY(media::ProbeFile(m.Tools(), stop, input));
  const media::Encode enc = EncodeFor(ctx, ctx.job().params);
  const std::string work = ctx.WorkFile("video.mp4");
  RemoveOnExit remove_work(work);
  bool fast = false;
  if (auto it = ctx.job().params.find("fast"); it != ctx.job().params.end() && it->is_boolean()) {
    fast = it->get<bool>();
  }

  ctx.Progress("rendering clip", 0);
  ZV_TRY(media::Cut(m.Tools(), stop, input, work, probe, ctx.Stage(0, 0.95), *clip.source_start,
                    *clip.source_end, std::nullopt,
                    fast ? media::Precision::kKeyFrames : media::Precision::kExact, enc));

  const std::string video_mp4 = JoinPath(JoinPath(ctx.Lib().Videos(), id), "video.mp4");
  ZV_TRY(Rename(work, video_mp4));
  const std::stop_token never;
  const media::Probe after = ZV_TRY(media::ProbeFile(m.Tools(), never, video_mp4));
  // The tracks come before "ready": until then no upload adds any, so a run started again
  // after a kill may replace all the clip has.
  ZV_TRY(CopyClipTracks(m.St(), m.Lib(), never, id, *clip.source_start, *clip.source_end));
  std::vector<store::Change> changes = MetaSet(after, video_mp4);
  changes.emplace_back("status", "ready");
  changes.emplace_back("error", nullptr);
  changes.emplace_back("v_file", store::Expr{"v_file + 1"});
  ZV_TRY(m.St().UpdateVideo(never, id, changes));

  m.PublishVideo(never, id);
  EnqueueDerivatives(ctx, id, Intro::kNo);
  ctx.Progress("clip rendered", 1);
  return {};
}

}  // namespace zv::jobs
