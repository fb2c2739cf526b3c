/*
 * Checks the helpers for error lines, times, output tails, progress and name lists on literal
 * input, then runs the installed ffmpeg through the shared TestTools(). Successful runs read a
 * generated lavfi picture and write to the null muxer, so they need no media files. A Tools built
 * with names that do not exist provides the start failures without touching the shared instance.
 * Progress callbacks append to local vectors without a lock because FFmpeg calls them on the
 * test's own thread.
 */
#include "media/tools.h"

#include <gtest/gtest.h>

#include <thread>

#include "media/test_fixtures.h"

namespace zv::media {
namespace {

using testing::TestTools;

// Blank output falls back to the error's text, and to a fixed phrase when there is no error
// either. Output with any text wins over the error, as the third case shows.
TEST(ToolsTest, LastLineKeepsTheLastNonEmptyLine) {
  Error exit_error = Error::Internal("exit status 1");
  struct Case {
    std::string output;
    const Error* error;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"", nullptr, "unknown error"},
           {"  \n\t", &exit_error, "exit status 1"},
           {"first\nsecond\n  last one  \n\n", &exit_error, "last one"},
           {"only", nullptr, "only"},
           {std::string(400, 'x'), nullptr, std::string(300, 'x')},
       }) {
    EXPECT_EQ(LastLine(c.output, c.error), c.want) << c.output;
  }
}

// 83.33333 covers rounding, 0.06 the padding with zeros.
TEST(ToolsTest, FfHasThreeDecimals) {
  for (auto [in, want] : std::vector<std::pair<double, std::string>>{
           {12.5, "12.500"}, {0, "0.000"}, {2, "2.000"}, {83.33333, "83.333"}, {0.06, "0.060"}}) {
    EXPECT_EQ(Ff(in), want);
  }
}

// Two writes of 5000 bytes make 10000, so the oldest 1808 must go, which leaves 3192 of the 5000
// 'a's. The 9000-byte write covers a single piece larger than the whole buffer.
TEST(ToolsTest, TailBufferKeepsTheLast8192Bytes) {
  TailBuffer tail;
  tail.Write(std::string(5000, 'a'));
  tail.Write(std::string(5000, 'b'));
  std::string got = tail.Contents();
  ASSERT_EQ(got.size(), 8192u);
  EXPECT_EQ(got, std::string(3192, 'a') + std::string(5000, 'b'));
  tail.Write(std::string(9000, 'c'));
  EXPECT_EQ(tail.Contents(), std::string(8192, 'c'));
}

// Lines that must report nothing: no number, zero, a negative number, trailing characters after
// the digits, and other keys, among them the similar out_time_ms.
TEST(ToolsTest, ProgressLines) {
  std::vector<double> seen;
  ProgressFunc record = [&seen](double f) { seen.push_back(f); };
  for (std::string_view line : {"out_time_us=N/A", "out_time_us=0", "out_time_us=", "frame=12",
                                "out_time_us=-5", "out_time_ms=5000000", "out_time_us=12x"}) {
    HandleProgressLine(line, 10, record);
  }
  EXPECT_TRUE(seen.empty());
  HandleProgressLine("out_time_us=2500000", 10, record);
  HandleProgressLine("out_time_us=99000000", 10, record);  // past the duration
  HandleProgressLine("out_time_us=2500000", 0, record);    // unknown duration
  // 2500000 us is 2.5 s of 10, hence 0.25. 99 s would give 9.9 and is capped at 0.999. The line
  // with duration 0 adds nothing, so only two values arrive.
  EXPECT_EQ(seen, (std::vector<double>{0.25, 0.999}));
}

// The legend line "V..... = Video" also starts with a six-character field, but its second field is
// "=", so "Video" must not be taken for an encoder.
TEST(ToolsTest, ParsesTheEncoderList) {
  auto names = ParseEncoderList(
      "Encoders:\n V..... = Video\n ------\n V....D libx264              libx264 H.264\n"
      " A..... aac                  AAC (Advanced Audio Coding)\n");
  EXPECT_TRUE(names.contains("libx264"));
  EXPECT_TRUE(names.contains("aac"));
  EXPECT_FALSE(names.contains("Video"));
}

