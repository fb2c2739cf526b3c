// End-to-end runs of the real handlers on tiny generated videos: ingest by renaming, by remux
// and by transcode, the transcode job, the derived media, and imports of folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include <fmt/format.h>

#include "base/dir.h"
#include "base/file.h"
#include "base/subprocess.h"
#include "jobs/handlers.h"
#include "jobs/subtitle_tracks.h"
#include "jobs/test_env.h"

namespace zv::jobs {
namespace {

namespace fs = std::filesystem;
using testing::JobsTest;
using testing::WaitUntil;

// Small videos made once per test program: 160x120, 2 s, with a tone.
class Videos {
 public:
  static const std::string& Get(const std::string& name) {
    static Videos* v = new Videos();  // lives until the process ends
    std::lock_guard lock(v->mu_);
    auto [it, inserted] = v->made_.try_emplace(name);
    if (inserted) it->second = v->Make(name);
    return it->second;
  }

 private:
  Videos() : dir_(testing::FixtureDir("zv-jobs-videos")) {}
  std::string Make(const std::string& name) {
    const std::string out = JoinPath(dir_, name);
    if (name == "tracks.mkv") return MakeTracks(out);
    if (name == "cut.mp4") {
      // Cut at 40% of its bytes: the index up front still promises all 6 s.
      const std::string whole = JoinPath(dir_, "six.mp4");
      ProcessResult r = RunProcess(
          {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "testsrc=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset",
           "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", whole},
          {});
      EXPECT_TRUE(r.status) << r.err;
      std::string bytes = ReadFileToString(whole).value_or("");
      EXPECT_TRUE(WriteFileAtomic(out, bytes.substr(0, bytes.size() * 4 / 10)));
      return out;
    }
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                     "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi",
                                     "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                           "yuv420p", "-c:a", "aac"};
    if (name == "h264.mp4") {
      args.insert(args.end(), x264.begin(), x264.end());
      args.insert(args.end(), {"-movflags", "+faststart"});
    } else if (name == "h264.mkv") {
      args.insert(args.end(), x264.begin(), x264.end());
    } else if (name == "mpeg4.avi") {
      args.insert(args.end(), {"-c:v", "mpeg4", "-c:a", "libmp3lame"});
    } else if (name == "memo.mp4") {  // a voice memo: sound only
      args.insert(args.end(), {"-map", "1:a", "-c:a", "aac"});
    } else if (name == "other.mp4") {  // different content, for duplicate checks
      args[9] = "testsrc2=size=160x120:rate=25:duration=2";
      args.insert(args.end(), x264.begin(), x264.end());
    }
    args.push_back(out);
    ProcessResult r = RunProcess(args, {});
    EXPECT_TRUE(r.status) << r.err;
    return out;
  }

  // An H.264 Matroska file with three audio tracks and a subtitle track.
  std::string MakeTracks(const std::string& out) {
    const std::string srt = JoinPath(dir_, "tracks.srt");
    EXPECT_TRUE(WriteFileAtomic(srt, "1\n00:00:00,000 --> 00:00:01,500\nHello\n"));
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                     "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=160x120:rate=25:duration=2"};
    for (const char* tone : {"440", "660", "880"}) {
      args.insert(args.end(), {"-f", "lavfi", "-i",
                               std::string("sine=frequency=") + tone + ":sample_rate=48000:duration=2"});
    }
    args.insert(args.end(), {"-i", srt, "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a",
                             "-map", "4:s", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-c:s", "srt", "-metadata:s:s:0",
                             "language=fra", "-metadata:s:s:0", "title=Director", out});
    ProcessResult r = RunProcess(args, {});
    EXPECT_TRUE(r.status) << r.err;
    return out;
  }

  std::mutex mu_;
  std::string dir_;
  std::map<std::string, std::string> made_;  // guarded by mu_
};

class IngestTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    NewManager();
  }
  std::string Folder(const std::string& id) { return lib_->Dir(id); }
  bool Has(const std::string& id, const std::string& name) {
    return Exists(JoinPath(Folder(id), name));
  }
  std::vector<std::string> Files(const std::string& id) {
    std::vector<std::string> names;
    auto entries = ListDir(Folder(id));
    EXPECT_TRUE(entries);
    if (entries) {
      for (const DirEntry& e : *entries) names.push_back(e.name);
    }
    return names;
  }
  std::vector<store::Job> JobsOf(const std::string& id) {
    store::JobFilter f;
    f.video_id = id;
    return store_->ListJobs(st_, f).value();
  }
  bool AllDone(const std::string& id) {
    auto jobs = JobsOf(id);
    if (jobs.empty()) return false;
    for (const auto& j : jobs) {
      if (j.status != "done" && j.status != "failed" && j.status != "canceled") return false;
    }
    return true;
  }
  std::string Add(const std::string& fixture, const std::string& name) {
    const std::string copy = JoinPath(dir_.string(), "in-" + name);
    fs::copy_file(Videos::Get(fixture), copy, fs::copy_options::overwrite_existing);
    auto added = manager_->AddFile(st_, copy, name, Transfer::kMove, Duplicates::kSkip);
    EXPECT_TRUE(added) << added.error().message();
    return added ? added->video.id : "";
  }
  // Every job of the video finished; fails the test with the jobs' errors otherwise.
  void ExpectAllDone(const std::string& id) {
    // Generous: a loaded machine can take half a minute for one tiny ingest.
    ASSERT_TRUE(WaitUntil([&] { return AllDone(id); }, std::chrono::seconds(240)));
    for (const auto& j : JobsOf(id)) {
      EXPECT_EQ(j.status, "done") << j.kind << ": " << j.error.value_or("");
    }
  }
};

