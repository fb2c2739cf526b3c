// Edits, clips and reverts: the parameter rules as tables, then real runs on a tiny generated
// video, and runs that fail after each step of the file switch and are run again.
#include "jobs/edit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <map>

#include "base/file.h"
#include "base/subprocess.h"
#include "jobs/handlers.h"
#include "jobs/subtitle_tracks.h"
#include "jobs/test_env.h"
#include "media/probe.h"

namespace zv::jobs {
namespace {

namespace fs = std::filesystem;
using testing::JobsTest;
using testing::WaitUntil;

// ValidateEdit ----------------------------------------------------------------------------------

store::Video SixtySeconds() {
  store::Video v;
  v.duration = 60;
  v.width = 640;
  v.height = 360;
  return v;
}

TEST(ValidateEditTest, NormalisesOrRefuses) {
  struct Case {
    const char* name;
    EditParams in;
    const char* error;  // nullptr: accepted
    double start, end;
    std::optional<media::Rect> crop;
  };
  const Case cases[] = {
      {"whole video, nothing else", {0, 0}, "nothing to change", 0, 60, std::nullopt},
      {"whole video, precise", {0, 0, std::nullopt, true}, nullptr, 0, 60, std::nullopt},
      {"end beyond the video", {0, 99, std::nullopt, true}, nullptr, 0, 60, std::nullopt},
      {"negative start", {-3, 30}, nullptr, 0, 30, std::nullopt},
      {"within 0.01 of both ends", {0.005, 59.995}, "nothing to change", 0.005, 59.995,
       std::nullopt},
      {"too short", {10, 10.4}, "the edited video must be at least 0.5s long", 10, 10.4,
       std::nullopt},
      {"inverted", {30, 20}, "the edited video must be at least 0.5s long", 30, 20, std::nullopt},
      {"crop covering the frame is dropped",
       {0, 0, media::Rect{-5, 0, 1000, 1000}},
       nullptr, 0, 60, std::nullopt},
      {"crop 15x40", {0, 0, media::Rect{10, 10, 15, 40}}, "crop area is too small", 0, 60,
       media::Rect{10, 10, 14, 40}},
      {"crop 17x40 rounds down", {0, 0, media::Rect{10, 10, 17, 40}}, nullptr, 0, 60,
       media::Rect{10, 10, 16, 40}},
      {"crop cut to the frame", {0, 0, media::Rect{100, 0, 1000, 1000}}, nullptr, 0, 60,
       media::Rect{100, 0, 540, 360}},
      {"crop outside the frame", {0, 0, media::Rect{630, 0, 100, 100}}, "crop area is too small",
       0, 60, media::Rect{630, 0, 10, 100}},
  };
  for (const Case& c : cases) {
    EditParams p = c.in;
    auto r = ValidateEdit(SixtySeconds(), p);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      EXPECT_TRUE(r.error().Is(ErrorKind::kInvalid)) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    }
    EXPECT_DOUBLE_EQ(p.trim_start, c.start) << c.name;
    EXPECT_DOUBLE_EQ(p.trim_end, c.end) << c.name;
    EXPECT_EQ(p.crop, c.crop) << c.name;
  }
}

TEST(ValidateEditTest, ParamsRoundTripAndBadTypes) {
  auto p = ParseEditParams(nlohmann::json::parse(
      R"({"trim_start":1.5,"trim_end":9,"crop":{"x":0,"y":2,"w":64,"h":32},"precise":true,)"
      R"("commit":{"v_file":1}})"));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(ToJson(*p).dump(),
            R"({"crop":{"h":32,"w":64,"x":0,"y":2},"precise":true,"trim_end":9.0,"trim_start":1.5})");
  p->encoder = "x264";
  p->quality = 23;
  EXPECT_EQ(ToJson(*p)["encoder"], "x264");
  EXPECT_EQ(ToJson(*p)["quality"], 23.0);
  for (const char* bad : {R"({"trim_start":"1"})", R"({"precise":1})", R"({"crop":[1,2]})",
                          R"({"crop":{"x":0,"y":0,"w":1.5,"h":20}})", R"({"crop":{"x":0}})",
                          R"({"encoder":5})", R"([1])"}) {
    auto r = ParseEditParams(nlohmann::json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message().starts_with("invalid JSON: ")) << bad;
  }
}

TEST(DescribeEditTest, Messages) {
  EXPECT_EQ(DescribeEdit(media::Rect{0, 180, 1280, 720}, true, "x264", 12, 95.5, 0),
            "trimmed 12.0s from start, kept 12.0s–95.5s, cropped to 1280x720");
  EXPECT_EQ(DescribeEdit(std::nullopt, false, "", 0, 30, 0), "kept 0.0s–30.0s");
}

TEST(ClockTest, Examples) {
  const std::pair<double, const char*> cases[] = {
      {75.9, "1:15"}, {3725, "1:02:05"}, {0, "0:00"}, {59.99, "0:59"}, {3600, "1:00:00"},
      {-4, "0:00"},   {150, "2:30"},
  };
  for (auto [s, want] : cases) EXPECT_EQ(Clock(s), want) << s;
}

// Real runs ---------------------------------------------------------------------------------

// A 6 s, 160x120 video with a key frame every second and a tone, made once per program.
const std::string& SixSecondVideo() {
  static const std::string path = [] {
    const std::string dir = testing::FixtureDir("zv-edit-video");
    std::string out = JoinPath(dir, "six.mp4");
    ProcessResult r = RunProcess(
        {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset",
         "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart",
         out},
        {});
    EXPECT_TRUE(r.status) << r.err;
    return out;
  }();
  return path;
}

class EditJobTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    job_events_ = broker_.Subscribe();
    NewManager();
    // The derived media are not what these tests look at.
    for (const char* kind : {"thumbs", "preview", "sprite", "intro", "chapter_thumbs"}) {
      manager_->SetHandlerForTesting(kind, [](Ctx&) -> Result<void> { return {}; });
    }
  }
  void TearDown() override {
    SetStepFaultForTesting(nullptr);
    JobsTest::TearDown();
  }

  std::string File(const std::string& id, const std::string& name) {
    return JoinPath(lib_->Dir(id), name);
  }
  double Duration(const std::string& path) {
    auto p = media::ProbeFile(tools_, st_, path);
    EXPECT_TRUE(p) << path;
    return p ? p->duration : -1;
  }
  int64_t Width(const std::string& path) {
    auto p = media::ProbeFile(tools_, st_, path);
    return p && p->video ? p->video->width : -1;
  }

  // A ready video whose video.mp4 is the six-second fixture.
  std::string AddReady(const std::string& id) {
    EXPECT_TRUE(lib_->EnsureDir(id));
    fs::copy_file(SixSecondVideo(), lib_->VideoFile(id));
    AddVideoRow(id);
    auto probe = media::ProbeFile(tools_, st_, lib_->VideoFile(id));
    EXPECT_TRUE(probe);
    EXPECT_TRUE(store_->UpdateVideo(st_, id, MetaSet(*probe, lib_->VideoFile(id))));
    return id;
  }

  // Queues a job and waits until it has finished for good.
  store::Job Run(const std::string& id, const std::string& kind, const nlohmann::json& params) {
    auto job = manager_->Enqueue(st_, id, kind, params, 40);
    EXPECT_TRUE(job) << job.error().message();
    return WaitFinished(job->id);
  }
  // Every change of a job's row is followed by an event: the row is read again after each.
  store::Job WaitFinished(int64_t job_id) {
    for (;;) {
      store::Job j = Job(job_id);
      if (j.status == "done" || j.status == "failed" || j.status == "canceled") return j;
      if (!job_events_.queue().Pop(std::stop_token())) return j;
    }
  }
  std::vector<double> ChapterStarts(const std::string& id) {
    std::vector<double> out;
    // Held by value: a range-for over value() of the temporary would outlive it.
    const std::vector<store::Chapter> chapters = store_->Chapters(st_, id).value();
    for (const auto& c : chapters) out.push_back(c.start);
    return out;
  }

  events::Subscription job_events_;
};

