// The ingest and transcode jobs and the helpers they share with the edit and clip jobs.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/dir.h"
#include "base/file.h"
#include "base/log.h"
#include "jobs/handlers.h"
#include "jobs/engine.h"
#include "jobs/params.h"
#include "jobs/subtitle_tracks.h"
#include "library/library.h"
#include "library/names.h"
#include "store/errors.h"

namespace zv::jobs {
namespace {

std::string Label(media::Action action, const media::Encode& enc) {
  switch (action) {
    case media::Action::kRemux:
      return "remuxing";
    case media::Action::kAudio:
      return "converting audio";
    default:
      return "transcoding (" + enc.encoder + ")";
  }
}

store::Settings SettingsOr(Ctx& ctx) {
  auto s = ctx.St().GetSettings(ctx.stop());
  return s ? *s : ctx.St().DefaultSettings();
}

// Keeps `keep_from` as the original `keep_as` (extension `ext`), then puts `work` in place as
// `target`. The row names the original before either rename, so that a run killed between the
// renames leaves a folder the next run understands; the rename never replaces an existing
// original. When a step fails the earlier ones are undone, so the kept file is never left where
// the catalogue does not look for it (a retry then finds its input where it was).
Result<void> ReplaceKeeping(Ctx& ctx, const std::string& work, const std::string& target,
                            const std::string& keep_from, const std::string& keep_as,
                            const std::string& ext) {
  const std::stop_token never;
  const std::string id = ctx.VideoID();
  ZV_TRY(ctx.St().UpdateVideo(never, id,
                              {{"original_ext", ext},
                               {"original_size", library::FileSize(keep_from)}}));
  auto forget = [&] {
    (void)ctx.St().UpdateVideo(never, id, {{"original_ext", ""}, {"original_size", nullptr}});
  };
  if (auto kept = library::RenameNoReplace(keep_from, keep_as); !kept) {
    forget();
    return kept;
  }
  if (auto placed = Rename(work, target); !placed) {
    if (library::RenameNoReplace(keep_as, keep_from)) forget();
    return placed;
  }
  return {};
}

// How many seconds of `input` can be read when that falls short of what its index promises,
// else 0. The end is looked for near the promised end first (one short read for a whole file),
// then through the whole file.
Result<double> ReadableLength(Ctx& ctx, const std::string& input, const media::Probe& probe) {
  const double promised = probe.video->duration > 0 ? probe.video->duration : probe.duration;
  auto end = media::ReadableEnd(ctx.Tools(), ctx.stop(), input, std::max(0.0, promised - 3));
  if (end && media::EndsEarly(*end, promised)) {
    end = media::ReadableEnd(ctx.Tools(), ctx.stop(), input, 0);
  }
  if (!end) {
    if (end.error().Is(ErrorKind::kCancelled)) return Fail(std::move(end).error());
    return 0.0;  // the conversion reports what is wrong with the file
  }
  return media::EndsEarly(*end, promised) ? *end : 0.0;
}

std::string Plural(int n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "2 more audio tracks and 1 subtitle track are in the kept original", or "" when a
// conversion keeps every stream.
std::string KeptApart(const media::Probe& probe) {
  std::vector<std::string> parts;
  if (probe.more_audio > 0) parts.push_back(Plural(probe.more_audio, "more audio track", "more audio tracks"));
  if (probe.subtitles > 0) parts.push_back(Plural(probe.subtitles, "subtitle track", "subtitle tracks"));
  if (probe.attachments > 0) parts.push_back(Plural(probe.attachments, "attachment", "attachments"));
  if (parts.empty()) return {};
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  const bool one = parts.size() == 1 && probe.more_audio + probe.subtitles + probe.attachments == 1;
  return text + (one ? " is" : " are") + " in the kept original";
}

// Queues the derived media whose counters say they were never made (a run killed after its
// video.mp4 was in place but before it queued them).
void EnqueueMissingDerivatives(Ctx& ctx, const store::Video& v) {
  const std::stop_token never;
  if (v.v_thumb == 0) (void)ctx.engine().Enqueue(never, v.id, "thumbs", nullptr, Reason::kFollowUp);
  if (v.v_preview == 0) (void)ctx.engine().Enqueue(never, v.id, "preview", nullptr, Reason::kFollowUp);
  if (v.v_sprite == 0) (void)ctx.engine().Enqueue(never, v.id, "sprite", nullptr, Reason::kFollowUp);
}

}  // namespace

RemoveOnExit::~RemoveOnExit() { (void)RemoveAll(path_); }

media::Encode EncodeFor(Ctx& ctx, const nlohmann::json& params) {
  media::Encode enc;
  store::Settings s;
  bool loaded = false;
  if (auto got = ctx.St().GetSettings(ctx.stop())) {
    s = *got;
    loaded = true;
  }
  if (loaded) {
    enc.encoder = s.encoder;
    enc.preset = s.x264_preset;
    enc.threads = s.encoder_threads;
    enc.audio_bitrate = s.audio_bitrate;
  }
  if (auto it = params.find("encoder"); it != params.end() && it->is_string() &&
                                        (*it == "x264" || *it == "videotoolbox")) {
    enc.encoder = *it;
  }
  const media::Tools& tools = ctx.Tools();
  if (enc.encoder == "x264" && !tools.HasEncoder("libx264")) enc.encoder = "videotoolbox";
  // The hardware encoder exists only on macOS: elsewhere the default setting would fail every
  // conversion, so libx264 stands in when ffmpeg has it.
  if (enc.encoder == "videotoolbox" && !tools.HasEncoder("h264_videotoolbox") &&
      tools.HasEncoder("libx264")) {
    enc.encoder = "x264";
  }
  if (loaded) enc.quality = enc.encoder == "x264" ? s.x264_crf : s.vt_quality;
  if (auto q = QualityParam(params)) enc.quality = *q;
  return enc;
}

std::vector<store::Change> MetaSet(const media::Probe& probe, const std::string& path) {
  std::vector<store::Change> c;
  c.emplace_back("size", library::FileSize(path));
  c.emplace_back("duration", std::round(probe.duration * 1000) / 1000);
  c.emplace_back("container", "mp4");
  c.emplace_back("bitrate", probe.bitrate);
  c.emplace_back("compatible", int64_t(probe.video && probe.VideoCompatible() && probe.AudioCompatible()));
  if (probe.video) {
    c.emplace_back("width", probe.video->width);
    c.emplace_back("height", probe.video->height);
    c.emplace_back("fps", probe.video->fps);
    c.emplace_back("video_codec", probe.video->codec);
  }
  if (probe.audio) {
    c.emplace_back("audio_codec", probe.audio->codec);
  } else {
    c.emplace_back("audio_codec", nullptr);
  }
  return c;
}

void EnqueueDerivatives(Ctx& ctx, std::string_view video_id, Intro intro) {
  // Not cancelled: the video file is made; its derived media must be queued.
  const std::stop_token never;
  Engine& m = ctx.engine();
  (void)m.Enqueue(never, video_id, "thumbs", nullptr, Reason::kFollowUp);
  (void)m.Enqueue(never, video_id, "preview", nullptr, Reason::kFollowUp);
  (void)m.Enqueue(never, video_id, "sprite", nullptr, Reason::kFollowUp);
  if (intro == Intro::kYes) {
    auto s = m.St().GetSettings(never);
    if (s && s->auto_intro_detect) (void)m.Enqueue(never, video_id, "intro", nullptr, Reason::kFollowUp);
  }
  if (auto chapters = m.St().Chapters(never, video_id); chapters && !chapters->empty()) {
    (void)m.Enqueue(never, video_id, "chapter_thumbs", nullptr, Reason::kFollowUp);
  }
}

std::string KeptOriginal(const store::Video& v, const std::string& dir) {
  namespace names = library::names;
  if (!v.original_ext.empty() && Exists(JoinPath(dir, names::Original(v.original_ext)))) {
    return v.original_ext;
  }
  auto entries = ListDir(dir);
  if (!entries) return {};
  for (const DirEntry& e : *entries) {
    if (e.type != EntryType::kFile) continue;
    std::string_view ext = names::ExtAfter(e.name, names::kOriginalPrefix);
    if (!ext.empty()) return std::string(ext);
  }
  return {};
}

// The kept original as the folder holds it, recorded in the row when the row does not know it
// (a run killed between its renames and its row write). "" when there is none.
Result<std::string> AdoptKeptOriginal(Ctx& ctx, const store::Video& v, const std::string& dir) {
  std::string ext = KeptOriginal(v, dir);
  if (ext != v.original_ext) {
    const std::string path = JoinPath(dir, library::names::Original(ext));
    std::vector<store::Change> changes = {{"original_ext", ext}};
    if (ext.empty()) {
      changes.emplace_back("original_size", nullptr);
    } else {
      changes.emplace_back("original_size", library::FileSize(path));
    }
    ZV_TRY(ctx.St().UpdateVideo(std::stop_token{}, v.id, changes));
  }
  return ext;
}

Result<void> HandleIngest(Ctx& ctx) {
  namespace names = library::names;
  Engine& m = ctx.engine();
  const std::stop_token& stop = ctx.stop();
  const std::string id = ctx.VideoID();
  const store::Video v = ZV_TRY(ctx.St().GetVideo(stop, id));
  const std::string dir = ctx.Lib().Dir(id);
  const std::string video_mp4 = JoinPath(dir, names::kVideo);
  const std::string kept = ZV_TRY(AdoptKeptOriginal(ctx, v, dir));

  // The input, in this order: the source waiting for its first ingest; the video.mp4 of a ready
  // video; the kept original of a run killed after keeping it but before its video.mp4 was in
  // place (it is read, never moved: it stays the kept original).
  std::string input;
  bool from_source = false, from_original = false;
  if (!v.source_ext.empty() && Exists(JoinPath(dir, names::Source(v.source_ext)))) {
    input = JoinPath(dir, names::Source(v.source_ext));
    from_source = true;
  } else if (Exists(video_mp4)) {
    input = video_mp4;
  } else if (!kept.empty()) {
    input = JoinPath(dir, names::Original(kept));
    from_original = true;
  } else {
    return Fail(Error::Internal("source file is missing"));
  }
  if ((from_source || from_original) && !Exists(video_mp4)) {
    ZV_TRY(m.SetStatus(stop, id, "processing"));
  }

  ctx.Progress("probing", 0.01);
  const media::Probe probe = ZV_TRY(media::ProbeFile(ctx.Tools(), stop, input));
  // No retry can add a picture: these are the user's errors, not failures.
  if (!probe.video && probe.audio) return Fail(Error::Invalid("this file has no picture: zv keeps videos"));
  if (!probe.video) return Fail(Error::Invalid("no video stream found"));
  if (probe.duration <= 0) return Fail(Error::Internal("could not determine duration"));
  media::Decision d = media::Decide(probe, input);
  const bool rebuilt = from_source || from_original;
  if (!rebuilt && d.action == media::Action::kNone) ctx.Message("metadata refreshed");

  // A file cut short (a copy or download that stopped) can keep an index that promises the
  // whole length: browsers stop where the data does. The readable part is what is kept.
  double keep_until = 0;
  std::vector<std::string> notes;
  if (rebuilt) {
    keep_until = ZV_TRY(ReadableLength(ctx, input, probe));
    if (keep_until > 0) {
      const double promised = probe.video->duration > 0 ? probe.video->duration : probe.duration;
      notes.push_back(fmt::format("the file ends early: {:.1f} s of {:.1f} s were kept",
                                  keep_until, promised));
      if (d.action == media::Action::kNone) d = {media::Action::kRemux, "data ends before its index"};
    }
  }
  // What a conversion leaves out stays in the kept original, whatever the setting says: with
  // a moved import it is the user's only copy.
  const std::string apart = d.action == media::Action::kNone ? "" : KeptApart(probe);
  if (!apart.empty() && kept.empty()) notes.push_back(apart);
  // Before the conversion, which leaves the streams out and may remove the source.
  if (rebuilt) {
    for (std::string& note : ZV_TRY(ReplaceEmbeddedTracks(ctx, v, input, probe))) {
      notes.push_back(std::move(note));
    }
  }

  const store::Settings settings = SettingsOr(ctx);
  const media::Encode enc = EncodeFor(ctx, ctx.job().params);
  const std::string work = ctx.WorkFile(names::kVideo);
  RemoveOnExit remove_work(work);
  if (d.action != media::Action::kNone) {
    ctx.Progress(Label(d.action, enc) + ": " + d.reason, 0.03);
    ZV_TRY(media::Normalize(ctx.Tools(), stop, input, work, d.action, probe, ctx.Stage(0.03, 0.97),
                            enc, keep_until));
  }

  const bool converted =
      d.action == media::Action::kTranscode || d.action == media::Action::kAudio;
  const bool keep =
      ((converted && settings.keep_original_on_transcode) || !apart.empty()) && kept.empty();
  std::vector<store::Change> changes;
  if (d.action == media::Action::kNone) {
    if (from_source) ZV_TRY(Rename(input, video_mp4));
    if (from_original) ZV_TRY(library::Copy(input, video_mp4));
  } else if (keep) {
    const std::string ext = from_source ? library::Ext(input) : "mp4";
    ZV_TRY(ReplaceKeeping(ctx, work, video_mp4, input, JoinPath(dir, names::Original(ext)), ext));
  } else {
    ZV_TRY(Rename(work, video_mp4));
    // Only once the new file is in place: a failed rename must not cost the user's source.
    if (from_source) (void)RemoveFile(input);
  }

  // The files are in place: the row follows even if the job is stopped now, so that the
  // catalogue never describes a file that is no longer there. A renamed source holds the
  // very bytes probed above.
  ZV_TRY(ctx.PutFilesInPlace());
  const std::stop_token never;
  const media::Probe final_probe = d.action == media::Action::kNone
                                       ? probe
                                       : ZV_TRY(media::ProbeFile(ctx.Tools(), never, video_mp4));
  for (store::Change& c : MetaSet(final_probe, video_mp4)) changes.push_back(std::move(c));
  changes.emplace_back("status", "ready");
  changes.emplace_back("error", nullptr);
  changes.emplace_back("source_ext", "");
  changes.emplace_back("v_file", store::Expr{"v_file + 1"});
  ZV_TRY(ctx.St().UpdateVideo(never, id, changes));
  // A revert ends here: the tracks show the whole timeline again.
  if (rebuilt) ZV_TRY(RebuildSubtitleTracks(ctx.St(), ctx.Lib(), never, id));
  m.PublishVideo(never, id);
  std::string closing = std::string(media::ActionName(d.action)) + ": " + d.reason;
  for (const std::string& note : notes) closing += "; " + note;
  if (!notes.empty()) log::Info("ingest note", {{"video", id}, {"note", closing}});
  ctx.Progress(closing, 1);

  // A video still waiting for its first ingest gets its intro detected as well.
  const Intro intro = v.source_ext.empty() ? Intro::kNo : Intro::kYes;
  if (rebuilt || d.action != media::Action::kNone) {
    EnqueueDerivatives(ctx, id, intro);
  } else {
    EnqueueMissingDerivatives(ctx, v);
  }
  return {};
}

Result<void> HandleTranscode(Ctx& ctx) {
  namespace names = library::names;
  Engine& m = ctx.engine();
  const std::stop_token& stop = ctx.stop();
  const std::string id = ctx.VideoID();
  const store::Video v = ZV_TRY(ctx.St().GetVideo(stop, id));
  const std::string dir = ctx.Lib().Dir(id);
  const std::string video_mp4 = JoinPath(dir, names::kVideo);
  const std::string kept = ZV_TRY(AdoptKeptOriginal(ctx, v, dir));
  // A run killed after keeping the original but before its video.mp4 was in place: the kept
  // original is read (and stays where it is).
  const std::string input =
      Exists(video_mp4) || kept.empty() ? video_mp4 : JoinPath(dir, names::Original(kept));
  const media::Probe probe = ZV_TRY(media::ProbeFile(ctx.Tools(), stop, input));

  const media::Encode enc = EncodeFor(ctx, ctx.job().params);
  const std::string work = ctx.WorkFile(names::kVideo);
  RemoveOnExit remove_work(work);
  ctx.Progress("transcoding (" + enc.encoder + ")", 0);
  ZV_TRY(media::Normalize(ctx.Tools(), stop, input, work, media::Action::kTranscode, probe,
                          ctx.Stage(0, 0.97), enc));

  if (SettingsOr(ctx).keep_original_on_transcode && kept.empty()) {
    ZV_TRY(ReplaceKeeping(ctx, work, video_mp4, video_mp4,
                          JoinPath(dir, names::Original("mp4")), "mp4"));
  } else {
    ZV_TRY(Rename(work, video_mp4));
  }
  ZV_TRY(ctx.PutFilesInPlace());

  const std::stop_token never;
  const media::Probe final_probe = ZV_TRY(media::ProbeFile(ctx.Tools(), never, video_mp4));
  std::vector<store::Change> changes = MetaSet(final_probe, video_mp4);
  changes.emplace_back("v_file", store::Expr{"v_file + 1"});
  ZV_TRY(ctx.St().UpdateVideo(never, id, changes));
  m.PublishVideo(never, id);
  ctx.Progress("re-encoded with " + enc.encoder + " (q " + std::to_string(enc.quality) + ")", 1);
  return {};
}

}  // namespace zv::jobs