TEST_F(IngestTest, BrowserSafeMp4IsTakenOverByRenamingAndGetsAllDerivedMedia) {
  StartManager();
  const std::string id = Add("h264.mp4", "My_Holiday.2019.1080p.mp4");
  ASSERT_FALSE(id.empty());
  ExpectAllDone(id);

  store::Video v = Video(id);
  EXPECT_EQ(v.status, "ready");
  EXPECT_EQ(v.title, "My Holiday 2019");
  EXPECT_EQ(v.original_name, "My_Holiday.2019.1080p.mp4");
  EXPECT_EQ(v.source_ext, "");
  EXPECT_EQ(v.original_ext, "");
  EXPECT_EQ(v.v_file, 1);
  EXPECT_EQ(v.container, "mp4");
  EXPECT_EQ(v.video_codec, "h264");
  EXPECT_EQ(v.audio_codec, "aac");
  EXPECT_EQ(v.compatible, true);
  EXPECT_EQ(v.width, 160);
  EXPECT_NEAR(v.duration.value_or(0), 2, 0.1);
  // Derived media with their counters.
  EXPECT_EQ(v.v_thumb, 1);
  EXPECT_EQ(v.v_preview, 1);
  EXPECT_EQ(v.v_sprite, 1);
  ASSERT_TRUE(v.lqip);
  EXPECT_TRUE(v.lqip->starts_with("data:image/webp;base64,"));
  auto sprite = store::ParseSprite(v.sprite);
  ASSERT_TRUE(sprite);
  EXPECT_GT(sprite->count, 0);
  EXPECT_EQ(Files(id), (std::vector<std::string>{"poster.jpg", "preview.mp4", "sprite.jpg",
                                                 "thumb_1280.webp", "thumb_320.webp",
                                                 "thumb_640.webp", "video.mp4"}));
  std::map<std::string, std::string> messages;
  for (const auto& j : JobsOf(id)) messages[j.kind] = j.message;
  EXPECT_EQ(messages["ingest"], "none: already browser-safe");
  EXPECT_EQ(messages["thumbs"], "poster at 0.5s, 3 sizes");
  EXPECT_EQ(messages["preview"], "preview ready");
  EXPECT_TRUE(messages.contains("intro"));
  EXPECT_TRUE(messages["sprite"].ends_with("s")) << messages["sprite"];
  // Nothing of the scratch space is left.
  EXPECT_TRUE(ListDir(lib_->Tmp()).value().empty());
}

TEST_F(IngestTest, MatroskaIsRemuxedWithoutKeepingAnOriginal) {
  StartManager();
  const std::string id = Add("h264.mkv", "clip.mkv");
  ExpectAllDone(id);
  store::Video v = Video(id);
  EXPECT_EQ(v.status, "ready");
  EXPECT_EQ(v.original_ext, "");
  EXPECT_FALSE(Has(id, "source.mkv"));
  EXPECT_FALSE(Has(id, "original.mkv"));
  EXPECT_TRUE(Has(id, "video.mp4"));
  auto jobs = JobsOf(id);
  auto ingest = std::find_if(jobs.begin(), jobs.end(), [](auto& j) { return j.kind == "ingest"; });
  ASSERT_NE(ingest, jobs.end());
  EXPECT_EQ(ingest->message, "remux: container .mkv");
}

TEST_F(IngestTest, TranscodeKeepsTheOriginalOnce) {
  // The default encoder is the macOS one: on this machine libx264 stands in.
  StartManager();
  const std::string id = Add("mpeg4.avi", "old.avi");
  ExpectAllDone(id);
  store::Video v = Video(id);
  EXPECT_EQ(v.status, "ready");
  EXPECT_EQ(v.original_ext, "avi");
  EXPECT_EQ(v.original_size, static_cast<int64_t>(fs::file_size(Folder(id) + "/original.avi")));
  EXPECT_EQ(v.video_codec, "h264");
  EXPECT_EQ(v.audio_codec, "mp3");  // browser-safe audio is copied
  EXPECT_EQ(v.v_file, 1);
  EXPECT_FALSE(Has(id, "source.avi"));

  auto t = manager_->Enqueue(st_, id, "transcode", {{"encoder", "x264"}, {"quality", 30.9}}, 30);
  ASSERT_TRUE(t);
  ASSERT_TRUE(WaitUntil([&] { return Job(t->id).status == "done"; }, std::chrono::seconds(240)))
      << Job(t->id).error.value_or("");
  EXPECT_EQ(Job(t->id).message, "re-encoded with x264 (q 30)");
  v = Video(id);
  EXPECT_EQ(v.v_file, 2);
  EXPECT_EQ(v.original_ext, "avi");
  EXPECT_FALSE(Has(id, "original.mp4"));
}

TEST_F(IngestTest, TranscodeOfAVideoWithoutOriginalSavesOne) {
  StartManager();
  const std::string id = Add("h264.mp4", "a.mp4");
  ExpectAllDone(id);
  auto t = manager_->Enqueue(st_, id, "transcode", nullptr, 30);
  ASSERT_TRUE(t);
  ASSERT_TRUE(WaitUntil([&] { return Job(t->id).status == "done"; }, std::chrono::seconds(240)))
      << Job(t->id).error.value_or("");
  EXPECT_EQ(Job(t->id).message, "re-encoded with x264 (q 20)");
  EXPECT_EQ(Video(id).original_ext, "mp4");
  EXPECT_TRUE(Has(id, "original.mp4"));
  EXPECT_EQ(Video(id).status, "ready");
}