TEST_F(EditJobTest, FastTrimKeepsTheOriginalAndRevertBringsItBack) {
  const std::string id = AddReady("vid0000001");
  ASSERT_TRUE(store_->UpdateVideo(st_, id,
                                  {{"poster_at", 1.0},
                                   {"intro_end", 3.0},
                                   {"intro_suggested", 2.4},
                                   {"last_position", 4.0}}));
  for (double start : {0.0, 1.0, 2.5, 4.0}) ASSERT_TRUE(store_->CreateChapter(st_, id, "c", start));
  store::WatchReport watch{id, {{0, 6}}, {}, true, 6, 6};
  ASSERT_TRUE(store_->AddWatch(st_, watch));
  ASSERT_FALSE(store_->Heat(st_, id).value().empty());
  StartManager();

  store::Job edit = Run(id, "edit", {{"trim_start", 2}, {"trim_end", 5}});
  ASSERT_EQ(edit.status, "done") << edit.error.value_or("");
  EXPECT_EQ(edit.message, "trimmed 2.0s from start, kept 2.0s–5.0s");
  store::Video v = Video(id);
  EXPECT_EQ(v.original_ext, "mp4");
  EXPECT_GT(v.original_size.value_or(0), 0);
  EXPECT_NEAR(Duration(File(id, "original.mp4")), 6, 0.1);
  EXPECT_NEAR(Duration(File(id, "video.mp4")), 3, 0.1);  // key frames every second
  EXPECT_NEAR(v.duration.value_or(0), 3, 0.1);
  EXPECT_EQ(v.v_file, 1);
  EXPECT_DOUBLE_EQ(v.trim_offset, 2);
  EXPECT_FALSE(v.poster_at);                 // 1 s lies before the kept part
  EXPECT_DOUBLE_EQ(v.intro_end.value_or(-1), 1);
  EXPECT_FALSE(v.intro_suggested);           // 0.4 s is not more than 0.5 s
  EXPECT_FALSE(v.last_position);
  EXPECT_TRUE(store_->Heat(st_, id).value().empty());
  EXPECT_EQ(ChapterStarts(id), (std::vector<double>{0, 0.5, 2}));

  store::Job revert = Run(id, "revert", nullptr);
  ASSERT_EQ(revert.status, "done") << revert.error.value_or("");
  v = Video(id);
  EXPECT_EQ(v.original_ext, "");
  EXPECT_EQ(v.source_ext, "");
  EXPECT_FALSE(v.original_size);
  EXPECT_DOUBLE_EQ(v.trim_offset, 0);
  EXPECT_DOUBLE_EQ(v.intro_end.value_or(-1), 3);
  EXPECT_FALSE(v.poster_at);
  EXPECT_EQ(v.status, "ready");
  EXPECT_NEAR(v.duration.value_or(0), 6, 0.1);
  EXPECT_NEAR(Duration(File(id, "video.mp4")), 6, 0.1);
  EXPECT_FALSE(Exists(File(id, "original.mp4")));
  EXPECT_FALSE(Exists(File(id, "source.mp4")));
  EXPECT_EQ(ChapterStarts(id), (std::vector<double>{2, 2.5, 4}));

  // Nothing kept any more: a second revert is refused without retries.
  store::Job again = Run(id, "revert", nullptr);
  EXPECT_EQ(again.status, "failed");
  EXPECT_EQ(again.error.value_or(""), "no original backup to revert to");
}

