// Job engine overhead: each job (ingests, transcodes, derived media, edits and a clip), run
// through a started Manager exactly as the server runs it, against the bare ffprobe/ffmpeg
// command lines it is built on, run straight from this process with their output thrown away.
// The anchor command lines come from our own argument builders (NormalizeArgs, FrameArgs,
// ThumbsArgs, SpriteTileArgs, PreviewArgs, CutArgs, EncodeFor), so both sides
// do the same media work. Anchor and project alternate (A B A B) and the medians are compared.
//
// Usage: jobs_bench <work folder> [pairs] [groups]
// The fixtures (a 10-minute 1080p30 H.264/AAC file as .mkv, the same with two SubRip streams,
// and as a front-indexed .mp4, and a one-minute 720p30 file for the transcodes) are made on the
// first run and kept in
// <work folder>/fixtures. Every case runs `pairs` pairs (at least 3, default 5), except the
// transcodes and the sprite sheet, the slowest, which run 3.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/subprocess.h"
#include "ids/ids.h"
#include "jobs/edit.h"
#include "jobs/handlers.h"
#include "jobs_bench_env.h"
#include "media/encode.h"
#include "media/preview.h"
#include "media/probe.h"
#include "media/sprite.h"
#include "media/stills.h"
#include "media/text_tracks.h"

namespace zv::jobs::bench {
namespace {

// The transcodes and the sprite sheet (dozens of ffmpeg runs per side) run at most this many
// pairs.
constexpr int kSlowPairs = 3;

// ---- Fixtures --------------------------------------------------------------------------------

struct Fixtures {
  std::string mkv10;  // 10 min 1080p30 H.264 + AAC in Matroska: the ingest remuxes it
  std::string mp410;  // the same in an MP4 with its index first: the ingest only renames it
  std::string mp720;  // 1 min 720p30 H.264 + AAC MP4: the transcode source
  std::string subs10;  // mkv10 with two SubRip streams of a cue every 3 s
};

void Make(const std::string& out, media::Args argv) {
  if (Exists(out)) return;
  fmt::print(stderr, "making {}\n", out);
  const std::string part = out + ".part";
  argv.insert(argv.end(), {"-f", out.ends_with(".mkv") ? "matroska" : "mp4", part});
  ProcessResult r = RunProcess(argv, {});
  if (!r.status) Die("make " + out + ": " + r.err);
  Must(Rename(part, out), "rename fixture");
}

// A test picture with a tone, H.264 at a modest average bit rate (a key frame every 2 s) and AAC.
media::Args Encode(const std::string& size, int seconds, const std::string& bitrate) {
  const std::string d = std::to_string(seconds);
  return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
          "testsrc2=size=" + size + ":rate=30:duration=" + d, "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset",
          "ultrafast", "-b:v", bitrate, "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
          "128k", "-movflags", "+faststart"};
}

// A SubRip file of a cue every 3 s for ten minutes.
void WriteSrt(const std::string& path, const std::string& word) {
  if (Exists(path)) return;
  std::string srt;
  auto at = [](int ms) {
    return fmt::format("00:{:02}:{:02},{:03}", ms / 60'000, ms / 1000 % 60, ms % 1000);
  };
  for (int i = 0; i < 200; ++i) {
    srt += fmt::format("{}\n{} --> {}\n{} {} of the ten minutes\n\n", i + 1, at(i * 3000),
                       at(i * 3000 + 2500), word, i);
  }
  Must(WriteFileAtomic(path, srt), "write " + path);
}

Fixtures MakeFixtures(const std::string& dir) {
  Must(MakeDirs(dir), "fixture folder");
  Fixtures f{JoinPath(dir, "10min.mkv"), JoinPath(dir, "10min.mp4"), JoinPath(dir, "720p60s.mp4"),
             JoinPath(dir, "10min-subs.mkv")};
  // Ten minutes are one 10-second segment repeated by stream copy: made in seconds.
  const std::string seg = JoinPath(dir, "seg1080.mp4");
  Make(seg, Encode("1920x1080", 10, "2M"));
  Make(f.mkv10, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-stream_loop", "59", "-i",
                 seg, "-c", "copy"});
  Make(f.mp410, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", f.mkv10, "-c",
                 "copy", "-movflags", "+faststart"});
  const std::string en = JoinPath(dir, "10min.en.srt"), fr = JoinPath(dir, "10min.fr.srt");
  WriteSrt(en, "line");
  WriteSrt(fr, "ligne");
  Make(f.subs10, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", f.mkv10, "-i", en,
                  "-i", fr, "-map", "0", "-map", "1", "-map", "2", "-c", "copy",
                  "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=fre"});
  // A minute, the length of a short clip: the job's two ffprobe runs (about 0.1 s each, nearly
  // all of it loading ffmpeg's libraries) are part of the job but would dominate a few seconds.
  const std::string seg720 = JoinPath(dir, "seg720.mp4");
  Make(seg720, Encode("1280x720", 10, "2M"));
  Make(f.mp720, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-stream_loop", "5", "-i",
                 seg720, "-c", "copy", "-movflags", "+faststart"});
  return f;
}