// A file without a picture is the user's mistake, answered at once and never retried; what
// the user reads names the file as they know it, never a path inside the data folder.
TEST_F(IngestTest, FilesThatCannotBecomeVideosFailOnceInTheUsersWords) {
  const std::string broken = JoinPath(dir_.string(), "in-broken.mp4");
  ASSERT_TRUE(WriteFileAtomic(broken, std::string(4096, 'x'), 0644));
  auto added = manager_->AddFile(st_, broken, "Holiday clip.mp4", Transfer::kMove, Duplicates::kSkip);
  ASSERT_TRUE(added) << added.error().message();
  const std::string damaged = added->video.id;
  const std::string memo = Add("memo.mp4", "voice memo.mp4");
  StartManager();
  ASSERT_TRUE(WaitUntil([&] { return AllDone(memo) && AllDone(damaged); }, std::chrono::seconds(240)));

  store::Job j = JobsOf(memo).at(0);
  EXPECT_EQ(j.status, "failed");
  EXPECT_EQ(j.attempts, 1);
  EXPECT_EQ(j.error.value_or(""), "this file has no picture: zv keeps videos");
  EXPECT_EQ(Video(memo).status, "error");

  j = JobsOf(damaged).at(0);
  EXPECT_EQ(j.status, "failed");
  const std::string error = j.error.value_or("");
  EXPECT_NE(error.find("ffprobe: Holiday clip.mp4: "), std::string::npos) << error;
  EXPECT_EQ(error.find(dir_.string()), std::string::npos) << error;
  EXPECT_EQ(Video(damaged).error.value_or("").find(dir_.string()), std::string::npos);
}

// Runs the ingest queued for `id` on this thread and returns the job as it ended.
store::Job RunIngestHere(Manager& m, store::Store& s, const std::string& id,
                         Result<void>* result) {
  store::JobFilter f;
  f.video_id = id;
  const store::Job queued = s.ListJobs({}, f).value().at(0);
  {
    Ctx ctx(m, queued, {});
    *result = HandleIngest(ctx);
    ctx.Flush();
  }
  return s.GetJob({}, queued.id).value();
}

// A remux keeps one audio track and no subtitles: what it leaves out stays in the kept
// original, even with the setting off and the user's file moved in.
TEST_F(IngestTest, WhatARemuxLeavesOutStaysInTheKeptOriginal) {
  Patch({{"keep_original_on_transcode", false}});
  const std::string id = Add("tracks.mkv", "concert.mkv");
  Result<void> result;
  store::Job j = RunIngestHere(*manager_, *store_, id, &result);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(j.message,
            "remux: container .mkv; 2 more audio tracks and 1 subtitle track are in the kept original");
  store::Video v = Video(id);
  EXPECT_EQ(v.status, "ready");
  EXPECT_EQ(v.original_ext, "mkv");
  EXPECT_TRUE(Has(id, "original.mkv"));
  EXPECT_TRUE(Has(id, "video.mp4"));
  EXPECT_FALSE(Has(id, "source.mkv"));
  const media::Probe kept = media::ProbeFile(tools_, {}, Folder(id) + "/original.mkv").value();
  EXPECT_EQ(kept.more_audio, 2);
  EXPECT_EQ(kept.subtitles, 1);

  // A file whose every stream goes over keeps no original.
  const std::string plain = Add("h264.mkv", "plain.mkv");
  store::Job p = RunIngestHere(*manager_, *store_, plain, &result);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(p.message, "remux: container .mkv");
  EXPECT_EQ(Video(plain).original_ext, "");
}

TEST_F(IngestTest, TextSubtitleStreamsBecomeTracks) {
  const std::string id = Add("tracks.mkv", "concert.mkv");
  Result<void> result;
  RunIngestHere(*manager_, *store_, id, &result);
  ASSERT_TRUE(result) << result.error().message();
  auto tracks = store_->SubtitleTracks(st_, id).value();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].source, "embedded");
  EXPECT_EQ(tracks[0].language, "fra");
  EXPECT_EQ(tracks[0].label, "Director");
  EXPECT_EQ(tracks[0].cue_count, 1);
  EXPECT_TRUE(tracks[0].is_default);
  EXPECT_TRUE(tracks[0].original_file.ends_with(".vtt")) << "the extracted stream is its source";
  // On the converted file's timeline, which starts where the source's first packet did.
  auto cues = subtitles::ParseCues(ReadFileToString(JoinPath(Folder(id), tracks[0].file)).value(),
                                   subtitles::Format::kWebVtt)
                  .value();
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "Hello");
  EXPECT_NEAR(cues[0].start_ms, 0, 50);
  EXPECT_NEAR(cues[0].end_ms - cues[0].start_ms, 1500, 1);
}