// The cues of a track follow the trim and come back with the revert; a track added to the
// trimmed video keeps its place on the whole one.
TEST_F(EditJobTest, SubtitleCuesFollowATrimAndItsRevert) {
  const std::string id = AddReady("vid0000009");
  auto add = [&](const std::string& srt) {
    const subtitles::ReadFile read = subtitles::ReadSubtitleFile(srt, "x.srt").value();
    return StoreSubtitleTrack(*store_, *lib_, st_, Video(id), read, srt, {.source = "upload"})
        .value();
  };
  auto cues = [&](int64_t track) {
    const store::SubtitleTrack t = store_->GetSubtitleTrack(st_, id, track).value();
    std::string text = ReadFileToString(File(id, t.file)).value_or("");
    std::vector<std::string> out;
    for (const subtitles::Cue& c : subtitles::ParseCues(text, subtitles::Format::kWebVtt)
                                       .value_or(std::vector<subtitles::Cue>{})) {
      out.push_back(fmt::format("{}-{} {}", c.start_ms, c.end_ms, c.text));
    }
    EXPECT_EQ(static_cast<size_t>(t.cue_count), out.size());
    return out;
  };
  const store::SubtitleTrack before = add(
      "1\n00:00:01,000 --> 00:00:01,500\na\n\n2\n00:00:03,000 --> 00:00:03,500\nb\n\n"
      "3\n00:00:04,800 --> 00:00:05,400\nc\n");
  StartManager();

  store::Job edit = Run(id, "edit", {{"trim_start", 2}, {"trim_end", 5}});
  ASSERT_EQ(edit.status, "done") << edit.error.value_or("");
  // The cut ends at the key frame after 5 s: the last cue shows until the video ends.
  const int64_t end_ms = std::llround(Video(id).duration.value_or(0) * 1000);
  EXPECT_EQ(cues(before.id),
            (std::vector<std::string>{"1000-1500 b", fmt::format("2800-{} c", std::min<int64_t>(end_ms, 3400))}));
  EXPECT_FALSE(Exists(File(id, before.file))) << "the file of the untrimmed cues went";
  const store::SubtitleTrack after = add("1\n00:00:00,200 --> 00:00:00,400\nlate\n");

  store::Job revert = Run(id, "revert", nullptr);
  ASSERT_EQ(revert.status, "done") << revert.error.value_or("");
  EXPECT_EQ(cues(before.id),
            (std::vector<std::string>{"1000-1500 a", "3000-3500 b", "4800-5400 c"}));
  EXPECT_EQ(cues(after.id), (std::vector<std::string>{"2200-2400 late"}));
}

