// The edit job: trims and crops video.mp4 in place, keeps the unedited file the first time and
// moves the video's time-based annotations with the trim.
//
// The steps and what a run started again after a crash finds:
//   1. cut video.mp4 into the work file         → work file only (removed at start-up)
//   2. first edit: original.mp4 = video.mp4     → a second name of the same file (a hard link)
//   3. note the work file's identity in the job → the row knows what step 4 puts in place
//   4. rename the work file over video.mp4      → video.mp4 is the cut; the row is not changed
//      (an encrypted video's cut and original are encrypted into the library here)
//   5. record the edit in the catalogue         → one transaction with chapters, heatmap and
//                                                  the note marked recorded
// A run that finds video.mp4 to be the noted file goes on at step 5; one that finds its note
// marked recorded only finishes; any other cuts again. video.mp4 exists at every point, and an
// original.mp4 that the catalogue does not know of is never replaced. An encrypted video is
// edited in a fresh decrypted copy on every run, where the cut has another identity: its note
// also holds a digest of the cut's bytes.
#include "jobs/edit.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "base/file.h"
#include "jobs/handlers.h"
#include "jobs/engine.h"
#include "jobs/subtitle_tracks.h"
#include "library/library.h"
#include "media/probe.h"
#include "store/errors.h"
#include "vault/crypto.h"
#include "vault/encoding.h"