// An MP4 cut short whose index promises 6 s: the readable part becomes the video, with its real
// length, and the user is told.
TEST_F(IngestTest, AFileThatEndsEarlyKeepsItsReadablePartAndSaysSo) {
  const std::string id = Add("cut.mp4", "download.mp4");
  Result<void> result;
  store::Job j = RunIngestHere(*manager_, *store_, id, &result);
  ASSERT_TRUE(result) << result.error().message();
  store::Video v = Video(id);
  EXPECT_EQ(v.status, "ready");
  EXPECT_NEAR(v.duration.value_or(0), 2.1, 0.15);
  EXPECT_EQ(j.message, fmt::format("remux: data ends before its index; the file ends early: {:.1f} "
                                   "s of 6.0 s were kept",
                                   v.duration.value_or(0)));
  const media::Probe made = media::ProbeFile(tools_, {}, Folder(id) + "/video.mp4").value();
  EXPECT_NEAR(made.duration, 2.1, 0.15);
  EXPECT_FALSE(media::EndsEarly(media::ReadableEnd(tools_, {}, Folder(id) + "/video.mp4", 0).value(),
                                made.video->duration));
}

// When the new video.mp4 cannot be put in place, the source stays where a retry looks for it.
TEST_F(IngestTest, AFailedPlacementKeepsTheSourceForTheRetry) {
  Patch({{"auto_retry", 0}});
  for (const auto& [fixture, name, source] :
       {std::tuple{"mpeg4.avi", "kept.avi", "source.avi"}, {"h264.mkv", "remuxed.mkv", "source.mkv"}}) {
    const std::string id = Add(fixture, name);
    // A folder in the way of video.mp4 makes the final rename fail.
    fs::create_directories(Folder(id) + "/video.mp4/blocker");
    if (!stop_) StartManager();
    manager_->Wake();
    // Generous: a loaded machine can take half a minute for one tiny ingest.
    ASSERT_TRUE(WaitUntil([&] { return AllDone(id); }, std::chrono::seconds(240)));
    EXPECT_TRUE(Has(id, source)) << name;
    EXPECT_FALSE(Has(id, "original.avi")) << name;
    EXPECT_EQ(Video(id).original_ext, "") << name;

    fs::remove_all(Folder(id) + "/video.mp4");
    ASSERT_TRUE(manager_->Enqueue(st_, id, "ingest", nullptr, 20));
    ASSERT_TRUE(WaitUntil([&] { return Video(id).status == "ready"; }, std::chrono::seconds(240)))
        << name;
    EXPECT_TRUE(Has(id, "video.mp4")) << name;
  }
}

// The states a run killed inside its renames leaves, as the next run finds them.
class RerunTest : public IngestTest {
 protected:
  // A video row as an import makes it, with its folder.
  std::string Row(const std::string& id, const std::string& source_ext, const std::string& status) {
    store::NewVideo nv;
    nv.id = id;
    nv.kind = "video";
    nv.title = id;
    nv.source_ext = source_ext;
    EXPECT_TRUE(store_->CreateVideo(st_, nv));
    EXPECT_TRUE(store_->UpdateVideo(st_, id, {{"status", status}}));
    EXPECT_TRUE(lib_->EnsureDir(id));
    return id;
  }
  void Put(const std::string& id, const std::string& fixture, const std::string& name) {
    fs::copy_file(Videos::Get(fixture), JoinPath(Folder(id), name));
  }
  std::string Bytes(const std::string& path) { return ReadFileToString(path).value_or(""); }
  void RunJob(const std::string& id, const std::string& kind) {
    auto j = manager_->Enqueue(st_, id, kind, nullptr, 30);
    ASSERT_TRUE(j);
    if (!stop_) StartManager();
    ASSERT_TRUE(WaitUntil([&] { return Job(j->id).status == "done"; }, std::chrono::seconds(240)))
        << Job(j->id).status << " " << Job(j->id).error.value_or("");
  }
};

// Killed after it stored the streams as tracks: the rerun stores each stream once, and leaves
// the tracks that came from elsewhere.
TEST_F(RerunTest, AnIngestStartedAgainReplacesTheTracksOfItsStreams) {
  Row("v1", "mkv", "processing");
  Put("v1", "tracks.mkv", "source.mkv");
  const subtitles::ReadFile read =
      subtitles::ReadSubtitleFile("1\n00:00:05,000 --> 00:00:06,000\nStale\n", "x.srt").value();
  for (const char* source : {"embedded", "upload"}) {
    ASSERT_TRUE(StoreSubtitleTrack(*store_, *lib_, st_, Video("v1"), read, "x",
                                   {.language = "", .label = "", .source = source}));
  }
  RunJob("v1", "ingest");
  auto tracks = store_->SubtitleTracks(st_, "v1").value();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].source, "upload");
  EXPECT_EQ(tracks[1].source, "embedded");
  EXPECT_EQ(tracks[1].label, "Director");
  // The replaced track's files went with its row.
  int files = 0;
  for (const std::string& name : Files("v1")) files += name.starts_with("subs") ? 1 : 0;
  EXPECT_EQ(files, 4) << "a track and its source for the upload and the stream";
}

// Killed after keeping the user's file as original.mp4 and putting its output in place, before
// the row knew of the original: the rerun must not rename its input over the user's original.
TEST_F(RerunTest, ATranscodeNeverRenamesOverAKeptOriginal) {
  Row("v1", "", "ready");
  Put("v1", "other.mp4", "original.mp4");  // the user's real original
  Put("v1", "h264.mp4", "video.mp4");      // the killed run's output
  const std::string users = Bytes(Folder("v1") + "/original.mp4");
  RunJob("v1", "transcode");
  EXPECT_EQ(Bytes(Folder("v1") + "/original.mp4"), users);
  EXPECT_EQ(Video("v1").original_ext, "mp4");
  EXPECT_EQ(Video("v1").original_size, static_cast<int64_t>(users.size()));
  EXPECT_TRUE(Has("v1", "video.mp4"));
}