TEST_F(EditJobTest, PreciseTrimThenCropKeepTheFirstOriginal) {
  const std::string id = AddReady("vid0000002");
  ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"poster_at", 2.0}}));
  StartManager();

  store::Job trim = Run(id, "edit", {{"trim_start", 1.3}, {"trim_end", 3.8}, {"precise", true}});
  ASSERT_EQ(trim.status, "done") << trim.error.value_or("");
  EXPECT_NEAR(Duration(File(id, "video.mp4")), 2.5, 0.1);
  EXPECT_NEAR(Video(id).poster_at.value_or(-1), 0.7, 1e-9);

  store::Job crop = Run(id, "edit", {{"crop", {{"x", 40}, {"y", 0}, {"w", 80}, {"h", 60}}}});
  ASSERT_EQ(crop.status, "done") << crop.error.value_or("");
  EXPECT_EQ(crop.message, "kept 0.0s–2.5s, cropped to 80x60");
  store::Video v = Video(id);
  EXPECT_EQ(v.width, 80);
  EXPECT_EQ(v.height, 60);
  EXPECT_EQ(Width(File(id, "video.mp4")), 80);
  EXPECT_EQ(v.v_file, 2);
  EXPECT_NEAR(v.trim_offset, 1.3, 1e-9);
  // The original is still the file from before the first edit.
  EXPECT_NEAR(Duration(File(id, "original.mp4")), 6, 0.1);
  EXPECT_EQ(Width(File(id, "original.mp4")), 160);
}

TEST_F(EditJobTest, ClipsFastAndFrameExact) {
  const std::string id = AddReady("vid0000003");
  ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"title", "Beach day"}, {"original_name", "b.mp4"}}));
  ASSERT_TRUE(store_->SetTags(st_, id, {"sea", "sun"}));

  auto exact = CreateClip(*manager_, st_, id, "  ", 1.3, 3.8);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->title, "Beach day (0:01–0:03)");
  EXPECT_EQ(exact->kind, "clip");
  EXPECT_EQ(exact->status, "pending");
  EXPECT_EQ(exact->tag_ids, Video(id).tag_ids);
  auto fast = CreateClip(*manager_, st_, id, " Waves ", 1.3, 99);
  ASSERT_TRUE(fast) << fast.error().message();
  EXPECT_EQ(fast->title, "Waves");
  // The clip job waits; queueing it again with params updates the waiting one.
  auto job = manager_->Enqueue(st_, fast->id, "clip", {{"fast", true}}, 15);
  ASSERT_TRUE(job);

  auto refused = CreateClip(*manager_, st_, id, "", 5.8, 9);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "clip must be at least 0.5s long");

  StartManager();
  for (const auto& clip : {*exact, *fast}) {
    store::JobFilter f;
    f.video_id = clip.id;
    auto jobs = store_->ListJobs(st_, f).value();
    ASSERT_FALSE(jobs.empty());
    store::Job done = WaitFinished(jobs.back().id);
    ASSERT_EQ(done.status, "done") << done.error.value_or("");
  }
  store::Video e = Video(exact->id);
  EXPECT_EQ(e.status, "ready");
  EXPECT_EQ(e.parent_id, id);
  EXPECT_EQ(e.original_name, "b.mp4");
  EXPECT_NEAR(e.duration.value_or(0), 2.5, 0.1);  // frame-exact
  store::Video f = Video(fast->id);
  EXPECT_EQ(f.status, "ready");
  EXPECT_DOUBLE_EQ(f.source_end.value_or(0), Video(id).duration.value_or(-1));
  // At key frames: from the one at 1 s, for the length asked.
  EXPECT_GT(f.duration.value_or(0), 4.6);
  EXPECT_LT(f.duration.value_or(0), 5.1);
}

