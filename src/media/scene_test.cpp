/*
 * Tests crop and intro detection at two levels. Parsing and scoring get hand-made text shaped like
 * ffmpeg's filter output, and the argument lists are compared in full. The tests named Real run
 * the actual tools on fixture videos and also cover a missing file and a token stopped before the
 * call. The helpers Repeat, Black, Silence and Cut write the lines that the patterns in the parser
 * must find.
 */
#include "media/scene.h"

#include <gtest/gtest.h>

#include "media/test_fixtures.h"

namespace zv::media {
namespace {

using testing::Fixture;
using testing::TestTools;

// The prefix with its frame number checks that the parser finds a box in the middle of a line.
std::string Repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "[Parsed_bbox_0 @ 0x1] n:" + std::to_string(i) + " " + line + "\n";
  return out;
}

TEST(SceneTest, Median) {
  std::vector<int> odd = {5, 1, 3};
  EXPECT_EQ(Median(odd), 3);
  EXPECT_EQ(odd, (std::vector<int>{1, 3, 5}));
  std::vector<int> even = {4, 1, 3, 2};
  EXPECT_EQ(Median(even), 3);  // the upper middle
}

TEST(SceneTest, CropSamples) {
  // The drawbox numbers on the same line come in another order and must not be taken for a box.
  EXPECT_EQ(ParseCropSample(Repeat("crop=1920:800:0:140 drawbox=0:140:1920:800", 5)),
            (Rect{0, 140, 1920, 800}));
  // x 1 and y 139 round down to 0 and 138. The edges 1918 and 940 then give 1918 by 802, one pixel
  // more than the printed box on each axis.
  EXPECT_EQ(ParseCropSample(Repeat("crop=1917:801:1:139", 3)), (Rect{0, 138, 1918, 802}));
  // A width of exactly 16 is still refused.
  EXPECT_EQ(ParseCropSample(Repeat("crop=16:400:100:0", 3)), std::nullopt);
  EXPECT_EQ(ParseCropSample("nothing useful\n"), std::nullopt);
  EXPECT_EQ(CropSampleArgs("v.mp4", 12),
            (Args{"-hide_banner", "-nostdin", "-ss", "12.000", "-format_whitelist",
                  "mov,matroska,avi,asf,flv,mpeg,mpegvideo,mpegts,ogg", "-i", "v.mp4", "-t", "2",
                  "-vf", "bbox=min_val=24", "-an", "-f", "null", "-"}));
}

TEST(SceneTest, RealCropDetect) {
  auto r = CropDetect(TestTools(), {}, Fixture("letterbox.mp4"), 160, 120, 4);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Rect{0, 14, 160, 90}));  // y 15 and height 91 rounded down to even
  // No sample prints a box for a file that cannot be opened, so the result is the given frame size
  // and not an error.
  auto whole = CropDetect(TestTools(), {}, "/nonexistent.mp4", 640, 360, 10);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (Rect{0, 0, 640, 360}));
  // With the token already stopped, the whole-frame fallback must not hide the cancellation.
  std::stop_source stop;
  stop.request_stop();
  auto cancelled = CropDetect(TestTools(), stop.get_token(), Fixture("letterbox.mp4"), 160, 120, 4);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::kCancelled));
}

TEST(SceneTest, IntroArgs) {
  // Half of 7 s is below the cap, while half of 600 s is cut to 120.
  EXPECT_EQ(IntroWindow(7), 3.5);
  EXPECT_EQ(IntroWindow(600), 120);
  const std::string wl = "mov,matroska,avi,asf,flv,mpeg,mpegvideo,mpegts,ogg";
  EXPECT_EQ(IntroArgs("v.mp4", Audio::kPresent, 45),
            (Args{"-hide_banner", "-nostdin", "-t", "45.000", "-format_whitelist", wl, "-i",
                  "v.mp4", "-vf", "blackdetect=d=0.2:pix_th=0.10,scdet=threshold=12", "-af",
                  "silencedetect=noise=-45dB:d=0.4", "-f", "null", "-"}));
  // Index 10 is the first argument after the video filter, where -af stands when there is audio.
  EXPECT_EQ(IntroArgs("v.mp4", Audio::kNone, 45)[10], "-an");
}