// Killed between the two renames: the kept original is there, video.mp4 is not.
TEST_F(RerunTest, ATranscodeRebuildsFromAKeptOriginalWithoutVideo) {
  for (const std::string original_ext : {"", "mp4"}) {
    const std::string id = "v" + original_ext;
    Row(id, "", "ready");
    ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"original_ext", original_ext}}));
    Put(id, "other.mp4", "original.mp4");
    const std::string users = Bytes(Folder(id) + "/original.mp4");
    RunJob(id, "transcode");
    EXPECT_EQ(Bytes(Folder(id) + "/original.mp4"), users) << original_ext;
    EXPECT_TRUE(Has(id, "video.mp4")) << original_ext;
    EXPECT_EQ(Video(id).original_ext, "mp4") << original_ext;
  }
}

// An ingest killed after both renames (original.avi and video.mp4 in place) but before its row
// write: the rerun finds no source, yet must end with the original recorded and the derived
// media made.
TEST_F(RerunTest, AnIngestAfterBothRenamesRecordsTheOriginalAndQueuesDerivedMedia) {
  Row("v1", "avi", "processing");
  Put("v1", "mpeg4.avi", "original.avi");
  Put("v1", "h264.mp4", "video.mp4");
  RunJob("v1", "ingest");
  ExpectAllDone("v1");
  store::Video v = Video("v1");
  EXPECT_EQ(v.status, "ready");
  EXPECT_EQ(v.original_ext, "avi");
  EXPECT_EQ(v.source_ext, "");
  EXPECT_EQ(v.v_thumb, 1);
  EXPECT_EQ(v.v_preview, 1);
  EXPECT_EQ(v.v_sprite, 1);
}

// Killed between the renames: only original.avi is left; the rerun builds video.mp4 from it
// and keeps it.
TEST_F(RerunTest, AnIngestBetweenTheRenamesRebuildsFromTheOriginal) {
  Row("v1", "avi", "processing");
  Put("v1", "mpeg4.avi", "original.avi");
  const std::string users = Bytes(Folder("v1") + "/original.avi");
  RunJob("v1", "ingest");
  ExpectAllDone("v1");
  EXPECT_EQ(Video("v1").status, "ready");
  EXPECT_EQ(Video("v1").original_ext, "avi");
  EXPECT_EQ(Bytes(Folder("v1") + "/original.avi"), users);
  EXPECT_TRUE(Has("v1", "video.mp4"));
  EXPECT_EQ(Video("v1").v_thumb, 1);
}

// A video whose source is in place but whose ingest was never queued (an import killed between
// the two) is built at start, whether it was left "pending" or settled as "error" by an older
// start; a video whose file never arrived is undone, its folder too.
TEST_F(RerunTest, StartBuildsVideosLeftWithoutTheirIngestAndUndoesUnfinishedImports) {
  Row("pending1", "mp4", "pending");
  Put("pending1", "h264.mp4", "source.mp4");
  Row("error1", "mkv", "error");
  Put("error1", "h264.mkv", "source.mkv");
  Row("gone1", "mp4", "pending");
  std::ofstream(Folder("gone1") + "/source.mp4.part") << "half";
  // Its subtitle files were read into tracks before the file was to come.
  Row("gone2", "mkv", "pending");
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nhello\n";
  ASSERT_TRUE(StoreSubtitleTrack(*store_, *lib_, st_, Video("gone2"),
                                 subtitles::ReadSubtitleFile(srt, "a.srt").value(), srt,
                                 {.source = "sidecar"}));
  StartManager();
  ExpectAllDone("pending1");
  ExpectAllDone("error1");
  EXPECT_EQ(Video("pending1").status, "ready");
  EXPECT_EQ(Video("error1").status, "ready");
  for (const char* gone : {"gone1", "gone2"}) {
    EXPECT_FALSE(store_->GetVideo(st_, gone)) << gone;
    EXPECT_FALSE(Exists(Folder(gone))) << gone;
  }
}

// Folders without a row: an empty one (or one holding only a half copy) is removed, a source
// is taken in as a video, and a second copy of a file the library has is removed.
TEST_F(RerunTest, StartRecoversFoldersWithoutARow) {
  StartManager();
  const std::string kept = Add("h264.mp4", "a.mp4");
  ExpectAllDone(kept);
  StopManager();
  for (const char* id : {"empty1", "part1", "orphan1", "copy1"}) {
    ASSERT_TRUE(lib_->EnsureDir(id));
  }
  std::ofstream(Folder("part1") + "/source.mkv.part") << "half";
  Put("orphan1", "mpeg4.avi", "source.avi");
  Put("copy1", "h264.mp4", "source.mp4");
  StartManager();
  ASSERT_TRUE(WaitUntil([&] {
    return !Exists(Folder("empty1")) && !Exists(Folder("copy1")) && !Exists(Folder("part1"));
  }));
  ASSERT_TRUE(WaitUntil([&] { return store_->GetVideo(st_, "orphan1").has_value(); }));
  ExpectAllDone("orphan1");
  EXPECT_EQ(Video("orphan1").status, "ready");
  EXPECT_TRUE(Has(kept, "video.mp4"));
}