// A clip gets the cues its range shows, moved to its start, with each track's names and flags;
// a track without a cue in the range gives none.
TEST_F(EditJobTest, AClipGetsTheCuesOfItsRange) {
  const std::string id = AddReady("vid0000010");
  auto add = [&](const std::string& srt, const TrackInfo& info) {
    const subtitles::ReadFile read = subtitles::ReadSubtitleFile(srt, "x.srt").value();
    return StoreSubtitleTrack(*store_, *lib_, st_, Video(id), read, srt, info).value();
  };
  add("1\n00:00:00,500 --> 00:00:01,000\nbefore\n\n2\n00:00:01,200 --> 00:00:02,000\nacross "
      "the start\n\n3\n00:00:02,500 --> 00:00:03,000\ninside\n\n4\n00:00:03,500 --> "
      "00:00:04,200\nacross the end\n\n5\n00:00:04,500 --> 00:00:05,000\nafter\n",
      {.language = "en", .label = "English", .source = "upload"});
  const store::SubtitleTrack forced =
      add("1\n00:00:02,000 --> 00:00:02,400\n<i>Bonjour</i>\n",
          {.language = "fr", .label = "Signs", .source = "sidecar", .forced = subtitles::Forced::kYes});
  add("1\n00:00:05,000 --> 00:00:05,500\nlater\n", {.language = "de", .source = "embedded"});
  ASSERT_TRUE(store_->UpdateSubtitleTrack(st_, id, forced.id, {.is_default = true}));

  auto clip = CreateClip(*manager_, st_, id, "", 1.5, 3.8);
  ASSERT_TRUE(clip) << clip.error().message();
  StartManager();
  store::JobFilter f;
  f.video_id = clip->id;
  store::Job done = WaitFinished(store_->ListJobs(st_, f).value().at(0).id);
  ASSERT_EQ(done.status, "done") << done.error.value_or("");

  std::vector<std::string> got;
  const std::vector<store::SubtitleTrack> tracks = store_->SubtitleTracks(st_, clip->id).value();
  for (const store::SubtitleTrack& t : tracks) {
    std::string line = fmt::format("{} {} {} {}{}:", t.language, t.label, t.source,
                                   t.is_default ? "default" : "-", t.forced ? " forced" : "");
    const std::string vtt = ReadFileToString(File(clip->id, t.file)).value_or("");
    const std::vector<subtitles::Cue> cues =
        subtitles::ParseCues(vtt, subtitles::Format::kWebVtt).value_or(std::vector<subtitles::Cue>{});
    for (const subtitles::Cue& c : cues) line += fmt::format(" {}-{} {}", c.start_ms, c.end_ms, c.text);
    EXPECT_EQ(static_cast<size_t>(t.cue_count), cues.size());
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "en English upload -: 0-500 across the start 1000-1500 inside 2000-2300 "
                     "across the end",
                     "fr Signs sidecar default forced: 500-900 <i>Bonjour</i>"}));
}

TEST_F(EditJobTest, TwoEditsQueuedBackToBackBothApply) {
  const std::string id = AddReady("vid0000004");
  // Both as the edit endpoint queues them, before either runs; the crop was marked on the
  // whole 6 s video and applies to the result of the trim.
  auto trim = manager_->Enqueue(st_, id, "edit", {{"trim_start", 2}, {"trim_end", 5}}, 40);
  auto crop = manager_->Enqueue(
      st_, id, "edit",
      {{"trim_start", 0}, {"trim_end", 6}, {"crop", {{"x", 40}, {"y", 0}, {"w", 80}, {"h", 60}}}},
      40);
  ASSERT_TRUE(trim && crop);
  ASSERT_NE(trim->id, crop->id);
  StartManager();
  ASSERT_EQ(WaitFinished(trim->id).status, "done");
  store::Job second = WaitFinished(crop->id);
  ASSERT_EQ(second.status, "done") << second.error.value_or("");
  store::Video v = Video(id);
  EXPECT_EQ(v.v_file, 2);
  EXPECT_DOUBLE_EQ(v.trim_offset, 2);
  EXPECT_EQ(v.width, 80);
  EXPECT_NEAR(Duration(File(id, "video.mp4")), 3, 0.1);
  EXPECT_EQ(Width(File(id, "video.mp4")), 80);
}

