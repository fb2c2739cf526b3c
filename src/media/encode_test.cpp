/*
 * Checks the ffmpeg command lines in two ways: as exact argument lists built from hand-made
 * probes, and by running ffmpeg on fixture files and probing what comes out. The list tests need
 * no media file and compare the order of arguments too, so moving an option in a builder fails
 * them. WithAudio supplies their probes. The real runs write into directories from Fixtures and
 * judge the result through ProbeFile, IsFastStart and Decide, or through FieldCounts and
 * KeyFrameTimes, which start ffmpeg and ffprobe themselves.
 */
#include "media/encode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "media/picture.h"
#include "media/test_fixtures.h"

namespace zv::media {
namespace {

using testing::Fixture;
using testing::Fixtures;
using testing::TestTools;

const std::string kW = "-format_whitelist";
// Spelled out rather than taken from kVideoDemuxers, so a change to that list fails the argument
// tests until this copy follows.
const std::string kList = "mov,matroska,avi,asf,flv,mpeg,mpegvideo,mpegts,ogg";

// An empty `codec` leaves `audio` unset, which is how a silent file looks; `channels` is then
// ignored. Field order, sample aspect ratio and colour transfer keep their defaults, which add no
// picture filter to a transcode.
Probe WithAudio(std::string codec, int channels) {
  Probe p;
  p.duration = 10;
  p.video = VideoStream{.codec = "h264", .profile = "High", .pix_fmt = "yuv420p"};
  if (!codec.empty()) p.audio = AudioStream{std::move(codec), channels};
  return p;
}

TEST(EncodeTest, VideoArgs) {
  // An unset quality becomes 62 here but 20 for x264: -q:v rises with quality while -crf falls.
  EXPECT_EQ(VideoArgs(Encode{.encoder = "videotoolbox"}),
            (Args{"-c:v", "h264_videotoolbox", "-q:v", "62", "-profile:v", "high", "-allow_sw", "1",
                  "-force_key_frames", "expr:gte(t,n_forced*2)"}));
  // `threads` leaves no trace for the hardware encoder; it is an x264 setting.
  EXPECT_EQ(VideoArgs(Encode{.encoder = "videotoolbox", .quality = 55, .threads = 4}),
            (Args{"-c:v", "h264_videotoolbox", "-q:v", "55", "-profile:v", "high", "-allow_sw", "1",
                  "-force_key_frames", "expr:gte(t,n_forced*2)"}));
  EXPECT_EQ(VideoArgs(Encode{.encoder = "x264"}),
            (Args{"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-profile:v", "high",
                  "-force_key_frames", "expr:gte(t,n_forced*2)"}));
  // An empty encoder name also selects libx264. -threads appears because 2 is at least 1; the case
  // above leaves it out at 0.
  EXPECT_EQ(VideoArgs(Encode{.encoder = "", .quality = 23, .preset = "fast", .threads = 2}),
            (Args{"-c:v", "libx264", "-preset", "fast", "-crf", "23", "-profile:v", "high",
                  "-threads", "2", "-force_key_frames", "expr:gte(t,n_forced*2)"}));
}

TEST(EncodeTest, AudioArgs) {
  Probe aac = WithAudio("aac", 2), ac3 = WithAudio("ac3", 6), mono = WithAudio("opus", 1),
        silent = WithAudio("", 0);
  EXPECT_EQ(AudioArgs(nullptr, AudioMode::kCopySafe, 0), Args{"-an"});
  // Missing audio wins over kForce: there is nothing to encode.
  EXPECT_EQ(AudioArgs(&silent, AudioMode::kForce, 0), Args{"-an"});
  EXPECT_EQ(AudioArgs(&aac, AudioMode::kCopySafe, 0), (Args{"-c:a", "copy"}));
  EXPECT_EQ(AudioArgs(&aac, AudioMode::kForce, 128),
            (Args{"-c:a", "aac", "-b:a", "128k", "-ac", "2"}));
  // AC-3 is re-encoded even under kCopySafe. Its 6 channels become 2, and a bitrate of 0 becomes
  // 192k.
  EXPECT_EQ(AudioArgs(&ac3, AudioMode::kCopySafe, 0),
            (Args{"-c:a", "aac", "-b:a", "192k", "-ac", "2"}));
  // The channel count is capped at 2, not set to it, so mono stays mono. A negative bitrate falls
  // back like 0.
  EXPECT_EQ(AudioArgs(&mono, AudioMode::kCopySafe, -1),
            (Args{"-c:a", "aac", "-b:a", "192k", "-ac", "1"}));
}

TEST(EncodeTest, NormalizeArgs) {
  // The "?" in "0:a:0?" makes the audio mapping optional; without it ffmpeg refuses a file that
  // has no sound. -dn and -sn leave out data and subtitle streams.
  const Args head = {kW, kList, "-i", "in.mkv", "-map", "0:v:0", "-map", "0:a:0?",
                     "-map_metadata", "0", "-dn", "-sn"};
  const Args tail = {"-movflags", "+faststart", "-f", "mp4", "out.mp4"};
  auto with = [&](Args middle) {
    Args all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    Action action;
    Probe probe;
    Args middle;
  };
  // Rounds each side down to an even number, for example 1281 to 1280, because 4:2:0 stores one
  // colour sample for two pixels each way.
  const Args vf = {"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p"};
  const Args x264 = {"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-profile:v", "high",
                     "-force_key_frames", "expr:gte(t,n_forced*2)", "-pix_fmt", "yuv420p"};
  auto join = [](std::initializer_list<Args> parts) {
    Args all;
    for (const Args& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // kNone and kRemux give the same full copy. kAudio re-encodes even stereo AAC, which kTranscode
  // copies, so the action and not only the codec decides about the audio.
  for (const Case& c : std::vector<Case>{
           {Action::kNone, WithAudio("aac", 2), {"-c", "copy"}},
           {Action::kRemux, WithAudio("", 0), {"-c", "copy"}},
           {Action::kAudio, WithAudio("opus", 2),
            {"-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-ac", "2"}},
           {Action::kAudio, WithAudio("aac", 2),
            {"-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-ac", "2"}},
           {Action::kTranscode, WithAudio("aac", 2), join({vf, x264, {"-c:a", "copy"}})},
           {Action::kTranscode, WithAudio("ac3", 6),
            join({vf, x264, {"-c:a", "aac", "-b:a", "192k", "-ac", "2"}})},
           {Action::kTranscode, WithAudio("", 0), join({vf, x264, {"-an"}})},
       }) {
    EXPECT_EQ(NormalizeArgs("in.mkv", "out.mp4", c.action, c.probe, Encode{}), with(c.middle))
        << ActionName(c.action);
  }
}

TEST(EncodeTest, CutArgs) {
  Probe p = WithAudio("aac", 2);
  // The length is 0.04 s, below the 0.05 s limit; the 0.06 s cut further down is accepted.
  EXPECT_EQ(CutArgs("in.mp4", "out.mp4", p, 10, 10.04, std::nullopt, Precision::kKeyFrames, {})
                .error()
                .message(),
            "empty range");
  EXPECT_FALSE(CutArgs("in.mp4", "out.mp4", p, 10, 5, std::nullopt, Precision::kExact, {}));
  // -ss stands before -i and seeks in the input, so -t carries the length (10.06 − 10 = 0.060) and
  // not the end time. make_zero shifts the timestamps of the copied streams to start at zero.
  EXPECT_EQ(CutArgs("in.mp4", "out.mp4", p, 10, 10.06, std::nullopt, Precision::kKeyFrames, {})
                .value(),
            (Args{"-ss", "10.000", kW, kList, "-i", "in.mp4", "-t", "0.060", "-map", "0:v:0",
                  "-map", "0:a:0?", "-dn", "-sn", "-c", "copy", "-avoid_negative_ts", "make_zero",
                  "-movflags", "+faststart", "-f", "mp4", "out.mp4"}));
  // Copied video cannot be cropped, so a crop re-encodes even under kKeyFrames. The audio is then
  // encoded as well, although this AAC could be copied.
  EXPECT_EQ(CutArgs("in.mp4", "out.mp4", p, 1.5, 4, Rect{0, 180, 1280, 720},
                    Precision::kKeyFrames, Encode{.audio_bitrate = 160})
                .value(),
            (Args{"-ss", "1.500", kW, kList, "-i", "in.mp4", "-t", "2.500", "-map", "0:v:0",
                  "-map", "0:a:0?", "-dn", "-sn", "-vf",
                  "crop=1280:720:0:180,scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p", "-c:v",
                  "libx264", "-preset", "medium", "-crf", "20", "-profile:v", "high",
                  "-force_key_frames", "expr:gte(t,n_forced*2)", "-pix_fmt",
                  "yuv420p", "-c:a", "aac", "-b:a", "160k", "-ac", "2", "-movflags", "+faststart",
                  "-f", "mp4", "out.mp4"}));
  Probe silent = WithAudio("", 0);
  Args precise =
      CutArgs("in.mp4", "out.mp4", silent, 0, 2, std::nullopt, Precision::kExact, {}).value();
  // Fourteen arguments come first: -ss, -t and -i with their values, the whitelist pair, two -map
  // pairs, -dn and -sn. The video filter therefore starts at index 14.
  EXPECT_EQ(precise[14], "-vf");
  EXPECT_EQ(precise[15], "scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p");
  // Counted from the end: -an is followed by the five arguments -movflags, +faststart, -f, mp4 and
  // the output path.
  EXPECT_EQ(precise[precise.size() - 6], "-an");
}

TEST(EncodeTest, RectJson) {
  nlohmann::json j = Rect{1, 2, 3, 4};
  // nlohmann::json keeps object keys sorted, hence h, w, x, y and not the order of the fields.
  EXPECT_EQ(j.dump(), R"({"h":4,"w":3,"x":1,"y":2})");
  EXPECT_EQ(j.get<Rect>(), (Rect{1, 2, 3, 4}));
}

TEST(EncodeTest, RealNormalizeAndCut) {
  std::string dir = Fixtures::Get().NewDir("encode");
  struct Case {
    std::string fixture;
    Action action;
    std::string video, audio;
  };
  for (const Case& c : std::vector<Case>{
           {"slow.mp4", Action::kRemux, "h264", "aac"},
           {"ac3.mp4", Action::kAudio, "h264", "aac"},
           {"hevc.mkv", Action::kTranscode, "h264", "aac"},
           {"silent.mp4", Action::kTranscode, "h264", ""},
       }) {
    std::string src = Fixture(c.fixture);
    Probe probe = ProbeFile(TestTools(), {}, src).value();
    std::string out = JoinPath(dir, c.fixture + ".out.mp4");
    double last = 0;
    auto r = Normalize(TestTools(), {}, src, out, c.action, probe, [&last](double f) { last = f; },
                       Encode{.preset = "ultrafast"});
    ASSERT_TRUE(r) << c.fixture << ": " << r.error().message();
    // The last progress report of a finished run is exactly 1, whatever rounding the earlier ones
    // had.
    EXPECT_EQ(last, 1.0);
    Probe made = ProbeFile(TestTools(), {}, out).value();
    EXPECT_EQ(made.video->codec, c.video) << c.fixture;
    EXPECT_EQ(made.audio ? made.audio->codec : "", c.audio) << c.fixture;
    if (made.audio) {
      EXPECT_LE(made.audio->channels, 2);
    }
    EXPECT_TRUE(IsFastStart(out).value()) << c.fixture;
    // The output must satisfy the same decision that sends files to conversion, or a converted
    // file would be due for conversion again.
    EXPECT_EQ(Decide(made, out).action, Action::kNone) << c.fixture;
  }

  std::string src = Fixture("fast.mp4");
  Probe probe = ProbeFile(TestTools(), {}, src).value();
  std::string out = JoinPath(dir, "cut.mp4");
  // A null progress function is accepted. The crop forces a re-encode, so the cut can start at 0.5
  // s without waiting for a key frame. The odd width 101 tests the rounding.
  ASSERT_TRUE(Cut(TestTools(), {}, src, out, probe, nullptr, 0.5, 1.5, Rect{20, 10, 101, 80},
                  Precision::kKeyFrames, Encode{.preset = "ultrafast"}));
  Probe cut = ProbeFile(TestTools(), {}, out).value();
  EXPECT_EQ(cut.video->width, 100);  // made even
  EXPECT_EQ(cut.video->height, 80);
  EXPECT_NEAR(cut.duration, 1.0, 0.1);
  // Writes over the first cut. Without a crop the streams are copied; starting at 0, where the
  // video begins, keeps the length close to 1 s.
  ASSERT_TRUE(Cut(TestTools(), {}, src, out, probe, nullptr, 0, 1, std::nullopt,
                  Precision::kKeyFrames, Encode{}));
  EXPECT_NEAR(ProbeFile(TestTools(), {}, out).value().duration, 1.0, 0.1);
}

// Whole frames, square pixels and SDR stills cost filters; a plain stream gets none of them, so
// its conversion's command line stays what it was.
TEST(EncodeTest, PictureFiltersOnlyForStreamsThatNeedThem) {
  const VideoStream plain{.codec = "h264", .pix_fmt = "yuv420p", .field_order = "progressive",
                          .color_transfer = "bt709"};
  VideoStream interlaced = plain, bff = plain, anamorphic = plain, pq = plain, hlg = plain;
  interlaced.field_order = "tt";
  bff.field_order = "bb";
  // With samples of 64:45, a frame 720 wide would become trunc(720 * 64 / 45 / 2) * 2 = 1024 wide
  // at the same height.
  anamorphic.sar_num = 64;
  anamorphic.sar_den = 45;
  pq.color_transfer = "smpte2084";
  hlg.color_transfer = "arib-std-b67";
  const std::string deint = "bwdif=mode=send_frame:deint=all:parity=tff";
  const std::string square = "scale='trunc(iw*sar/2)*2':ih,setsar=1";
  const std::string zscale =
      "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
      "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
  struct Case {
    const VideoStream* video;
    ToneMap tone_map;
    std::string want;
  };
  // kKeep switches off only the tone mapping: the interlaced stream is still deinterlaced under
  // it. SDR streams get no colour filter under kZscale either.
  for (const Case& c : std::vector<Case>{
           {nullptr, ToneMap::kZscale, ""},
           {&plain, ToneMap::kZscale, ""},
           {&plain, ToneMap::kKeep, ""},
           {&interlaced, ToneMap::kKeep, deint},
           {&bff, ToneMap::kKeep, "bwdif=mode=send_frame:deint=all:parity=bff"},
           {&anamorphic, ToneMap::kZscale, square},
           {&pq, ToneMap::kKeep, ""},
           {&pq, ToneMap::kZscale, zscale},
           {&hlg, ToneMap::kZscale, zscale},
           {&hlg, ToneMap::kTonemap,
            "scale=in_color_matrix=bt2020:out_color_matrix=bt709,format=yuv420p,"
            "eq=saturation=1.6:gamma=1.1"},
       }) {
    EXPECT_EQ(PictureFilter(c.video, c.tone_map), c.want)
        << (c.video ? c.video->field_order + " " + c.video->color_transfer : "none");
  }

  Probe p = WithAudio("aac", 2);
  p.video->field_order = "progressive";
  const Args plain_args = NormalizeArgs("in.mkv", "out.mp4", Action::kTranscode, p, Encode{});
  // Gives the value after -vf, or an empty string when the list has no filter.
  auto filter_of = [](const Args& args) {
    auto vf = std::find(args.begin(), args.end(), "-vf");
    return vf == args.end() ? std::string() : *(vf + 1);
  };
  EXPECT_EQ(filter_of(plain_args), "scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p");
  p.video->field_order = "tt";
  p.video->sar_num = 64;
  p.video->sar_den = 45;
  p.video->color_transfer = "smpte2084";  // the playable file keeps its HDR
  EXPECT_EQ(filter_of(NormalizeArgs("in.mkv", "out.mp4", Action::kTranscode, p, Encode{})),
            deint + "," + square + ",scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p");
  // The crop follows the squaring, so its numbers count square pixels, and precedes the even-size
  // scale, so an odd crop is still rounded.
  EXPECT_EQ(filter_of(CutArgs("in.mp4", "out.mp4", p, 1, 3, Rect{0, 0, 640, 360},
                              Precision::kKeyFrames, Encode{})
                          .value()),
            deint + "," + square + ",crop=640:360:0:0,scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p");
  // The readable part of a file that ends early.
  Args kept = NormalizeArgs("in.mp4", "out.mp4", Action::kRemux, p, Encode{}, 2.12);
  // Positions 4 and 5 come right after the whitelist pair, -i and the path. Placed there, -t
  // limits the output, and the seconds are written with three decimals.
  EXPECT_EQ(std::vector<std::string>(kept.begin() + 4, kept.begin() + 6),
            (std::vector<std::string>{"-t", "2.120"}));
}

// idet's counts over a whole file: {tff, bff, progressive}.
std::array<int, 3> FieldCounts(const std::string& path) {
  // idet only inspects the frames and reports in ffmpeg's log, which goes to stderr; "-f null -"
  // throws the decoded frames away.
  ProcessResult r = RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-i", path, "-vf", "idet",
                                "-an", "-f", "null", "-"},
                               {});
  EXPECT_TRUE(r.status) << r.err;
  std::array<int, 3> counts{};
  size_t at = r.err.find("Multi frame detection:");
  EXPECT_NE(at, std::string::npos) << r.err;
  // GoogleTest's ASSERT macros need a void function, so the failure is recorded above and the zero
  // counts are returned by hand.
  if (at == std::string::npos) return counts;
  // A space in the format matches any run of blanks, so padded numbers are read too.
  std::sscanf(r.err.c_str() + at, "Multi frame detection: TFF: %d BFF: %d Progressive: %d",
              &counts[0], &counts[1], &counts[2]);
  return counts;
}

TEST(EncodeTest, InterlacedSourceIsStoredAsWholeFrames) {
  const std::string src = Fixture("interlaced.mp4");
  const auto [tff, bff, progressive] = FieldCounts(src);
  // With a progressive fixture the checks on the output would pass even if nothing was
  // deinterlaced.
  ASSERT_GT(tff, 40) << "the fixture is interlaced";

  Probe probe = ProbeFile(TestTools(), {}, src).value();
  std::string out = JoinPath(Fixtures::Get().NewDir("interlaced"), "out.mp4");
  // The action comes from Decide, so this also shows that an interlaced H.264 file is chosen for
  // re-encoding; a copy would keep its fields and fail the counts below.
  ASSERT_TRUE(Normalize(TestTools(), {}, src, out, Decide(probe, src).action, probe, nullptr,
                        Encode{.preset = "ultrafast"}));
  const auto [out_tff, out_bff, out_progressive] = FieldCounts(out);
  EXPECT_GT(out_progressive, 40);
  // idet judges by picture content, so a few misread frames are tolerated.
  EXPECT_LT(out_tff + out_bff, 10);
  Probe made = ProbeFile(TestTools(), {}, out).value();
  EXPECT_EQ(made.video->field_order, "progressive");
  // One frame per field would give 50.
  EXPECT_NEAR(made.video->fps, 25, 0.01);  // one frame per frame
}

// The times of a file's video key frames, then its duration.
std::vector<double> KeyFrameTimes(const std::string& path) {
  // "-skip_frame nokey" makes the decoder drop all but key frames, and the csv form prints one
  // bare time per line.
  ProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-skip_frame",
                                "nokey", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
                                path},
                               {});
  EXPECT_TRUE(r.status) << r.err;
  std::vector<double> times;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) times.push_back(std::stod(line));
  }
  // Ending with the duration lets a caller check the stretch after the last key frame like any
  // other gap.
  times.push_back(ProbeFile(TestTools(), {}, path).value().duration);
  return times;
}

