/*
 * Tests sprite sheets and, under PreviewTest, the short preview clips. Layout, tile times and
 * argument lists are checked without starting a process. RealSheet and RealClips run ffmpeg on
 * fixture videos and inspect the files it wrote. Output goes into directories obtained from
 * Fixtures, with a separate frames directory for each sheet so that tiles of one run cannot stand
 * in for those of another.
 */
#include "media/sprite.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/file.h"
#include "media/preview.h"
#include "media/probe.h"
#include "media/test_fixtures.h"

namespace zv::media {
namespace {

using testing::Fixture;
using testing::Fixtures;
using testing::TestTools;

TEST(SpriteTest, Plan) {
  struct Case {
    double duration;
    int w, h, tile, max_tiles;
    double min_interval;
    SpriteResult want;
  };
  // For 40 s the tile limit alone would give 0.4 s, so the minimum interval of 2 decides: 20 tiles
  // in 10 by 2. Three hours want 108 s and get the 120 step, which makes 90 tiles. Twenty hours
  // want 720 s, above the ladder and already whole minutes. The 7 s case wants one tile of 7 s and
  // takes the step of 10.
  for (const Case& c : std::vector<Case>{
           {40, 1920, 1080, 160, 100, 2, {2, 10, 2, 160, 90, 20}},
           {3 * 3600, 1920, 1080, 160, 100, 1, {120, 10, 9, 160, 90, 90}},
           {20 * 3600, 1920, 1080, 160, 100, 1, {720, 10, 10, 160, 90, 100}},
           {40, 1080, 1920, 160, 100, 2, {2, 10, 2, 90, 160, 20}},
           {40, 1920, 800, 160, 100, 2, {2, 10, 2, 160, 66, 20}},
           {40, 0, 0, 160, 100, 2, {2, 10, 2, 160, 90, 20}},
           {0.5, 160, 120, 160, 100, 1, {1, 1, 1, 160, 120, 1}},
           {7, 160, 120, 160, 0, 0, {10, 1, 1, 160, 120, 1}},  // max tiles 0 counts as 1
       }) {
    auto got = PlanSprite(c.duration, c.w, c.h, c.tile, c.max_tiles, c.min_interval);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.duration << " " << c.w << "x" << c.h;
  }
  EXPECT_EQ(PlanSprite(0, 1, 1, 160, 100, 1).error().message(), "unknown duration");
  SpriteResult half = PlanSprite(0.5, 0, 0, 160, 100, 1).value();
  // The middle of the 1 s interval would be 0.5, the very end of the clip; the cap moves it to
  // 0.25.
  EXPECT_EQ(SpriteTileTime(half, 0, 0.5), 0.25);
  SpriteResult forty = PlanSprite(40, 0, 0, 160, 100, 2).value();
  EXPECT_EQ(SpriteTileTime(forty, 0, 40), 1);
  EXPECT_EQ(SpriteTileTime(forty, 19, 40), 39);
  // Tile 20 is one past the plan: its middle would be 41, so the cap at 40 - 0.25 applies.
  EXPECT_EQ(SpriteTileTime(forty, 20, 40), 39.75);
}

TEST(SpriteTest, Args) {
  EXPECT_EQ(SpriteTileName(12), "f_00012.jpg");
  // With no picture filter given, the chain must begin directly with the scale.
  EXPECT_EQ(SpriteTileArgs("v.mp4", "/f/f_00000.jpg", 1, 160, 90),
            (Args{"-ss", "1.000", "-format_whitelist",
                  "mov,matroska,avi,asf,flv,mpeg,mpegvideo,mpegts,ogg", "-i", "v.mp4",
                  "-frames:v", "1", "-vf",
                  "scale=160:90:force_original_aspect_ratio=decrease,pad=160:90:(ow-iw)/2:(oh-ih)/2,"
                  "setsar=1",
                  "-q:v", "4", "-update", "1", "/f/f_00000.jpg"}));
  EXPECT_EQ(SpriteJoinArgs("/f", 10, 2, "/s.jpg"),
            (Args{"-framerate", "1", "-i", "/f/f_%05d.jpg", "-vf", "tile=10x2:color=black",
                  "-frames:v", "1", "-q:v", "4", "-update", "1", "-f", "image2", "/s.jpg"}));
}

TEST(SpriteTest, RealSheet) {
  std::string dir = Fixtures::Get().NewDir("sprite");
  std::string out = JoinPath(dir, "sprite.jpg");
  std::mutex mu;
  std::vector<double> seen;
  // The minimum of 0.1 s rises to the ladder's first step of 1 s, so 2 s of video give two tiles.
  // A 160x120 source at width 80 gives a height of 60.
  auto r = Sprite(TestTools(), {}, Fixture("fast.mp4"), out, JoinPath(dir, "frames/a"), 160, 120,
                  80, 100, 4,
                  [&](double f) {
                    std::lock_guard lock(mu);
                    seen.push_back(f);
                  },
                  2.0, 0.1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (SpriteResult{1, 2, 1, 80, 60, 2}));
  // The order is fixed even with parallel workers, because counting and reporting happen under one
  // lock. Two tiles share the first 0.9 and the join adds 1.0.
  EXPECT_EQ(seen, (std::vector<double>{0.45, 0.9, 1.0}));
  // Measures the written picture: two tiles of 80 side by side, one row of 60.
  RunResult size = TestTools().Run({}, "ffprobe",
                                   {"-v", "error", "-show_entries", "stream=width,height", "-of",
                                    "csv=p=0", out});
  EXPECT_EQ(size.out, "160,60\n");

  // A tile past the end of the file is replaced by the one before it.
  std::string past = JoinPath(dir, "past.jpg");
  // The stated 6 s exceed the clip. Tiles 0 and 1 fall at 0.5 and 1.5 s; the later ones have no
  // frame, so the copy is passed on from tile 1 up to tile 5.
  auto r2 = Sprite(TestTools(), {}, Fixture("fast.mp4"), past, JoinPath(dir, "frames/b"), 160, 120,
                   80, 100, 2, nullptr, 6.0, 1);
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(r2->count, 6);
  EXPECT_EQ(ReadFileToString(JoinPath(dir, "frames/b/f_00005.jpg")).value(),
            ReadFileToString(JoinPath(dir, "frames/b/f_00001.jpg")).value());

  // All tiles fail here, but only the error of frame 0 is returned, with its prefix.
  auto none = Sprite(TestTools(), {}, JoinPath(dir, "missing.mp4"), past,
                     JoinPath(dir, "frames/c"), 0, 0, 80, 100, 4, nullptr, 4, 1);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("sprite frame 0: ffmpeg: "))
      << none.error().message();