TEST_F(EditJobTest, PosterAndIntroSetWhileAnEditRunsSurvive) {
  const std::string id = AddReady("vid0000005");
  std::latch cut(1), go(1);
  SetStepFaultForTesting([&](std::string_view s) -> Result<void> {
    if (s == "cut") {
      cut.count_down();
      go.wait();
    }
    return {};
  });
  StartManager();
  auto edit = manager_->Enqueue(st_, id, "edit", {{"trim_start", 2}, {"trim_end", 5}}, 40);
  ASSERT_TRUE(edit);
  cut.wait();
  // The user sets both while the edit cuts.
  ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"poster_at", 4.0}, {"intro_end", 3.0}}));
  go.count_down();
  store::Job done = WaitFinished(edit->id);
  ASSERT_EQ(done.status, "done") << done.error.value_or("");
  store::Video v = Video(id);
  EXPECT_DOUBLE_EQ(v.poster_at.value_or(-1), 2);
  EXPECT_DOUBLE_EQ(v.intro_end.value_or(-1), 1);
}

// The first run fails after noting its cut; before the retry another job raises the file
// version. The retry edits: it neither takes the raised version for its own record nor ends
// without a cut.
TEST_F(EditJobTest, ARetryAfterTheFileVersionMovedEditsAgain) {
  const std::string id = AddReady("vid0000006");
  StartManager();
  std::atomic<int> cuts = 0;
  std::atomic<bool> failed = false;
  SetStepFaultForTesting([&](std::string_view s) -> Result<void> {
    if (s == "cut") ++cuts;
    if (s == "noted" && !failed.exchange(true)) {
      Exec("UPDATE videos SET v_file = v_file + 1 WHERE id = '" + id + "'");
      return Fail(Error::Internal("injected"));
    }
    return {};
  });
  store::Job edit = Run(id, "edit", {{"trim_start", 2}, {"trim_end", 5}});
  ASSERT_EQ(edit.status, "done") << edit.error.value_or("");
  EXPECT_EQ(edit.attempts, 2);
  EXPECT_EQ(cuts, 2);
  store::Video v = Video(id);
  EXPECT_EQ(v.v_file, 2);
  EXPECT_DOUBLE_EQ(v.trim_offset, 2);
  EXPECT_NEAR(v.duration.value_or(0), 3, 0.1);
  EXPECT_NEAR(Duration(File(id, "video.mp4")), 3, 0.1);
}

// A 6 s, 64x48 video whose every second has a colour of its own (key frames every second),
// made once per program.
const char* const kColours[] = {"red", "lime", "blue", "white", "black", "yellow"};
const int kRgb[][3] = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                       {255, 255, 255}, {0, 0, 0},   {255, 255, 0}};

const std::string& ColourSeconds() {
  static const std::string path = [] {
    const std::string dir = testing::FixtureDir("zv-edit-colours");
    std::string graph;
    for (int i = 0; i < 6; ++i) {
      graph += fmt::format("color=c={}:s=64x48:r=25:d=1[c{}];", kColours[i], i);
    }
    graph += "[c0][c1][c2][c3][c4][c5]concat=n=6:v=1:a=0[out0];sine=d=6[out1]";
    std::string out = JoinPath(dir, "colours.mp4");
    ProcessResult r = RunProcess(
        {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         graph, "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-movflags", "+faststart", out},
        {});
    EXPECT_TRUE(r.status) << r.err;
    return out;
  }();
  return path;
}

// The index in kColours of the colour nearest to the frame at `at` seconds.
int ColourAt(const std::string& path, double at) {
  ProcessResult r = RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-ss",
                                fmt::format("{}", at), "-i", path, "-frames:v", "1", "-vf",
                                "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                               {});
  EXPECT_TRUE(r.status) << r.err;
  if (r.out.size() < 3) return -1;
  int best = -1;
  long best_distance = 0;
  for (int i = 0; i < 6; ++i) {
    long d = 0;
    for (int k = 0; k < 3; ++k) {
      const long diff = static_cast<unsigned char>(r.out[k]) - kRgb[i][k];
      d += diff * diff;
    }
    if (best < 0 || d < best_distance) best = i, best_distance = d;
  }
  return best;
}