// Puts a new name on the fixture's content (a hard link: no copy, same cached pages), so that a
// job that moves or deletes its input leaves the fixture in place.
void LinkAs(const std::string& fixture, const std::string& path) {
  (void)RemoveFile(path);
  if (::link(fixture.c_str(), path.c_str()) != 0) Die("link " + path);
}

// The ffprobe command line of our probe.
media::Args ProbeLine(const std::string& path) {
  media::Args argv = {"ffprobe"};
  for (const std::string& a : media::ProbeArgs(path)) argv.push_back(a);
  return argv;
}

// ---- Rows ------------------------------------------------------------------------------------

struct Row {
  std::string name;
  int pairs;
  double anchor;
  double project;
  double factor;  // goal: project <= factor * anchor + slack; factor 0: reported only
  double slack = 0;
};

std::vector<Row> rows;

struct Medians {
  double anchor_wall, project_wall, anchor_cpu, project_cpu;
};

// Whether one anchor run comes first, to bring the input into the page cache for both sides.
enum class Warm { kYes, kNo };

// Runs anchor and project alternately; `prepare` runs before each side, outside the clock.
Medians Pairs(const std::string& what, int pairs, Warm warm, const std::function<void()>& prepare,
              const std::function<void()>& anchor, const std::function<void()>& project) {
  std::vector<double> aw, pw, ac, pc;
  if (warm == Warm::kYes) {
    prepare();
    anchor();
  }
  // Each side starts with nothing dirty waiting to be written back: what one side wrote is not
  // flushed on the other's clock.
  auto settle = [&] {
    prepare();
    ::sync();
  };
  for (int i = 0; i < pairs; ++i) {
    settle();
    Sample a = Measure(anchor);
    settle();
    Sample p = Measure(project);
    aw.push_back(a.wall);
    ac.push_back(a.cpu);
    pw.push_back(p.wall);
    pc.push_back(p.cpu);
    fmt::print(stderr,
               "  {} pair {}: anchor {:.3f}s ({:.2f}s cpu), project {:.3f}s ({:.2f}s cpu, "
               "{:.2f}s of it in this process)\n",
               what, i + 1, a.wall, a.cpu, p.wall, p.cpu, p.self);
  }
  return {Median(aw), Median(pw), Median(ac), Median(pc)};
}

// ---- Cases -----------------------------------------------------------------------------------

// An ingest from AddFile (moving the file in, as an upload does) until the "video" event that
// says "ready": fingerprint, folder, catalogue row, ingest job queued and claimed, probe,
// decision, the ffmpeg run, renames, second probe, catalogue update and events. The light pool
// is closed while it runs, so the thumbs, preview and sprite jobs the ingest queues wait and are
// then cancelled: they are not part of the ingest and would otherwise take the processor from
// the next measurement. Returns the id of the first video, which stays in the library.
// `anchor_out` is the anchor's output file: removed before each run, so that the anchor writes
// a new file as the job does (overwriting the last one is cheaper).
std::string IngestCase(Engine& e, const std::string& name, const std::string& fixture,
                       const std::string& anchor_label, const std::function<void()>& anchor,
                       const std::string& anchor_out, int pairs, double factor, double slack) {
  const std::string staged = JoinPath(e.Lib().Incoming(), "staged-" + name);
  std::string keep;
  std::string last;
  auto project = [&] {
    e.Drain();
    store::VideoLite v =
        Must(e.M().AddFile({}, staged, name, Transfer::kMove, Duplicates::kAllow), "AddFile").video;
    last = v.id;
    e.WaitReady(v.id);
  };
  auto prepare = [&] {
    if (!last.empty()) {
      // The job ends just after the event that stopped the clock; its derived jobs are dropped.
      e.WaitIngestEnd(last);
      Must(e.St().CancelQueuedForVideo({}, last), "cancel derived jobs");
      if (keep.empty()) {
        keep = last;
      } else {
        Must(e.Lib().RemoveVideo(last), "remove video");
      }
      last.clear();
    }
    LinkAs(fixture, staged);
    if (!anchor_out.empty()) (void)RemoveFile(anchor_out);
  };
  e.LightPool(false);
  Medians m = Pairs("ingest " + name, pairs, Warm::kYes, prepare, anchor, project);
  prepare();
  e.LightPool(true);
  rows.push_back({"ingest " + name + " to ready vs " + anchor_label, pairs, m.anchor_wall,
                  m.project_wall, factor, slack});
  return keep;
}