TEST(ChapterStillTime, Table) {
  struct Case {
    double start, end, duration, want;
  };
  const Case cases[] = {{0, 10, 60, 1.5}, {10, 11.2, 60, 10.6}, {11.2, 60, 60, 12.7},
                        {59.95, 60, 60, 59.9}, {0, 0, 0.05, 0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(ChapterStillTime(c.start, c.end, c.duration), c.want, 1e-9) << c.start;
  }
}

TEST_F(IngestTest, ChapterThumbsOfTheChosenChapters) {
  StartManager();
  const std::string id = Add("h264.mp4", "a.mp4");
  ExpectAllDone(id);
  std::vector<int64_t> ids;
  for (double start : {0.0, 0.5, 1.2}) {
    ids.push_back(store_->CreateChapter(st_, id, "c", start).value().id);
  }
  auto j = manager_->Enqueue(st_, id, "chapter_thumbs", {{"chapter_ids", {ids[1], "x"}}}, 25);
  ASSERT_TRUE(j);
  ASSERT_TRUE(WaitUntil([&] { return Job(j->id).status == "done"; }))
      << Job(j->id).error.value_or("");
  EXPECT_EQ(Job(j->id).message, "chapter 2/3");
  EXPECT_TRUE(Has(id, "chapter_" + std::to_string(ids[1]) + ".webp"));
  EXPECT_FALSE(Has(id, "chapter_" + std::to_string(ids[0]) + ".webp"));
  EXPECT_EQ(store_->GetChapter(st_, ids[1]).value().thumb_v, 1);
  EXPECT_EQ(store_->GetChapter(st_, ids[0]).value().thumb_v, 0);
}

TEST_F(IngestTest, DerivedJobsOnAVideoWithoutItsFileFail) {
  Patch({{"auto_retry", 0}});
  AddVideoRow("v1");
  StartManager();
  auto t = manager_->Enqueue(st_, "v1", "thumbs", nullptr, 10);
  ASSERT_TRUE(t);
  ASSERT_TRUE(WaitUntil([&] { return Job(t->id).status == "failed"; }));
  EXPECT_TRUE(Job(t->id).error->ends_with("\n\nvideo file not ready"));
}

// The folders of the jobs a killed run was running lose their temporary files before the first
// job starts; the folders of other videos are not walked at start.
TEST_F(IngestTest, StartRemovesLeftoversOfAKilledRun) {
  const std::vector<std::string> leftovers = {".work-3-video.mp4", ".poster-3.jpg",
                                              "thumb_320.webp.tmp3", "source.mp4.part"};
  for (const char* id : {"v1", "v2"}) {
    AddVideoRow(id);
    ASSERT_TRUE(lib_->EnsureDir(id));
    for (const std::string& name : leftovers) std::ofstream(JoinPath(Folder(id), name)) << "x";
    for (const char* name : {"video.mp4", "poster.jpg"}) {
      std::ofstream(JoinPath(Folder(id), name)) << "x";
    }
  }
  Exec("INSERT INTO jobs (video_id, kind, status, priority, params, created_at) VALUES "
       "('v1', 'thumbs', 'running', 10, '{}', 0)");
  manager_->SetHandlerForTesting("thumbs", [](Ctx&) -> Result<void> { return {}; });
  StartManager();
  ASSERT_TRUE(WaitUntil([&] { return Files("v1").size() == 2; }));
  EXPECT_EQ(Files("v1"), (std::vector<std::string>{"poster.jpg", "video.mp4"}));
  EXPECT_EQ(Files("v2").size(), 2 + leftovers.size());
}

class ImportTest : public IngestTest {
 protected:
  void SetUp() override {
    IngestTest::SetUp();
    // Only what the import does is looked at here.
    manager_->SetHandlerForTesting("ingest", [](Ctx&) -> Result<void> { return {}; });
    // Beside the data folder, whose name it begins with: only the data folder itself and what
    // is inside it are out of an import's reach.
    src_ = dir_.string() + "-pick";
    fs::remove_all(src_);
    fs::create_directories(src_ + "/sub");
    fs::create_directories(src_ + "/.dot");
    Put("a.mkv", "h264.mkv");
    Put("B.MP4", "h264.mp4");
    Put(".hidden.mp4", "other.mp4");
    Put("notes.txt", "other.mp4");
    Put("sub/c.avi", "mpeg4.avi");
    Put(".dot/d.mp4", "other.mp4");
  }
  void Put(const std::string& name, const std::string& fixture) {
    fs::copy_file(Videos::Get(fixture), src_ + "/" + name);
  }
  store::Job Import(nlohmann::json params) {
    auto j = manager_->Enqueue(st_, "", "import", params, 50);
    EXPECT_TRUE(j);
    EXPECT_TRUE(WaitUntil([&] {
      auto s = Job(j->id).status;
      return s == "done" || s == "failed";
    }));
    return Job(j->id);
  }
  // Original names in the order the videos were added.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    const auto ids = store_->AllVideoIDs(st_, "").value();
    for (const auto& id : ids) {
      names.push_back(Video(id).original_name);
    }
    return names;
  }
  void TearDown() override {
    IngestTest::TearDown();
    fs::remove_all(src_);
  }
  std::string src_;
};