  // A token stopped beforehand must give the cancelled kind, not a "sprite frame 0" message.
  std::stop_source stop;
  stop.request_stop();
  auto cancelled = Sprite(TestTools(), stop.get_token(), Fixture("fast.mp4"), past,
                          JoinPath(dir, "frames/d"), 0, 0, 80, 100, 4, nullptr, 2, 1);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::kCancelled));
}

TEST(PreviewTest, Args) {
  const Args x264 = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "27", "-profile:v", "main"};
  EXPECT_EQ(PreviewEncoder(TestTools()), x264);
  const std::string filter =
      "scale='if(gte(iw,ih),min(320,iw),-2)':'if(gte(iw,ih),-2,min(320,ih))',setsar=1,fps=30,"
      "format=yuv420p";
  const std::string wl = "mov,matroska,avi,asf,flv,mpeg,mpegvideo,mpegts,ogg";
  Args out = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "27", "-profile:v", "main",
              "-pix_fmt", "yuv420p", "-an", "-movflags", "+faststart", "-f", "mp4", "p.mp4"};

  // A 9 s video is taken whole from one input, so a plain -vf is enough. The 0 before the duration
  // gives the same fps=30 filter as the 30 used below.
  PreviewPlan short_plan = PreviewArgs(x264, "v.mp4", "p.mp4", 320, 0, 9, 3);
  Args want = {"-format_whitelist", wl, "-i", "v.mp4", "-t", "9.000", "-vf", filter};
  want.insert(want.end(), out.begin(), out.end());
  EXPECT_EQ(short_plan.args, want);
  EXPECT_EQ(short_plan.progress_total, 9);

  // A 60 s video is sampled at a quarter, half and three quarters of its length. The final 0 gives
  // clips of 3 s, hence the total of 9. Each clip is an input of its own, and its timestamps are
  // reset before the concat.
  PreviewPlan long_plan = PreviewArgs(x264, "v.mp4", "p.mp4", 320, 30, 60, 0);
  want = {"-ss", "15.000", "-t", "3.000", "-format_whitelist", wl, "-i", "v.mp4",
          "-ss", "30.000", "-t", "3.000", "-format_whitelist", wl, "-i", "v.mp4",
          "-ss", "45.000", "-t", "3.000", "-format_whitelist", wl, "-i", "v.mp4",
          "-filter_complex",
          "[0:v:0]" + filter + ",setpts=PTS-STARTPTS[v0];[1:v:0]" + filter +
              ",setpts=PTS-STARTPTS[v1];[2:v:0]" + filter +
              ",setpts=PTS-STARTPTS[v2];[v0][v1][v2]concat=n=3:v=1:a=0[out]",
          "-map", "[out]"};
  want.insert(want.end(), out.begin(), out.end());
  EXPECT_EQ(long_plan.args, want);
  EXPECT_EQ(long_plan.progress_total, 9);

  // Each input takes eight arguments, so the start times stand at 1, 9 and 17. Three quarters of
  // 11 s is 8.25, from where 3 s would run past the end; the start is pulled back to 7.9, which
  // ends at 10.9.
  PreviewPlan eleven = PreviewArgs(x264, "v.mp4", "p.mp4", 320, 30, 11, 3);
  EXPECT_EQ(eleven.args[1], "2.750");
  EXPECT_EQ(eleven.args[9], "5.500");
  EXPECT_EQ(eleven.args[17], "7.900");
}

TEST(PreviewTest, RealClips) {
  std::string dir = Fixtures::Get().NewDir("preview");
  struct Case {
    std::string fixture;
    double duration, want;
  };
  // The 2 s fixture is kept whole, while the 60 s one becomes three clips of 1 s.
  for (const Case& c : std::vector<Case>{{"fast.mp4", 2, 2}, {"long.mp4", 60, 3}}) {
    std::string out = JoinPath(dir, c.fixture);
    double last = 0;
    auto r = Preview(TestTools(), {}, Fixture(c.fixture), out, 96, 10,
                     [&last](double f) { last = f; }, c.duration, 1);
    ASSERT_TRUE(r) << c.fixture << ": " << r.error().message();
    // The last progress value must be exactly 1, whatever came before it.
    EXPECT_EQ(last, 1.0);
    Probe p = ProbeFile(TestTools(), {}, out).value();
    // The tolerance allows for clips that end on a frame boundary; at 10 fps one frame lasts 0.1
    // s.
    EXPECT_NEAR(p.duration, c.want, 0.25) << c.fixture;
    EXPECT_FALSE(p.audio) << c.fixture;
    EXPECT_EQ(p.video->width, 96);
    EXPECT_EQ(p.video->height, 72);
    EXPECT_EQ(p.video->fps, 10);
  }
}

}  // namespace
}  // namespace zv::media