void RemuxIngest(Engine& e, const Fixtures& f, int pairs, std::string* ready_video) {
  const std::string out = JoinPath(e.Lib().Tmp(), "anchor-remux.mp4");
  const media::Probe probe = Must(media::ProbeFile(e.Tools(), {}, f.mkv10), "probe");
  const media::Decision d = media::Decide(probe, f.mkv10);
  if (d.action != media::Action::kRemux) Die("the .mkv fixture is not a remux: " + d.reason);
  // The ingest's own encoding choice does not matter for a remux (stream copy).
  const media::Args probe_line = ProbeLine(f.mkv10);
  const media::Args remux_line =
      FFmpegLine(media::NormalizeArgs(f.mkv10, out, media::Action::kRemux, probe, {}));
  auto anchor = [&] {
    RunBare(probe_line);
    RunBare(remux_line);
  };
  *ready_video = IngestCase(e, "Holiday.mkv", f.mkv10, "ffprobe+remux", anchor, out, pairs, 1.05,
                             0.050);
  // The ingest probes its output again for the catalogue's metadata; this anchor does too, to
  // show what remains of the engine's own cost once that second ffprobe is counted.
  const media::Args probe_out = ProbeLine(out);
  auto anchor_with_probe = [&] {
    anchor();
    RunBare(probe_out);
  };
  IngestCase(e, "Holiday.mkv", f.mkv10, "ffprobe+remux+ffprobe(out)", anchor_with_probe, out,
             pairs, 0, 0);
  (void)RemoveFile(out);
}

// The ingest of the 10-minute file with two text tracks (remux, the tracks taken out) against the
// same ingest of the file without them: what taking the tracks out adds. Then the extraction
// alone, our command against the bare ffmpeg line that takes out the same streams.
void TextTrackIngest(Engine& e, const Fixtures& f, int pairs) {
  const std::string plain = JoinPath(e.Lib().Incoming(), "staged-plain.mkv");
  const std::string subs = JoinPath(e.Lib().Incoming(), "staged-subs.mkv");
  std::vector<std::string> made;
  auto ingest = [&](const std::string& staged, const std::string& name) {
    e.Drain();
    store::VideoLite v =
        Must(e.M().AddFile({}, staged, name, Transfer::kMove, Duplicates::kAllow), "AddFile").video;
    made.push_back(v.id);
    e.WaitReady(v.id);
  };
  auto prepare = [&] {
    for (const std::string& id : made) {
      e.WaitIngestEnd(id);
      Must(e.St().CancelQueuedForVideo({}, id), "cancel derived jobs");
      Must(e.Lib().RemoveVideo(id), "remove video");
    }
    made.clear();
    LinkAs(f.mkv10, plain);
    LinkAs(f.subs10, subs);
  };
  e.LightPool(false);
  const Medians m = Pairs(
      "ingest with text tracks", pairs, Warm::kYes, prepare,
      [&] { ingest(plain, "Holiday.mkv"); }, [&] { ingest(subs, "Holiday subtitled.mkv"); });
  prepare();
  e.LightPool(true);
  rows.push_back({"ingest 10min mkv + 2 text tracks vs the same without tracks", pairs,
                  m.anchor_wall, m.project_wall, 1.05, 0});

  const media::Probe probe = Must(media::ProbeFile(e.Tools(), {}, f.subs10), "probe");
  std::vector<media::SubtitleStream> text;
  for (const media::SubtitleStream& s : probe.subtitle_streams) {
    if (s.Text()) text.push_back(s);
  }
  if (text.size() != 2) Die("the subtitled fixture has no two text streams");
  const std::vector<std::string> outputs = {JoinPath(e.Lib().Tmp(), "x0.vtt"),
                                            JoinPath(e.Lib().Tmp(), "x1.vtt")};
  const media::Args bare = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                            "-i", f.subs10, "-map", "0:s:0", "-f", "webvtt", outputs[0],
                            "-map", "0:s:1", "-f", "webvtt", outputs[1]};
  const Medians x = Pairs(
      "extract text streams", pairs, Warm::kYes, [] {}, [&] { RunBare(bare); },
      [&] { Must(media::ExtractTextStreams(e.Tools(), {}, f.subs10, text, outputs), "extract"); });
  rows.push_back({"extract 2 text streams of 10min mkv vs bare ffmpeg", pairs, x.anchor_wall,
                  x.project_wall, 0, 0});
  for (const std::string& o : outputs) (void)RemoveFile(o);
}