// std::to_string prints six decimals, so 30.4 reaches the parser as 30.400000.
std::string Black(double a, double b) {
  return "[blackdetect @ 0x1] black_start:" + std::to_string(a) + " black_end:" +
         std::to_string(b) + " black_duration:" + std::to_string(b - a) + "\n";
}
// Start and end stand on separate lines, as the scorer reads them with two patterns and pairs them
// by order.
std::string Silence(double a, double b) {
  return "[silencedetect @ 0x2] silence_start: " + std::to_string(a) +
         "\n[silencedetect @ 0x2] silence_end: " + std::to_string(b) +
         " | silence_duration: " + std::to_string(b - a) + "\n";
}
// The score is fixed because only the time counts in the scoring.
std::string Cut(double t) {
  return "[scdet @ 0x3] lavfi.scd.score: 40.100, lavfi.scd.time: " + std::to_string(t) + "\n";
}

TEST(SceneTest, ScoreIntro) {
  struct Case {
    std::string name, err;
    double window;
    std::optional<double> end;
    std::string message;
  };
  // In the first case the cut at 30.42 lies 0.02 s after the black ends, so it adds 1 to 4 and
  // supplies the time. "Too late" ends at 119.8, beyond the limit of 119.5. The short silence
  // lasts 0.5 s, so the cut beside it earns nothing, yet it is still counted in the message. The
  // last case rebuilds the silence as 10 to 12, which overlaps the black span and gives 4.
  for (const Case& c : std::vector<Case>{
           {"black, silence and cut", Black(29.8, 30.4) + Silence(29.7, 30.5) + Cut(30.42), 45,
            30.42, "intro ends at 30.42s (confidence 5)"},
           {"black alone", Black(10, 10.5), 45, 10.5, "intro ends at 10.50s (confidence 2)"},
           {"too early", Black(1, 1.5), 45, std::nullopt, "no intro found (1 black, 0 silent, 0 cuts)"},
           {"too late", Black(119, 119.8), 120, std::nullopt,
            "no intro found (1 black, 0 silent, 0 cuts)"},
           {"earliest of equals", Black(39.5, 40) + Black(14.5, 15), 45, 15,
            "intro ends at 15.00s (confidence 2)"},
           {"silence on a cut", Silence(20, 21) + Cut(21.3), 45, 21.3,
            "intro ends at 21.30s (confidence 2)"},
           {"silence alone", Silence(20, 21), 45, std::nullopt,
            "no intro found (0 black, 1 silent, 0 cuts)"},
           {"short silence ignored", Silence(20, 20.5) + Cut(20.5), 45, std::nullopt,
            "no intro found (0 black, 1 silent, 1 cuts)"},
           {"silence end without start", "silence_end: 12 | silence_duration: 2\n" + Black(11, 12),
            45, 12, "intro ends at 12.00s (confidence 4)"},
       }) {
    IntroResult r = ScoreIntro(c.err, c.window);
    EXPECT_EQ(r.end, c.end) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
}

TEST(SceneTest, RealDetectIntro) {
  std::string path = Fixture("intro.mp4");
  auto r = DetectIntro(TestTools(), {}, path, Audio::kPresent, 20);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->end, 5.0) << r->message;
  EXPECT_EQ(r->message, "intro ends at 5.00s (confidence 5)");

  // Without the silence filter the black span drops from 4 to 2; the cut still adds 1 and the time
  // stays the same.
  auto silent = DetectIntro(TestTools(), {}, path, Audio::kNone, 20);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->message, "intro ends at 5.00s (confidence 3)");

  // Half of 7 s is 3.5, under the minimum window of 4.
  auto short_one = DetectIntro(TestTools(), {}, path, Audio::kPresent, 7);
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->message, "video too short");
  EXPECT_FALSE(short_one->end);

  auto missing = DetectIntro(TestTools(), {}, "/nonexistent.mp4", Audio::kNone, 60);
  ASSERT_TRUE(missing);  // ffmpeg printed its complaint: parsed, nothing found
  EXPECT_EQ(missing->message, "no intro found (0 black, 0 silent, 0 cuts)");

  std::stop_source stop;
  stop.request_stop();
  auto cancelled = DetectIntro(TestTools(), stop.get_token(), path, Audio::kPresent, 20);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::kCancelled));
}

}  // namespace
}  // namespace zv::media