TEST_F(ImportTest, NonRecursiveCopyInByteOrderSkippingHiddenFiles) {
  StartManager();
  events_->Reset();
  store::Job j = Import({{"paths", {src_, 7, ""}}, {"recursive", false}, {"mode", "copy"}});
  EXPECT_EQ(j.status, "done");
  EXPECT_EQ(j.message, "imported 2");
  EXPECT_EQ(Names(), (std::vector<std::string>{"B.MP4", "a.mkv"}));
  EXPECT_TRUE(Exists(src_ + "/a.mkv"));  // copied
  EXPECT_EQ(events_->OfType("library").size(), 1u);
  EXPECT_GE(events_->OfType("video").size(), 2u);  // AddFile, then after each ingest
}

TEST_F(ImportTest, RecursiveMoveThenDuplicatesAreSkipped) {
  StartManager();
  // Keep copies to import again after the move.
  const std::string again = src_ + "-again";
  fs::remove_all(again);
  fs::copy(src_, again, fs::copy_options::recursive);
  store::Job j = Import({{"paths", {src_}}, {"mode", "move"}});
  EXPECT_EQ(j.message, "imported 3");
  EXPECT_EQ(Names(), (std::vector<std::string>{"B.MP4", "a.mkv", "c.avi"}));
  EXPECT_FALSE(Exists(src_ + "/a.mkv"));  // moved
  EXPECT_FALSE(Exists(src_ + "/sub/c.avi"));
  EXPECT_TRUE(Exists(src_ + "/.dot/d.mp4"));
  EXPECT_TRUE(Exists(src_ + "/.hidden.mp4"));
  // A moved file is where its video says.
  const auto ids = store_->AllVideoIDs(st_, "").value();
  for (const auto& id : ids) {
    store::Video v = Video(id);
    EXPECT_TRUE(Has(id, "source." + v.source_ext)) << v.original_name;
  }

  j = Import({{"paths", {again + "/a.mkv", again + "/sub"}}});
  EXPECT_EQ(j.status, "done");
  EXPECT_EQ(j.message, "imported 0, 2 duplicates skipped");
  j = Import({{"paths", {again + "/a.mkv"}}, {"skip_duplicates", false}});
  EXPECT_EQ(j.message, "imported 1");
  fs::remove_all(again);
}

TEST_F(ImportTest, TheLibraryIsNeverImportedIntoItselfAndMissingPathsFail) {
  StartManager();
  store::Job j = Import({{"paths", {src_ + "/a.mkv"}}});
  EXPECT_EQ(j.message, "imported 1");
  j = Import({{"paths", {dir_.string(), lib_->Videos()}}});
  EXPECT_EQ(j.status, "done");
  EXPECT_EQ(j.message, "no video files found");

  Patch({{"auto_retry", 0}});
  j = Import({{"paths", {src_ + "/missing.mp4"}}});
  EXPECT_EQ(j.status, "failed");
  EXPECT_NE(j.error->find(src_ + "/missing.mp4: "), std::string::npos) << *j.error;
}

TEST_F(ImportTest, AddFileRefusesFoldersAndNamesDuplicates) {
  auto dir = manager_->AddFile(st_, src_, "pick", Transfer::kCopy, Duplicates::kSkip);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), src_ + " is a directory");
  auto added = manager_->AddFile(st_, src_ + "/a.mkv", "a.mkv", Transfer::kCopy, Duplicates::kSkip);
  ASSERT_TRUE(added);
  ASSERT_FALSE(added->duplicate());
  const store::VideoLite first = added->video;
  EXPECT_EQ(first.status, "pending");
  // The same content again: the existing video's id as a value, and nothing added.
  auto again = manager_->AddFile(st_, src_ + "/a.mkv", "a.mkv", Transfer::kCopy, Duplicates::kSkip);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->duplicate());
  EXPECT_EQ(again->duplicate_of, first.id);
  EXPECT_EQ(again->video.id, "");
  // With duplicates allowed it is a video of its own.
  auto allowed = manager_->AddFile(st_, src_ + "/a.mkv", "a.mkv", Transfer::kCopy, Duplicates::kAllow);
  ASSERT_TRUE(allowed);
  EXPECT_FALSE(allowed->duplicate());
  EXPECT_NE(allowed->video.id, first.id);
  // The ingest was queued.
  auto jobs = JobsOf(first.id);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].kind, "ingest");
  EXPECT_EQ(jobs[0].priority, 20);
}

// Sound and subtitle files look like part of a film folder: the import says it left them.
TEST_F(ImportTest, SaysWhichFilesItSkippedAndWhy) {
  StartManager();
  Put("song.mp3", "other.mp4");
  Put("a.srt", "other.mp4");
  Put("b.SRT", "other.mp4");
  Put(".c.srt", "other.mp4");
  Put("sub/d.flac", "other.mp4");
  store::Job j = Import({{"paths", {src_}}, {"recursive", false}});
  EXPECT_EQ(j.message, "imported 2; skipped 1 audio file (no picture) and 2 subtitle files (not videos)");
  j = Import({{"paths", {src_ + "/sub/d.flac"}}});
  EXPECT_EQ(j.message, "no video files found; skipped 1 audio file (no picture)");
}