// A clip is marked, then its parent is edited before the clip's job runs (the edit has the
// higher priority). The clip shows the seconds it was marked on, or fails saying why.
TEST_F(EditJobTest, AClipMarkedBeforeItsParentsEditShowsTheMarkedPicture) {
  struct Case {
    const char* name;
    double start, end;  // the clip, on the unedited parent
    nlohmann::json edit;
    std::vector<int> colours;  // of the clip's seconds; empty: the clip fails
    const char* error;
  };
  const Case cases[] = {
      {"trimmed in front", 2, 4, {{"trim_start", 1}, {"trim_end", 6}}, {2, 3}, nullptr},
      {"marked part cut away", 0.5, 2.5, {{"trim_start", 1}, {"trim_end", 6}}, {},
       "the part of the video this clip was marked on was cut away: make the clip again"},
      {"cropped",
       2,
       4,
       {{"crop", {{"x", 0}, {"y", 0}, {"w", 32}, {"h", 48}}}},
       {},
       "the video's picture changed after this clip was marked: make the clip again"},
  };
  // One heavy job at a time: the edits run first, by priority, then the clips.
  Patch({{"heavy_workers", 1}});
  std::vector<std::pair<int64_t, std::string>> clips;  // job, clip
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = fmt::format("vidcolour{:02}", n++);
    ASSERT_TRUE(lib_->EnsureDir(id));
    fs::copy_file(ColourSeconds(), lib_->VideoFile(id));
    AddVideoRow(id);
    auto probe = media::ProbeFile(tools_, st_, lib_->VideoFile(id));
    ASSERT_TRUE(probe);
    ASSERT_TRUE(store_->UpdateVideo(st_, id, MetaSet(*probe, lib_->VideoFile(id))));
    auto clip = CreateClip(*manager_, st_, id, "", c.start, c.end);
    ASSERT_TRUE(clip) << clip.error().message();
    store::JobFilter f;
    f.video_id = clip->id;
    clips.emplace_back(store_->ListJobs(st_, f).value().at(0).id, clip->id);
    ASSERT_TRUE(manager_->Enqueue(st_, id, "edit", c.edit, 40));
  }
  StartManager();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    store::Job job = WaitFinished(clips[i].first);
    if (c.error) {
      EXPECT_EQ(job.status, "failed") << c.name;
      EXPECT_EQ(job.error.value_or(""), c.error) << c.name;
      continue;
    }
    ASSERT_EQ(job.status, "done") << c.name << ": " << job.error.value_or("");
    const std::string video = lib_->VideoFile(clips[i].second);
    EXPECT_NEAR(Duration(video), c.end - c.start, 0.1) << c.name;
    for (size_t s = 0; s < c.colours.size(); ++s) {
      EXPECT_EQ(ColourAt(video, s + 0.5), c.colours[s]) << c.name << " second " << s;
    }
  }
}

// A failure after one step, then the automatic retry: the edit is made exactly once and the
// original is the unedited file. One test per step.
class EditFaultTest : public EditJobTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EditFaultTest, EditSurvivesAFailureAfterTheStep) {
  const std::string step = GetParam();
  // The video exists before the manager starts: its first pass removes folders without a row.
  const std::string id = AddReady("vid0000010");
  StartManager();
  std::atomic<int> cuts = 0;
  std::atomic<bool> failed = false;
  SetStepFaultForTesting([&](std::string_view s) -> Result<void> {
    if (s == "cut") ++cuts;
    if (s == step && !failed.exchange(true)) return Fail(Error::Internal("injected"));
    return {};
  });
  store::Job edit = Run(id, "edit", {{"trim_start", 2}, {"trim_end", 5}});
  ASSERT_EQ(edit.status, "done") << edit.error.value_or("");
  EXPECT_TRUE(failed);
  EXPECT_EQ(edit.attempts, 2);
  // Once the cut is in place, the second run does not cut the edited file again.
  const bool in_place = step == "replaced" || step == "recorded";
  EXPECT_EQ(cuts, in_place ? 1 : 2);
  store::Video v = Video(id);
  EXPECT_EQ(v.original_ext, "mp4");
  EXPECT_DOUBLE_EQ(v.trim_offset, 2);
  EXPECT_EQ(v.v_file, 1);
  EXPECT_NEAR(Duration(File(id, "video.mp4")), 3, 0.1);
  EXPECT_NEAR(Duration(File(id, "original.mp4")), 6, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Steps, EditFaultTest,
                         ::testing::Values("cut", "kept", "noted", "replaced", "recorded"));

class RevertFaultTest : public EditJobTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RevertFaultTest, RevertSurvivesAFailureAfterTheStep) {
  const std::string step = GetParam();
  // The video exists before the manager starts: its first pass removes folders without a row.
  const std::string id = AddReady("vid0000020");
  StartManager();
  ASSERT_TRUE(store_->CreateChapter(st_, id, "c", 3));
  store::Job edit = Run(id, "edit", {{"trim_start", 2}, {"trim_end", 5}});
  ASSERT_EQ(edit.status, "done") << edit.error.value_or("");
  std::atomic<bool> failed = false;
  SetStepFaultForTesting([&](std::string_view s) -> Result<void> {
    if (s == step && !failed.exchange(true)) return Fail(Error::Internal("injected"));
    return {};
  });
  store::Job revert = Run(id, "revert", nullptr);
  ASSERT_EQ(revert.status, "done") << revert.error.value_or("");
  EXPECT_TRUE(failed);
  store::Video v = Video(id);
  EXPECT_EQ(v.original_ext, "");
  EXPECT_EQ(v.source_ext, "");
  EXPECT_DOUBLE_EQ(v.trim_offset, 0);
  EXPECT_EQ(ChapterStarts(id), (std::vector<double>{3}));  // moved back exactly once
  EXPECT_NEAR(Duration(File(id, "video.mp4")), 6, 0.1);
  EXPECT_FALSE(Exists(File(id, "original.mp4")));
}