// As with encoders, the legend "T.. = Timeline support" passes the width check but yields "=", not
// "Timeline". The last two checks need the installed ffmpeg to have tonemap, and show that a
// binary that cannot start gives false rather than an error.
TEST(ToolsTest, ParsesTheFilterList) {
  auto names = ParseFilterList(
      "Filters:\n  T.. = Timeline support\n TS. bwdif             V->V       Deinterlace\n"
      " .SC zscale            V->V       Apply resizing\n");
  EXPECT_TRUE(names.contains("bwdif"));
  EXPECT_TRUE(names.contains("zscale"));
  EXPECT_FALSE(names.contains("Timeline"));
  EXPECT_TRUE(TestTools().HasFilter("tonemap"));
  EXPECT_FALSE(Tools("zv-no-such-ffmpeg", "zv-no-such-ffprobe").HasFilter("tonemap"));
}

TEST(ToolsTest, HasEncoderAsksTheInstalledFfmpegOnce) {
  EXPECT_TRUE(TestTools().HasEncoder("libx264"));
  EXPECT_TRUE(TestTools().HasEncoder("libwebp"));
  EXPECT_FALSE(TestTools().HasEncoder("h264_videotoolbox"));  // not on Linux
  Tools broken("zv-no-such-ffmpeg", "zv-no-such-ffprobe");
  // The first question fails to start the binary; the second must still answer false.
  EXPECT_FALSE(broken.HasEncoder("libx264"));
  EXPECT_FALSE(broken.HasEncoder("aac"));
}

// The duration passed, 4, matches the source's own length, so fractions can come close to 1 before
// the end. Every value but the last must stay within (0, 0.999], which leaves 1 as the sign of
// success.
TEST(ToolsTest, FFmpegReportsProgressThenExactlyOne) {
  std::vector<double> seen;
  auto r = TestTools().FFmpeg({}, [&seen](double f) { seen.push_back(f); },
                              {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=4", "-f",
                               "null", "-"},
                              4);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1.0);
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_GT(seen[i], 0);
    EXPECT_LE(seen[i], 0.999);
  }

  // With duration 0 no fraction can be worked out, so the final 1 is the only call.
  seen.clear();
  r = TestTools().FFmpeg({}, [&seen](double f) { seen.push_back(f); },
                         {"-f", "lavfi", "-i", "testsrc=duration=1", "-f", "null", "-"}, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, std::vector<double>{1.0});
}

// An empty progress function must be accepted here. ffmpeg's own failures read the same from both
// methods, but a start failure differs: FFmpeg passes it on unchanged, while FFmpegOut puts
// "ffmpeg: " before it.
TEST(ToolsTest, FailuresGiveTheLastLine) {
  auto r = TestTools().FFmpeg({}, nullptr, {"-i", "/nonexistent/in.mp4", "-f", "null", "-"}, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ffmpeg: /nonexistent/in.mp4: No such file or directory");

  auto out = TestTools().FFmpegOut({}, {"-i", "/nonexistent/in.mp4", "-f", "null", "-"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "ffmpeg: /nonexistent/in.mp4: No such file or directory");

  Tools missing("zv-no-such-ffmpeg", "zv-no-such-ffprobe");
  auto start = missing.FFmpeg({}, nullptr, {"-version"}, 0);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().message(), "zv-no-such-ffmpeg: executable file not found in $PATH");
  auto start_out = missing.FFmpegOut({}, {"-version"});
  ASSERT_FALSE(start_out);
  EXPECT_EQ(start_out.error().message(),
            "ffmpeg: zv-no-such-ffmpeg: executable file not found in $PATH");
}

TEST(ToolsTest, CancelledHalfWayIsCancelledNotFailed) {
  std::stop_source stop;
  bool stopped = false;
  // An endless source: only the cancellation ends this run.
  auto r = TestTools().FFmpeg(
      stop.get_token(),
      [&](double f) {
        // The stop is requested from inside the callback at the first positive fraction, which
        // proves that the run was under way. -re holds the source to real time.
        if (f > 0 && !stopped) {
          stopped = true;
          stop.request_stop();
        }
      },
      {"-re", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "null", "-"}, 1000);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kCancelled)) << r.error().message();

  std::stop_source out_stop;
  // FFmpegOut has no progress callback to stop from, so a second thread does it after 300 ms. The
  // jthread is declared after out_stop and is therefore joined before out_stop is destroyed.
  std::jthread stopper([&out_stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    out_stop.request_stop();
  });
  auto out = TestTools().FFmpegOut(out_stop.get_token(),
                                   {"-f", "lavfi", "-i", "testsrc", "-f", "null", "-"});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Is(ErrorKind::kCancelled)) << out.error().message();
}

}  // namespace
}  // namespace zv::media