// Seeking lands on a key frame: one every 2 s keeps a seek on a slow link short.
TEST(EncodeTest, ReEncodedVideoHasAKeyFrameEveryTwoSeconds) {
  std::string dir = Fixtures::Get().NewDir("keyframes");
  std::string src = Fixture("long.mp4");
  Probe probe = ProbeFile(TestTools(), {}, src).value();
  std::string out = JoinPath(dir, "cut.mp4");
  // An exact cut re-encodes with the same video arguments as a transcode.
  ASSERT_TRUE(Cut(TestTools(), {}, src, out, probe, nullptr, 3, 12, std::nullopt,
                  Precision::kExact, Encode{.preset = "ultrafast"}));
  std::vector<double> times = KeyFrameTimes(out);
  // One entry is the duration, so two mean that at least one key frame was found.
  ASSERT_GE(times.size(), 2U);
  for (size_t i = 1; i < times.size(); ++i) {
    // A key frame is forced on the first frame at or after 0, 2, 4 s and so on, which can be
    // slightly late; the extra 0.05 s allows for that.
    EXPECT_LE(times[i] - times[i - 1], 2.05) << "after " << times[i - 1];
  }
}

TEST(EncodeTest, CopyFileWrites0644) {
  std::string dir = Fixtures::Get().NewDir("copy");
  std::string from = JoinPath(dir, "a"), to = JoinPath(dir, "b");
  ASSERT_TRUE(WriteFileAtomic(from, "content", 0600));
  ASSERT_TRUE(CopyFile(from, to));
  EXPECT_EQ(ReadFileToString(to).value(), "content");
  // Masking with 0755 removes the file type bits from st_mode. umask() returns the previous mask
  // while setting 0022, and the expected mode is 0644 less that previous mask: 0644 under 0022,
  // 0600 under 0077.
  EXPECT_EQ(StatPath(to)->st_mode & 0755, 0644u & ~static_cast<unsigned>(::umask(0022)));
  EXPECT_FALSE(CopyFile(JoinPath(dir, "missing"), to));
}

}  // namespace
}  // namespace zv::media