void RenameIngest(Engine& e, const Fixtures& f, int pairs) {
  const std::string staged = JoinPath(e.Lib().Tmp(), "fingerprinted.mp4");
  LinkAs(f.mp410, staged);
  const media::Probe probe = Must(media::ProbeFile(e.Tools(), {}, f.mp410), "probe");
  if (media::Decide(probe, f.mp410).action != media::Action::kNone) Die("the .mp4 is not kept");
  auto anchor = [&] { Must(library::Fingerprint(staged), "fingerprint"); };
  IngestCase(e, "Clip.mp4", f.mp410, "Fingerprint", anchor, "", pairs, 0, 0);
  (void)RemoveFile(staged);
}

// A transcode job of a ready 720p video against the bare ffmpeg command with the arguments our
// code builds for it (EncodeFor over the same settings and params, then NormalizeArgs).
void Transcode(Engine& e, const Fixtures& f, const std::string& preset, int pairs) {
  e.Patch({{"x264_preset", preset}, {"keep_original_on_transcode", false}});
  // The video: the 720p fixture taken in through an ingest (kept as it is: renamed).
  e.LightPool(false);
  const std::string staged = JoinPath(e.Lib().Incoming(), "t720.mp4");
  LinkAs(f.mp720, staged);
  e.Drain();
  const std::string id =
      Must(e.M().AddFile({}, staged, "t720.mp4", Transfer::kMove, Duplicates::kAllow), "AddFile")
          .video.id;
  e.WaitIngestEnd(id);
  Must(e.St().CancelQueuedForVideo({}, id), "cancel derived jobs");
  e.LightPool(true);

  const nlohmann::json params = {{"encoder", "x264"}};
  store::Job job;
  job.video_id = id;
  job.kind = "transcode";
  job.params = params;
  Ctx ctx(e.M(), job, {});
  const media::Encode enc = EncodeFor(ctx, params);
  if (enc.encoder != "x264" || enc.preset != preset) Die("encoder choice is not libx264 " + preset);
  const media::Probe probe = Must(media::ProbeFile(e.Tools(), {}, f.mp720), "probe");
  const std::string video_mp4 = e.Lib().VideoFile(id);
  const std::string out = JoinPath(e.Lib().Dir(id), "anchor-transcode.mp4");
  const media::Args line =
      FFmpegLine(media::NormalizeArgs(f.mp720, out, media::Action::kTranscode, probe, enc));

  // Each run starts from the original file again: the job replaced video.mp4 with its output.
  // The source is small and was just read by the ingest, so no warm-up run is needed.
  auto prepare = [&] {
    LinkAs(f.mp720, video_mp4);
    (void)RemoveFile(out);
  };
  auto anchor = [&] { RunBare(line); };
  auto project = [&] {
    e.Drain();
    store::Job j = Must(e.M().Enqueue({}, id, "transcode", params, 20), "enqueue");
    e.WaitJob(j.id);
  };
  Medians m = Pairs("transcode " + preset, pairs, Warm::kNo, prepare, anchor, project);
  const std::string name = "transcode libx264 " + preset + " 720p 1min";
  rows.push_back({name + " wall", pairs, m.anchor_wall, m.project_wall, 1.02});
  rows.push_back({name + " cpu", pairs, m.anchor_cpu, m.project_cpu, 1.02});
  // The job probes its input before and its output after the encode: a fixed cost, shown here
  // by an anchor that runs those two ffprobes as well.
  const media::Args probe_in = ProbeLine(f.mp720), probe_out = ProbeLine(out);
  auto anchor_with_probes = [&] {
    RunBare(probe_in);
    RunBare(line);
    RunBare(probe_out);
  };
  m = Pairs("transcode " + preset + " (probes in anchor)", pairs, Warm::kNo, prepare,
            anchor_with_probes, project);
  rows.push_back({name + " wall vs +2 ffprobe", pairs, m.anchor_wall, m.project_wall, 0});
  rows.push_back({name + " cpu vs +2 ffprobe", pairs, m.anchor_cpu, m.project_cpu, 0});
  (void)RemoveFile(out);
}