INSTANTIATE_TEST_SUITE_P(Steps, RevertFaultTest,
                         ::testing::Values("linked", "recorded", "unlinked"));

TEST_F(EditJobTest, AnOrphanedOriginalIsKeptNotReplaced) {
  const std::string id = AddReady("vid0000030");
  // An original.mp4 that the catalogue does not know of (an interrupted conversion left it).
  fs::copy_file(SixSecondVideo(), File(id, "original.mp4"));
  const auto before = IdentityOf(File(id, "original.mp4")).value();
  StartManager();
  store::Job edit = Run(id, "edit", {{"trim_start", 1}, {"trim_end", 4}});
  ASSERT_EQ(edit.status, "done") << edit.error.value_or("");
  EXPECT_EQ(IdentityOf(File(id, "original.mp4")).value(), before);
  EXPECT_EQ(Video(id).original_ext, "mp4");
}

// The other half of the kill test below: run as a child process, it starts a job engine on the
// parent's data folder and kills itself with SIGKILL right after the named step.
TEST(EditKillChild, KillsItselfAfterTheStep) {
  const char* arg = std::getenv("ZV_EDIT_KILL");
  if (arg == nullptr) GTEST_SKIP() << "run by EditKillTest";
  const std::string root_and_step(arg);
  const size_t bar = root_and_step.find('|');
  const std::string root = root_and_step.substr(0, bar);
  const std::string step = root_and_step.substr(bar + 1);
  auto lib = library::Library::New(root).value();
  auto pool = db::Open(JoinPath(root, "zv.db")).value();
  vault::State vault;
  store::Store store(*pool, vault, store::Desktop::kNo);
  events::Broker broker;
  media::Tools tools("ffmpeg", "ffprobe");
  Manager m(store, tools, lib, broker);
  SetStepFaultForTesting([step](std::string_view s) -> Result<void> {
    if (s == step) ::kill(::getpid(), SIGKILL);
    return {};
  });
  std::stop_source stop;
  m.Start(stop.get_token());
  WaitUntil([] { return false; }, std::chrono::seconds(120));
  ADD_FAILURE() << "the step never came";
}

class EditKillTest : public EditJobTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EditKillTest, EditSurvivesKillNineAfterTheStep) {
  const std::string step = GetParam();
  const std::string id = AddReady("vid0000040");
  auto job = manager_->Enqueue(st_, id, "edit", {{"trim_start", 2}, {"trim_end", 5}}, 40);
  ASSERT_TRUE(job);

  ::setenv("ZV_EDIT_KILL", (dir_.string() + "|" + step).c_str(), 1);
  ProcessResult child = RunProcess({fs::read_symlink("/proc/self/exe").string(),
                                    "--gtest_filter=EditKillChild.KillsItselfAfterTheStep"},
                                   {});
  ::unsetenv("ZV_EDIT_KILL");
  ASSERT_FALSE(child.status) << child.out;  // killed, not ended
  EXPECT_EQ(Job(job->id).status, "running");

  // The next start of the server runs the job again.
  NewManager();
  for (const char* kind : {"thumbs", "preview", "sprite", "intro", "chapter_thumbs"}) {
    manager_->SetHandlerForTesting(kind, [](Ctx&) -> Result<void> { return {}; });
  }
  StartManager();
  store::Job done = WaitFinished(job->id);
  ASSERT_EQ(done.status, "done") << done.error.value_or("");
  store::Video v = Video(id);
  EXPECT_EQ(v.original_ext, "mp4");
  EXPECT_DOUBLE_EQ(v.trim_offset, 2);
  EXPECT_EQ(v.v_file, 1);
  EXPECT_NEAR(Duration(File(id, "video.mp4")), 3, 0.1);
  EXPECT_NEAR(Duration(File(id, "original.mp4")), 6, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Steps, EditKillTest,
                         ::testing::Values("kept", "noted", "replaced", "recorded"));

}  // namespace
}  // namespace zv::jobs