// Subtitle files named after an imported video become its tracks and stay where they were;
// others are still reported as left.
TEST_F(ImportTest, SubtitleFilesBesideAVideoBecomeItsTracks) {
  StartManager();
  const std::string pick = src_ + "/side";
  fs::create_directories(pick);
  fs::copy_file(Videos::Get("h264.mkv"), pick + "/trip.mkv");
  const std::string srt = "1\n00:00:00,500 --> 00:00:01,000\nBonjour\n";
  for (const char* name : {"trip.fr.srt", "Trip.en.forced.vtt", "trip2.srt"}) {
    std::string text = std::string_view(name).ends_with(".vtt")
                           ? "WEBVTT\n\n00:00.500 --> 00:01.000\nHello\n"
                           : srt;
    ASSERT_TRUE(WriteFileAtomic(pick + "/" + name, text));
  }
  store::Job j = Import({{"paths", {pick}}, {"transfer", "move"}});
  EXPECT_EQ(j.message, "imported 1; skipped 1 subtitle file (not videos)");
  const std::string id = store_->AllVideoIDs(st_, "").value().at(0);
  auto tracks = store_->SubtitleTracks(st_, id).value();
  ASSERT_EQ(tracks.size(), 2u);
  std::map<std::string, store::SubtitleTrack> by_language;
  for (auto& t : tracks) by_language[t.language] = t;
  EXPECT_EQ(by_language["fr"].source, "sidecar");
  EXPECT_EQ(by_language["fr"].cue_count, 1);
  EXPECT_TRUE(by_language["en"].forced);
  EXPECT_FALSE(by_language["en"].is_default) << "forced tracks only show with the audio";
  EXPECT_EQ(ReadFileToString(JoinPath(lib_->Dir(id), by_language["fr"].original_file)).value(), srt);
  EXPECT_TRUE(Exists(pick + "/trip.fr.srt")) << "the user's file stays";
}

// A name written in Latin-1 or Windows-1252 keeps its accents in the title; the file itself
// keeps its bytes.
TEST_F(ImportTest, NamesThatAreNotUtf8AreReadAsWindows1252) {
  const std::string pick = src_ + "/names";
  fs::create_directories(pick);
  struct Case {
    std::string bytes, title;
  };
  const Case cases[] = {
      {"Caf\xe9 cr\xe8me.mkv", "Caf\xc3\xa9 cr\xc3\xa8me"},
      {"Ji\x9a\xed.mkv", "Ji\xc5\xa1\xc3\xad"},  // 0x9A is a letter only in Windows-1252
      {"Cr\xc3\xa8me.mkv", "Cr\xc3\xa8me"},  // UTF-8 already
  };
  for (const Case& c : cases) {
    fs::copy_file(Videos::Get("h264.mkv"), pick + "/" + c.bytes);
    auto added = manager_->AddFile(st_, pick + "/" + c.bytes, c.bytes, Transfer::kCopy,
                                   Duplicates::kAllow);
    ASSERT_TRUE(added) << added.error().message();
    store::Video v = Video(added->video.id);
    EXPECT_EQ(v.title, c.title) << c.title;
    EXPECT_EQ(v.original_name, c.title + ".mkv");
    EXPECT_TRUE(Exists(pick + "/" + c.bytes));  // copied, under its own bytes
  }
}

// A link is never moved into the library: its target's content is copied, the link stays.
TEST_F(ImportTest, MoveCopiesTheTargetOfALinkAndLeavesTheLink) {
  StartManager();
  const std::string pick = src_ + "/links";
  fs::create_directories(pick);
  fs::create_symlink("../a.mkv", pick + "/relative.mkv");
  fs::create_symlink(src_ + "/B.MP4", pick + "/absolute.mp4");
  store::Job j = Import({{"paths", {pick}}, {"mode", "move"}});
  EXPECT_EQ(j.message, "imported 2");
  for (const char* link : {"/relative.mkv", "/absolute.mp4"}) {
    EXPECT_TRUE(fs::is_symlink(pick + link)) << link;
    EXPECT_TRUE(fs::exists(pick + link)) << link;  // its target is still there
  }
  const auto ids = store_->AllVideoIDs(st_, "").value();
  for (const auto& id : ids) {
    const std::string source = Folder(id) + "/source." + Video(id).source_ext;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(source))) << source;
  }
}

// The row exists before the user's file leaves its place: when the row cannot be written, the
// file is never touched (not moved out and back) and no folder is left.
TEST_F(ImportTest, AFailedRowNeverTouchesTheUsersFile) {
  Exec("CREATE TRIGGER no_videos BEFORE INSERT ON videos BEGIN SELECT RAISE(ABORT, 'full'); END");
  const std::string path = src_ + "/a.mkv";
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto added = manager_->AddFile(st_, path, "a.mkv", Transfer::kMove, Duplicates::kSkip);
  ASSERT_FALSE(added);
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_TRUE(ListDir(lib_->Videos()).value().empty());
}

// The same file imported again after a run killed before its video's ingest was queued: the
// half-added video gets its ingest instead of a second video.
TEST_F(ImportTest, TheRerunImportQueuesTheIngestOfItsHalfAddedVideo) {
  auto first = manager_->AddFile(st_, src_ + "/a.mkv", "a.mkv", Transfer::kCopy, Duplicates::kSkip);
  ASSERT_TRUE(first);
  Exec("DELETE FROM jobs");
  ASSERT_TRUE(store_->UpdateVideo(st_, first->video.id, {{"status", "error"}}));
  auto again = manager_->AddFile(st_, src_ + "/a.mkv", "a.mkv", Transfer::kCopy, Duplicates::kSkip);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->duplicate_of, first->video.id);
  auto jobs = JobsOf(first->video.id);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].kind, "ingest");
  EXPECT_EQ(jobs[0].status, "queued");
}

}  // namespace
}  // namespace zv::jobs