namespace zv::jobs {
namespace {

constexpr double kMinLength = 0.5;
constexpr int kMinCropSide = 16;
constexpr double kSame = 0.01;  // seconds within which a trim changes nothing

std::mutex fault_mu;
StepFault& FaultSeam() {
  static StepFault fault;
  return fault;
}

Error BadParam(std::string_view key) {
  return store::ErrInvalid("invalid JSON: " + std::string(key));
}

}  // namespace

Result<void> StepDone(std::string_view step) {
  StepFault fault;
  {
    std::lock_guard lock(fault_mu);
    fault = FaultSeam();
  }
  return fault ? fault(step) : Result<void>{};
}

void SetStepFaultForTesting(StepFault fault) {
  std::lock_guard lock(fault_mu);
  FaultSeam() = std::move(fault);
}

nlohmann::json ToJson(const EditParams& p) {
  nlohmann::json j = {{"trim_start", p.trim_start},
                      {"trim_end", p.trim_end},
                      {"crop", nullptr},
                      {"precise", p.precise}};
  if (p.crop) j["crop"] = *p.crop;
  if (!p.encoder.empty()) j["encoder"] = p.encoder;
  if (p.quality != 0) j["quality"] = p.quality;
  return j;
}

Result<EditParams> ParseEditParams(const nlohmann::json& j) {
  EditParams p;
  if (j.is_null()) return p;
  if (!j.is_object()) return Fail(BadParam("expected an object"));
  auto number = [&](const char* key, double& out) -> Result<void> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_number()) return Fail(BadParam(key));
    out = it->get<double>();
    return {};
  };
  ZV_TRY(number("trim_start", p.trim_start));
  ZV_TRY(number("trim_end", p.trim_end));
  ZV_TRY(number("quality", p.quality));
  if (auto it = j.find("precise"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail(BadParam("precise"));
    p.precise = it->get<bool>();
  }
  if (auto it = j.find("encoder"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Fail(BadParam("encoder"));
    p.encoder = it->get<std::string>();
  }
  if (auto it = j.find("crop"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail(BadParam("crop"));
    media::Rect r;
    const std::pair<const char*, int*> fields[] = {{"x", &r.x}, {"y", &r.y}, {"w", &r.w}, {"h", &r.h}};
    for (auto [key, field] : fields) {
      auto f = it->find(key);
      if (f == it->end() || !f->is_number()) return Fail(BadParam(std::string("crop.") + key));
      double d = f->get<double>();
      // Pixels: whole numbers within reach of any frame, so that the arithmetic below cannot
      // overflow.
      if (d != std::floor(d) || std::fabs(d) > 1e6) {
        return Fail(BadParam(std::string("crop.") + key));
      }
      *field = static_cast<int>(d);
    }
    p.crop = r;
  }
  return p;
}

Result<void> ValidateEdit(const store::Video& v, EditParams& p) {
  const double duration = v.duration.value_or(0);
  if (!std::isfinite(p.trim_start)) p.trim_start = 0;
  if (!std::isfinite(p.trim_end)) p.trim_end = 0;
  if (p.trim_end <= 0 || p.trim_end > duration) p.trim_end = duration;
  if (p.trim_start < 0) p.trim_start = 0;
  if (p.trim_end - p.trim_start < kMinLength) {
    return Fail(store::ErrInvalid("the edited video must be at least 0.5s long"));
  }
  if (p.crop) {
    media::Rect& c = *p.crop;
    const bool from_corner = c.x < 1 && c.y < 1;
    if (c.x < 1) c.x = 0;
    if (c.y < 1) c.y = 0;
    const int64_t width = v.width.value_or(0);
    const int64_t height = v.height.value_or(0);
    if (width > 0 && height > 0) {
      c.w = static_cast<int>(std::min<int64_t>(c.w, width - c.x));
      c.h = static_cast<int>(std::min<int64_t>(c.h, height - c.y));
      if (from_corner && c.w >= width && c.h >= height) {
        p.crop.reset();
        return {};
      }
    }
    c.w -= c.w % 2;
    c.h -= c.h % 2;
    if (c.w < kMinCropSide || c.h < kMinCropSide) {
      return Fail(store::ErrInvalid("crop area is too small"));
    }
  }
  if (p.trim_start < kSame && std::fabs(p.trim_end - duration) <= kSame && !p.crop &&
      !p.precise) {
    return Fail(store::ErrInvalid("nothing to change"));
  }
  return {};
}

std::string DescribeEdit(const std::optional<media::Rect>& crop, bool /*precise*/,
                         std::string_view /*encoder*/, double start, double end,
                         double /*quality*/) {
  std::string out;
  if (start > 0) out += fmt::format("trimmed {:.1f}s from start, ", start);
  out += fmt::format("kept {:.1f}s–{:.1f}s", start, end);
  if (crop) out += fmt::format(", cropped to {}x{}", crop->w, crop->h);
  return out;
}

std::string Clock(double seconds) {
  int64_t s = std::isfinite(seconds) && seconds > 0 ? static_cast<int64_t>(seconds) : 0;
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

namespace {

// What the edit is about to put in place, noted in the job's row before the rename.
struct Note {
  int64_t v_file = 0;  // the video's file version before the edit
  FileIdentity file;   // the cut that becomes video.mp4
  bool keep = false;   // this edit keeps original.mp4
  std::optional<int64_t> original_size;  // its size, when kept
  std::string digest;  // SHA-256 of the cut (hex), noted inside a secure space
  // Set to true in the transaction that records the edit; absent in notes of older versions.
  std::optional<bool> recorded;
};

std::optional<Note> NoteOf(const nlohmann::json& params) {
  auto it = params.find("commit");
  if (it == params.end() || !it->is_object()) return std::nullopt;
  try {
    Note n;
    n.v_file = it->at("v_file").get<int64_t>();
    n.file.dev = it->at("dev").get<uint64_t>();
    n.file.ino = it->at("ino").get<uint64_t>();
    n.keep = it->at("keep").get<bool>();
    if (auto size = it->find("original_size"); size != it->end() && size->is_number_integer()) {
      n.original_size = size->get<int64_t>();
    }
    if (auto digest = it->find("digest"); digest != it->end() && digest->is_string()) {
      n.digest = digest->get<std::string>();
    }
    if (auto recorded = it->find("recorded"); recorded != it->end() && recorded->is_boolean()) {
      n.recorded = recorded->get<bool>();
    }
    return n;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Gives the unedited video.mp4 its second name original.mp4. A file of that name that the
// catalogue does not know of is older than this edit (left by an interrupted conversion): it
// is kept as the original rather than replaced.
Result<void> KeepOriginal(const std::string& video_mp4, const std::string& original) {
  if (Exists(original)) return {};
  if (HardLink(video_mp4, original)) return {};
  // File systems without hard links: a full copy, put in place only when complete.
  return library::Copy(video_mp4, original);
}

std::string DigestOf(const std::string& path) {
  auto sum = vault::Sha256OfFile(path);
  return sum ? vault::Hex(*sum) : std::string();
}

// Whether video.mp4 is the cut that the note describes. A cut noted in a scratch space is known
// by its bytes alone: a later space may give another file the number it had.
bool IsNotedCut(const Note& note, const std::string& video_mp4) {
  if (!note.digest.empty()) return DigestOf(video_mp4) == note.digest;
  return IdentityOf(video_mp4).value_or(FileIdentity{}) == note.file;
}

// The time `t` (if any) on the edited timeline, or nullopt when it no longer fits.
std::optional<double> Shifted(const std::optional<double>& t, double start, double new_duration) {
  if (!t) return std::nullopt;
  const double moved = *t - start;
  if (moved > 0.5 && moved < new_duration) return moved;
  return std::nullopt;
}

}  // namespace

Result<void> HandleEdit(Ctx& ctx) {
  Engine& m = ctx.engine();
  const std::stop_token& stop = ctx.stop();
  const std::string id = ctx.VideoID();
  const store::Video v = ZV_TRY(m.St().GetVideo(stop, id));
  EditParams p = ZV_TRY(ParseEditParams(ctx.job().params));
  const std::string dir = JoinPath(ctx.Lib().Videos(), id);
  const std::string video_mp4 = JoinPath(dir, "video.mp4");
  const std::string original = JoinPath(dir, "original.mp4");
  const std::stop_token never;

  nlohmann::json params = ctx.job().params;
  std::optional<Note> note = NoteOf(params);
  if (note && note->recorded.value_or(false)) {
    // An earlier run recorded the edit and stopped before it ended: nothing is left to do
    // but what follows the record.
    ZV_TRY(RebuildSubtitleTracks(m.St(), ctx.Lib(), never, id));
    m.PublishVideo(never, id);
    EnqueueDerivatives(ctx, id, Intro::kNo);
    ctx.Progress("edited", 1);
    return {};
  }
  if (note && !note->recorded && v.v_file != note->v_file) {
    // A note without the mark cannot tell this edit's record from another job's change.
    return Fail(
        store::ErrInvalid("the video changed while this edit was interrupted: edit it again"));
  }
  ZV_TRY(ValidateEdit(v, p));
  // The file version of a note not yet recorded may have moved (another job ran between two
  // attempts): only the cut itself, found in place, says how far the earlier run got.
  const bool cut_in_place = note && IsNotedCut(*note, video_mp4);

  bool keep = false;
  std::optional<int64_t> original_size;
  if (cut_in_place) {
    // An earlier run put its cut in place and stopped before recording it.
    keep = note->keep;
    original_size = note->original_size;
  } else {
    const media::Probe probe = ZV_TRY(media::ProbeFile(m.Tools(), stop, video_mp4));
    const media::Encode enc = EncodeFor(ctx, ctx.job().params);
    const std::string work = ctx.WorkFile("video.mp4");
    RemoveOnExit remove_work(work);
    const bool reencode = p.crop || p.precise;
    ctx.Progress(reencode ? "re-encoding (" + enc.encoder + ")" : "cutting", 0);
    ZV_TRY(media::Cut(m.Tools(), stop, video_mp4, work, probe, ctx.Stage(0, 0.95), p.trim_start,
                      p.trim_end, p.crop,
                      reencode ? media::Precision::kExact : media::Precision::kKeyFrames, enc));
    ZV_TRY(StepDone("cut"));

    // The first edit always keeps the unedited file, whatever the conversion settings say.
    keep = v.original_ext.empty();
    if (keep) {
      ZV_TRY(KeepOriginal(video_mp4, original));
      ZV_TRY(StepDone("kept"));
    }

    const FileIdentity cut = ZV_TRY(IdentityOf(work));
    params["commit"] = {{"v_file", v.v_file},
                        {"dev", static_cast<uint64_t>(cut.dev)},
                        {"ino", static_cast<uint64_t>(cut.ino)},
                        {"keep", keep},
                        {"recorded", false}};
    if (keep) {
      original_size = library::FileSize(original);
      params["commit"]["original_size"] = *original_size;
    }
    if (ctx.InSecureSpace()) {
      const std::string digest = DigestOf(work);
      if (digest.empty()) return Fail(Error::Internal("could not read the cut"));
      params["commit"]["digest"] = digest;
    }
    ZV_TRY(m.St().SetJobParams(never, ctx.job().id, params));
    ZV_TRY(StepDone("noted"));

    ZV_TRY(Rename(work, video_mp4));
    (void)SyncDir(dir);
    // The files are in the library before the row names them.
    ZV_TRY(ctx.PutFilesInPlace());
    ZV_TRY(StepDone("replaced"));
  }

  // The cut is in place: the catalogue follows even if the job is stopped now.
  const media::Probe after = ZV_TRY(media::ProbeFile(m.Tools(), never, video_mp4));
  store::TimelineChange change;
  if (keep) {
    change.changes.emplace_back("original_ext", "mp4");
    // Noted by the run that kept it; an older note has no size, and the file is asked.
    change.changes.emplace_back("original_size",
                                original_size ? *original_size : library::FileSize(original));
  }
  for (store::Change& c : MetaSet(after, video_mp4)) change.changes.push_back(std::move(c));
  change.changes.emplace_back("last_position", nullptr);
  change.changes.emplace_back("v_file", store::Expr{"v_file + 1"});
  // From the row as it is now: the user may have set a poster time or an intro end meanwhile.
  change.follow = [&](const store::Video& now) {
    std::optional<double> poster_at;
    if (now.poster_at && *now.poster_at >= p.trim_start && *now.poster_at < p.trim_end) {
      poster_at = *now.poster_at - p.trim_start;
    }
    std::vector<store::Change> out;
    out.emplace_back("poster_at", poster_at);
    out.emplace_back("intro_end", Shifted(now.intro_end, p.trim_start, after.duration));
    out.emplace_back("intro_suggested", Shifted(now.intro_suggested, p.trim_start, after.duration));
    out.emplace_back("trim_offset", now.trim_offset + p.trim_start);
    return out;
  };
  change.kept = std::make_pair(p.trim_start, p.trim_end);
  params["commit"]["recorded"] = true;
  change.job_params = std::make_pair(ctx.job().id, params);
  ZV_TRY(m.St().ChangeTimeline(never, id, change));
  ZV_TRY(StepDone("recorded"));
  ZV_TRY(RebuildSubtitleTracks(m.St(), ctx.Lib(), never, id));

  m.PublishVideo(never, id);
  EnqueueDerivatives(ctx, id, Intro::kNo);
  ctx.Progress(DescribeEdit(p.crop, p.precise, p.encoder, p.trim_start, p.trim_end, p.quality), 1);
  return {};
}

}  // namespace zv::jobs