// Edits and a fast clip, from Enqueue to the job's "done" event, against the bare cut each one
// runs (CutArgs over the same normalised times and the job's encoding choice). Every pair edits
// a fresh copy of the 10-minute video, taken in by AddFile outside the clock (the ingest only
// renames the front-indexed .mp4), so that each run is a first edit: the job also gives the
// unedited file its second name and probes, as a user's first trim does.
void EditCase(Engine& e, const Fixtures& f, const std::string& name, nlohmann::json params,
              int pairs, double factor, double slack) {
  e.LightPool(false);
  const media::Probe probe = Must(media::ProbeFile(e.Tools(), {}, f.mp410), "probe");
  const std::string staged = JoinPath(e.Lib().Incoming(), "edit-source.mp4");
  const std::string out = JoinPath(e.Lib().Tmp(), "anchor-edit.mp4");
  std::string id, last;
  auto fresh = [&] {
    if (!last.empty()) {
      // The edit's thumbs, preview and sprite wait in the closed light pool: dropped.
      Must(e.St().CancelQueuedForVideo({}, last), "cancel derived jobs");
      Must(e.Lib().RemoveVideo(last), "remove video");
      last.clear();
    }
    if (!id.empty()) return;
    LinkAs(f.mp410, staged);
    e.Drain();
    id = Must(e.M().AddFile({}, staged, "Edit me.mp4", Transfer::kMove, Duplicates::kAllow),
              "AddFile")
             .video.id;
    e.WaitIngestEnd(id);
    Must(e.St().CancelQueuedForVideo({}, id), "cancel derived jobs");
  };
  fresh();
  // The anchor cuts what the job will cut: the params as the endpoint normalises them.
  EditParams p = Must(ParseEditParams(params), "edit params");
  Must(ValidateEdit(Must(e.St().GetVideo({}, id), "video"), p), "validate edit");
  store::Job job;
  job.video_id = id;
  job.kind = "edit";
  job.params = ToJson(p);
  Ctx ctx(e.M(), job, {});
  const media::Encode enc = EncodeFor(ctx, job.params);
  const bool reencode = p.crop || p.precise;
  const media::Args line = FFmpegLine(Must(
      media::CutArgs(f.mp410, out, probe, p.trim_start, p.trim_end, p.crop,
                     reencode ? media::Precision::kExact : media::Precision::kKeyFrames, enc),
      "cut args"));

  auto prepare = [&] {
    fresh();
    (void)RemoveFile(out);
  };
  auto anchor = [&] { RunBare(line); };
  auto project = [&] {
    e.Drain();
    store::Job j = Must(e.M().Enqueue({}, id, "edit", job.params, 20), "enqueue");
    e.WaitJob(j.id);
    last = std::exchange(id, "");
  };
  Medians m = Pairs(name, pairs, Warm::kYes, prepare, anchor, project);
  prepare();
  (void)RemoveFile(out);
  e.LightPool(true);
  rows.push_back({name + " vs bare ffmpeg", pairs, m.anchor_wall, m.project_wall, factor, slack});
}

// A fast clip (key frames, stream copy) of a minute of a ready video: the clip's row and folder
// are made outside the clock, as CreateClip makes them before queueing the job.
void FastClip(Engine& e, const std::string& parent, int pairs) {
  e.LightPool(false);
  const std::string input = e.Lib().VideoFile(parent);
  const media::Probe probe = Must(media::ProbeFile(e.Tools(), {}, input), "probe");
  const double start = 120, end = 180;
  const std::string out = JoinPath(e.Lib().Tmp(), "anchor-clip.mp4");
  const nlohmann::json params = {{"fast", true}};
  store::Job job;
  job.video_id = parent;
  job.kind = "clip";
  job.params = params;
  Ctx ctx(e.M(), job, {});
  const media::Args line = FFmpegLine(
      Must(media::CutArgs(input, out, probe, start, end, std::nullopt,
                          media::Precision::kKeyFrames, EncodeFor(ctx, params)),
           "cut args"));
  std::string clip, last;
  auto prepare = [&] {
    if (!last.empty()) {
      Must(e.St().CancelQueuedForVideo({}, last), "cancel derived jobs");
      Must(e.Lib().RemoveVideo(last), "remove clip");
      last.clear();
    }
    (void)RemoveFile(out);
    if (!clip.empty()) return;
    store::NewVideo nv;
    nv.id = ids::NewN(ids::kIdLength);
    nv.kind = "clip";
    nv.parent_id = parent;
    nv.source_start = start;
    nv.source_end = end;
    nv.title = "Clip";
    Must(e.Lib().EnsureDir(nv.id), "clip folder");
    Must(e.St().CreateVideo({}, nv), "clip row");
    clip = nv.id;
  };
  auto anchor = [&] { RunBare(line); };
  auto project = [&] {
    e.Drain();
    store::Job j = Must(e.M().Enqueue({}, clip, "clip", params, 15), "enqueue");
    e.WaitJob(j.id);
    last = std::exchange(clip, "");
  };
  Medians m = Pairs("fast clip", pairs, Warm::kYes, prepare, anchor, project);
  prepare();
  e.LightPool(true);
  rows.push_back({"fast clip 1 min of 10min 1080p vs bare ffmpeg", pairs, m.anchor_wall,
                  m.project_wall, 1.05, 0.050});
}

void EditCases(Engine& e, const Fixtures& f, const std::string& ready_video, int pairs) {
  EditCase(e, f, "edit: fast cut 1:00-9:00 of 10min 1080p",
           {{"trim_start", 60}, {"trim_end", 540}}, pairs, 1.05, 0.050);
  // A precise cut with a crop re-encodes: 20 s of the video keep the case within minutes.
  EditCase(e, f, "edit: precise cut 5:00-5:20 + crop 1280x720",
           {{"trim_start", 300},
            {"trim_end", 320},
            {"precise", true},
            {"crop", {{"x", 320}, {"y", 180}, {"w", 1280}, {"h", 720}}}},
           std::min(pairs, kSlowPairs), 1.05, 0.050);
  FastClip(e, ready_video, pairs);
}

// A derived-media job from Enqueue to its "done" event against its bare ffmpeg commands.
void Derived(Engine& e, const std::string& id, const std::string& kind, int64_t priority,
             int pairs, const std::function<void()>& anchor, double factor) {
  auto project = [&] {
    e.Drain();
    store::Job j = Must(e.M().Enqueue({}, id, kind, nullptr, priority), "enqueue");
    e.WaitJob(j.id);
  };
  Medians m = Pairs(kind, pairs, Warm::kYes, [] {}, anchor, project);
  rows.push_back({kind + " job 10min 1080p vs bare ffmpeg", pairs, m.anchor_wall, m.project_wall,
                  factor});
}

void DerivedCases(Engine& e, const std::string& id, int pairs) {
  const store::Video v = Must(e.St().GetVideo({}, id), "video");
  const store::Settings s = e.Settings();
  const std::string input = e.Lib().VideoFile(id);
  const std::string tmp = e.Lib().Tmp();
  const double duration = v.duration.value_or(0);

  // Thumbs: the full-size poster still, the three WebP sizes, the placeholder to stdout.
  const std::string poster = JoinPath(tmp, "anchor-poster.jpg");
  const media::Args frame = FFmpegLine(
      media::FrameArgs(input, media::Input::kVideo, poster, 0, duration * s.thumb_position));
  const media::Args thumbs = FFmpegLine(media::ThumbsArgs(poster, tmp, kThumbWidths, ".anchor"));
  const media::Args placeholder = FFmpegOutLine(media::PlaceholderArgs(poster));
  Derived(e, id, "thumbs", 10, pairs, [&] {
    RunBare(frame);
    RunBare(thumbs);
    RunBare(placeholder);
  }, 1.10);

  // Preview: one ffmpeg run with the preview encoder our toolkit picks.
  const media::PreviewPlan plan =
      media::PreviewArgs(media::PreviewEncoder(e.Tools()), input, JoinPath(tmp, "anchor-prev.mp4"),
                         s.preview_width, s.preview_fps, duration, s.preview_segment);
  const media::Args preview = FFmpegLine(plan.args);
  Derived(e, id, "preview", 5, pairs, [&] { RunBare(preview); }, 1.05);

  // Sprite: the tiles four at a time, then the join, in a fresh frame folder removed afterwards
  // (as the job's scratch folder is).
  const media::SpriteResult sp = Must(
      media::PlanSprite(duration, static_cast<int>(v.width.value_or(0)),
                        static_cast<int>(v.height.value_or(0)), s.sprite_tile_width,
                        s.sprite_max_tiles, s.sprite_min_interval),
      "plan sprite");
  const std::string frames = JoinPath(tmp, "anchor-frames");
  std::vector<media::Args> tiles;
  for (int j = 0; j < sp.count; ++j) {
    tiles.push_back(FFmpegLine(media::SpriteTileArgs(
        input, JoinPath(frames, media::SpriteTileName(j)),
        media::SpriteTileTime(sp, j, duration), sp.tile_w, sp.tile_h)));
  }
  const media::Args join =
      FFmpegLine(media::SpriteJoinArgs(frames, sp.cols, sp.rows, JoinPath(tmp, "anchor-sprite.jpg")));
  fmt::print(stderr, "sprite: {} tiles every {}s\n", sp.count, sp.interval);
  Derived(e, id, "sprite", 4, std::min(pairs, kSlowPairs), [&] {
    Must(MakeDirs(frames, 0755), "frames");
    RunBareParallel(tiles, 4);  // the job's frame workers
    RunBare(join);
    Must(RemoveAll(frames), "remove frames");
  }, 1.05);
}

// The 1-, 5- and 15-minute load averages: the machine is shared, so figures come with them.
std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void PrintTable() {
  fmt::print("{:<60} {:>5} {:>10} {:>10} {:>8} {:>7}  {:<14} {}\n", "case", "pairs", "anchor s",
             "project s", "extra s", "ratio", "goal", "result");
  for (const Row& r : rows) {
    std::string goal = "info", result = "-";
    if (r.factor > 0) {
      goal = r.slack > 0 ? fmt::format("<={:.2f}x+{:.0f}ms", r.factor, r.slack * 1000)
                         : fmt::format("<={:.2f}x", r.factor);
      result = r.project <= r.factor * r.anchor + r.slack ? "met" : "MISSED";
    }
    fmt::print("{:<60} {:>5} {:>10.3f} {:>10.3f} {:>8.3f} {:>7.3f}  {:<14} {}\n", r.name,
               r.pairs, r.anchor, r.project, r.project - r.anchor, r.project / r.anchor, goal,
               result);
  }
}

int Main(int argc, char** argv) {
  if (argc < 2) {
    Die("usage: jobs_bench <work folder> [pairs] [groups: ingest,subs,transcode,derived,edit]");
  }
  const std::string dir = argv[1];
  const int pairs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
  // The remux ingest always runs: it makes the ready video the later groups work on.
  const std::string groups = argc > 3 ? argv[3] : "ingest,transcode,derived,edit";
  auto wanted = [&](std::string_view g) { return groups.find(g) != std::string::npos; };
  const Fixtures f = MakeFixtures(JoinPath(dir, "fixtures"));
  const std::string load_before = Load();
  const std::string root = JoinPath(dir, "data");
  Must(RemoveAll(root), "clear data folder");
  std::string ready_video;
  {
    Engine e(root);
    RemuxIngest(e, f, pairs, &ready_video);
    if (wanted("ingest")) RenameIngest(e, f, pairs);
    if (wanted("ingest") || wanted("subs")) TextTrackIngest(e, f, pairs);
    if (wanted("transcode")) {
      for (const char* preset : {"veryfast", "medium"}) {
        Transcode(e, f, preset, std::min(pairs, kSlowPairs));
      }
    }
    if (wanted("derived")) DerivedCases(e, ready_video, pairs);
    if (wanted("edit")) EditCases(e, f, ready_video, pairs);
  }
  Must(RemoveAll(root), "clear data folder");
  fmt::print("jobs benchmark: load {} at start, {} at end; the transcodes use a 1 min 720p "
             "source; cpu = this process and its children\n",
             load_before, Load());
  PrintTable();
  return 0;
}

}  // namespace
}  // namespace zv::jobs::bench

int main(int argc, char** argv) { return zv::jobs::bench::Main(argc, argv); }
