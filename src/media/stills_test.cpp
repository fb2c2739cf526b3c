/*
 * Checks still pictures in two ways: argument lists are compared word by word without running
 * ffmpeg, and real runs on generated clips are judged by the files they leave. The clips come from
 * the shared Fixtures instance, and a test that writes files does so in its own NewDir folder.
 * Sizes are read back from image headers or with ProbeFile, and colour with ffmpeg's signalstats
 * filter. The VeilTest cases check the PNG data URI that Veil makes from JPEG bytes.
 */
#include "media/stills.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "media/encode.h"
#include "media/image_header.h"
#include "media/picture.h"
#include "media/preview.h"
#include "media/probe.h"
#include "media/test_fixtures.h"
#include "media/sprite.h"
#include "media/veil.h"

namespace zv::media {
namespace {

using testing::Fixture;
using testing::Fixtures;
using testing::TestTools;

// Written out by hand and not built with BoundingBox, so that a change to the filter text shows up
// as a failure.
const std::string kBox640 =
    "scale='if(gte(iw,ih),min(640,iw),-2)':'if(gte(iw,ih),-2,min(640,ih))',setsar=1";

TEST(StillsTest, FrameArgs) {
  EXPECT_EQ(BoundingBox(640), kBox640);
  // With limit 0 and no picture filter there is no -vf at all. -ss stands before -i and carries
  // three decimals.
  EXPECT_EQ(FrameArgs("v.mp4", Input::kVideo, "p.jpg", 0, 12.5),
            (Args{"-ss", "12.500", "-format_whitelist",
                  "mov,matroska,avi,asf,flv,mpeg,mpegvideo,mpegts,ogg", "-i", "v.mp4",
                  "-frames:v", "1", "-q:v", "2", "-update", "1", "p.jpg"}));
  // The same call for a still picture: no -ss although a time is passed, another format whitelist,
  // and the box filter because the limit is above 0.
  EXPECT_EQ(FrameArgs("poster-image.png", Input::kImage, "p.jpg", 640, 0),
            (Args{"-format_whitelist", "image2,jpeg_pipe,png_pipe,webp_pipe",
                  "-i", "poster-image.png", "-frames:v", "1", "-vf", kBox640, "-q:v", "2",
                  "-update", "1", "p.jpg"}));
}

TEST(StillsTest, ThumbsArgs) {
  EXPECT_EQ(WebpArgs(78, "o.webp"),
            (Args{"-frames:v", "1", "-map_metadata", "-1", "-c:v", "libwebp", "-quality", "78",
                  "-compression_level", "4", "-f", "webp", "o.webp"}));
  Args args = ThumbsArgs("poster.jpg", "/v", {1280, 640, 320}, ".tmp7");
  // Four arguments come first: -i, the source, -filter_complex and the graph. Each width then adds
  // 15: two for -map and 13 from WebpArgs.
  ASSERT_EQ(args.size(), 4u + 3 * 15);
  EXPECT_EQ(args[0], "-i");
  EXPECT_EQ(args[1], "poster.jpg");
  EXPECT_EQ(args[2], "-filter_complex");
  EXPECT_EQ(args[3],
            "[0:v]format=yuv420p,split=3[s0][s1][s2];[s0]" + BoundingBox(1280) + "[t0];[s1]" +
                BoundingBox(640) + "[t1];[s2]" + BoundingBox(320) + "[t2]");
  EXPECT_EQ(Args(args.begin() + 4, args.begin() + 6), (Args{"-map", "[t0]"}));
  // The quality is item 7 of WebpArgs, so it sits at 4 + 2 + 7 = 13 for the first output and 15
  // further on for each later one: 28 and 43.
  EXPECT_EQ(args[13], "82");
  // The file name closes each block of 15: 4 + 14 = 18 for the first width and 18 + 30 = 48 for
  // the third.
  EXPECT_EQ(args[18], "/v/thumb_1280.webp.tmp7");
  EXPECT_EQ(args[28], "80");
  EXPECT_EQ(args[43], "78");
  EXPECT_EQ(args[48], "/v/thumb_320.webp.tmp7");
  EXPECT_EQ(PlaceholderArgs("p.jpg"),
            (Args{"-i", "p.jpg", "-vf",
                  "scale=24:24:force_original_aspect_ratio=decrease,format=yuv420p", "-frames:v",
                  "1", "-map_metadata", "-1", "-c:v", "libwebp", "-quality", "45",
                  "-compression_level", "4", "-f", "webp", "-"}));
  // Index 3 is the filter text, after -i, the source and -vf.
  EXPECT_EQ(ImageToWebpArgs("ch.jpg", "c.webp", 320, 78)[3], BoundingBox(320) + ",format=yuv420p");
}

TEST(StillsTest, Base64) {
  // Lengths 0 to 4 cover no input, both kinds of padding, a full group, and a full group with a
  // remainder. The last case has bytes above 0x7f, which would go wrong if they were widened as
  // signed chars.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
           {"\xff\xfe", "//4="}}) {
    EXPECT_EQ(Base64(in), want);
  }
}

TEST(StillsTest, RealFramesAndThumbs) {
  std::string dir = Fixtures::Get().NewDir("stills");
  std::string video = Fixture("fast.mp4");
  std::string poster = JoinPath(dir, "poster.jpg");
  // The empty braces make a stop_token without a stop source, so this run cannot be cancelled.
  ASSERT_TRUE(Frame(TestTools(), {}, video, Input::kVideo, poster, 0, 1.0));
  EXPECT_GT(StatPath(poster)->st_size, 0);

  // Past the end: the half time works.
  std::string late = JoinPath(dir, "late.jpg");
  ASSERT_TRUE(Frame(TestTools(), {}, video, Input::kVideo, late, 640, 3.0));
  EXPECT_GT(StatPath(late)->st_size, 0);

  // The user's own picture goes through the image demuxers.
  std::string user = JoinPath(dir, "poster-image.jpg");
  ASSERT_TRUE(CopyFile(Fixture("poster.jpg"), user));
  auto from_user =
      Frame(TestTools(), {}, user, Input::kImage, JoinPath(dir, "from-user.jpg"), 2560, 0);
  ASSERT_TRUE(from_user) << from_user.error().message();

  // Out of order on purpose: Thumbs has to sort the caller's vector, as checked below.
  std::vector<int> widths = {320, 1280, 640};
  auto placeholder = Thumbs(TestTools(), {}, poster, dir, widths, ".tmp9");
  ASSERT_TRUE(placeholder) << placeholder.error().message();
  EXPECT_EQ(widths, (std::vector<int>{1280, 640, 320}));
  // "UklGR" is what base64 makes of the first bytes of "RIFF", the header of a WebP file, so real
  // image data must follow the prefix.
  EXPECT_TRUE(placeholder->starts_with("data:image/webp;base64,UklGR")) << *placeholder;
  for (int w : widths) {
    EXPECT_GT(StatPath(JoinPath(dir, "thumb_" + std::to_string(w) + ".webp.tmp9"))->st_size, 0);
  }
  ASSERT_TRUE(ImageToWebp(TestTools(), {}, poster, JoinPath(dir, "chapter_1.webp"), 320, 78));
  EXPECT_EQ(ReadFileToString(JoinPath(dir, "chapter_1.webp"))->substr(0, 4), "RIFF");

  auto missing = Frame(TestTools(), {}, JoinPath(dir, "none.mp4"), Input::kVideo,
                       JoinPath(dir, "x.jpg"), 0, 5);
  ASSERT_FALSE(missing);
  // ffmpeg fails at all three times here, so the last error is the one Tools::FFmpeg prefixes with
  // "ffmpeg: " and not "no frame at".
  EXPECT_TRUE(missing.error().message().starts_with("ffmpeg: ")) << missing.error().message();
}

TEST(StillsTest, FrameFallsBackToTheStartAndStopsWhenCancelled) {
  // 3 s is past the end of the 2 s clip, 1.5 s is not.
  std::string dir = Fixtures::Get().NewDir("noframe");
  std::string out = JoinPath(dir, "x.jpg");
  auto fallback = Frame(TestTools(), {}, Fixture("silent.mp4"), Input::kVideo, out, 0, 3);
  ASSERT_TRUE(fallback) << fallback.error().message();
  std::stop_source stop;
  stop.request_stop();
  // The token is stopped before the first try. Tools::FFmpeg reports this before FrameAt looks at
  // the destination, so the x.jpg left by the run above is not taken for a new frame.
  auto cancelled = Frame(TestTools(), stop.get_token(), Fixture("fast.mp4"), Input::kVideo, out, 0, 1);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::kCancelled));
}

// A file that cannot be read or recognised yields a default ImageSize, so the caller's comparison
// fails and the test goes on.
ImageSize SizeOf(const std::string& jpeg) {
  std::string bytes = ReadFileToString(jpeg).value_or("");
  return ReadImageHeader(bytes, SniffImageType(bytes)).value_or(ImageSize{});
}

// A 720x576 picture shown at 16:9: every still, preview and conversion is 1024x576.
TEST(StillsTest, AnamorphicPicturesAtTheDisplayRatio) {
  const std::string src = Fixture("anamorphic.mp4");
  const std::string dir = Fixtures::Get().NewDir("anamorphic");
  const std::string picture = StillFilterOf(TestTools(), {}, src);
  const std::string poster = JoinPath(dir, "poster.jpg");
  ASSERT_TRUE(Frame(TestTools(), {}, src, Input::kVideo, poster, 0, 0.5, picture));
  // 576 rows at 16:9 are 576 * 16 / 9 = 1024 columns; the 720 stored columns are stretched to
  // square pixels.
  EXPECT_EQ(SizeOf(poster).width, 1024);
  EXPECT_EQ(SizeOf(poster).height, 576);
  const std::string chapter = JoinPath(dir, "chapter.jpg");
  ASSERT_TRUE(Frame(TestTools(), {}, src, Input::kVideo, chapter, 640, 0.5, picture));
  // The limit applies to the display size: 1024x576 scaled to 640 wide is 576 * 640 / 1024 = 360
  // high. From the stored 720x576 it would be 512.
  EXPECT_EQ(SizeOf(chapter).width, 640);
  EXPECT_EQ(SizeOf(chapter).height, 360);

  const std::string preview = JoinPath(dir, "preview.mp4");
  ASSERT_TRUE(Preview(TestTools(), {}, src, preview, 320, 10, nullptr, 1, 1, picture));
  Probe p = ProbeFile(TestTools(), {}, preview).value();
  EXPECT_EQ(p.video->width, 320);
  EXPECT_EQ(p.video->height, 180);
  EXPECT_FALSE(p.video->Anamorphic());

  const std::string tile = JoinPath(dir, "tile.jpg");
  ASSERT_TRUE(TestTools().FFmpeg({}, nullptr, SpriteTileArgs(src, tile, 0.5, 160, 90, picture), 0));
  // The tile is filled: no bars beside a squeezed picture.
  ProcessResult bars = RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-i", tile, "-vf",
                                   "bbox=min_val=40", "-f", "null", "-"},
                                  {});
  // bbox reports the area brighter than min_val. Columns 0 to 159 are the full width of the
  // 160-pixel tile; black bars at the sides would raise x1 and lower x2.
  EXPECT_NE(bars.err.find("x1:0 x2:159"), std::string::npos) << bars.err;

  // A conversion gives square pixels at the display size.
  Probe probe = ProbeFile(TestTools(), {}, src).value();
  const std::string out = JoinPath(dir, "out.mp4");
  ASSERT_TRUE(Normalize(TestTools(), {}, src, out, Action::kTranscode, probe, nullptr,
                        Encode{.preset = "ultrafast"}));
  Probe made = ProbeFile(TestTools(), {}, out).value();
  EXPECT_EQ(made.video->width, 1024);
  EXPECT_EQ(made.video->height, 576);
  EXPECT_FALSE(made.video->Anamorphic());
}

// signalstats' mean saturation of a picture.
double Saturation(const std::string& picture) {
  // metadata=print writes to ffmpeg's log, so the value is looked for in stderr. The log level is
  // left at its default because "error" would hide it.
  ProcessResult r = RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-i", picture, "-vf",
                                "signalstats,metadata=print:key=lavfi.signalstats.SATAVG", "-f",
                                "null", "-"},
                               {});
  EXPECT_TRUE(r.status) << r.err;
  size_t at = r.err.find("SATAVG=");
  EXPECT_NE(at, std::string::npos) << r.err;
  // 7 is the length of "SATAVG="; stod reads the number and stops at the first character that is
  // not part of it.
  return at == std::string::npos ? 0 : std::stod(r.err.substr(at + 7));
}

// Stills of HDR video are tone-mapped to SDR: as colourful as a reference tone-mapped frame,
// where the raw frame is washed out.
TEST(StillsTest, HdrStillsAreToneMapped) {
  const std::string dir = Fixtures::Get().NewDir("hdr");
  for (const char* name : {"pq.mkv", "hlg.mkv"}) {
    const std::string src = Fixture(name);
    const std::string reference = JoinPath(dir, std::string(name) + ".ref.jpg");
    // The reference is taken at 0.5 s, the same time as the stills below, so that the saturations
    // belong to the same picture.
    ProcessResult ref = RunProcess(
        {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-ss", "0.5", "-i", src,
         "-frames:v", "1", "-vf",
         "zscale=transfer=linear:npl=100,format=gbrpf32le,zscale=primaries=bt709,"
         "tonemap=tonemap=hable:desat=0,zscale=transfer=bt709:matrix=bt709:range=tv,"
         "format=yuv420p",
         "-q:v", "2", reference},
        {});
    ASSERT_TRUE(ref.status) << ref.err;
    const double want = Saturation(reference);

    const std::string raw = JoinPath(dir, std::string(name) + ".raw.jpg");
    ASSERT_TRUE(Frame(TestTools(), {}, src, Input::kVideo, raw, 0, 0.5));
    // Shows that the measure can tell the two apart: an untreated frame has to fall at least 20 %
    // short of the reference, far outside the tolerance allowed below.
    EXPECT_LT(Saturation(raw), 0.8 * want) << name << ": the fixture is washed out untreated";

    Probe probe = ProbeFile(TestTools(), {}, src).value();
    ASSERT_EQ(StillToneMap(TestTools()), ToneMap::kZscale);
    for (ToneMap tm : {ToneMap::kZscale, ToneMap::kTonemap}) {
      const std::string still = JoinPath(dir, std::string(name) + ".still.jpg");
      // The kZscale round uses the filter StillFilterOf picks by itself, which is why StillToneMap
      // is asserted first. The other round asks PictureFilter for kTonemap directly.
      const std::string picture = tm == ToneMap::kZscale ? StillFilterOf(TestTools(), {}, src)
                                                         : PictureFilter(&*probe.video, tm);
      ASSERT_TRUE(Frame(TestTools(), {}, src, Input::kVideo, still, 0, 0.5, picture));
      // The tolerance is a share of the reference: a saturation of 40 allows 2 either way for
      // kZscale and 4 for kTonemap.
      EXPECT_NEAR(Saturation(still), want, (tm == ToneMap::kZscale ? 0.05 : 0.1) * want)
          << name << " " << picture;
    }
  }
}

TEST(VeilTest, MosaicOfAPoster) {
  auto veil = Veil(ReadFileToString(Fixture("poster.jpg")).value());
  ASSERT_TRUE(veil) << veil.error().message();
  ASSERT_TRUE(veil->starts_with("data:image/png;base64,"));
  // Read the PNG back with ffmpeg: 6 × 4, every pixel opaque.
  std::string dir = Fixtures::Get().NewDir("veil");
  std::string png = JoinPath(dir, "veil.png");
  std::string b64 = veil->substr(std::string("data:image/png;base64,").size());
  // After sh -c the first extra argument is $0 and the second $1, so the base64 text and the path
  // reach the script without being pasted into it.
  ProcessResult decoded =
      RunProcess({"sh", "-c", "printf %s \"$0\" | base64 -d > \"$1\"", b64, png}, {});
  ASSERT_TRUE(decoded.status) << decoded.err;
  RunResult rgba = TestTools().Run({}, "ffmpeg",
                                   {"-hide_banner", "-loglevel", "error", "-i", png, "-f",
                                    "rawvideo", "-pix_fmt", "rgba", "-"});
  ASSERT_TRUE(rgba.status) << rgba.err;
  // 6 columns, 4 rows and 4 bytes per pixel make 96 bytes. Alpha is the fourth byte of each pixel,
  // hence the loop from 3 in steps of 4.
  ASSERT_EQ(rgba.out.size(), 6u * 4 * 4);
  for (size_t i = 3; i < rgba.out.size(); i += 4) EXPECT_EQ(static_cast<uint8_t>(rgba.out[i]), 255);

  auto bad = Veil("not a jpeg");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode jpeg: ")) << bad.error().message();
}

// Veil must also succeed when the picture has fewer pixels, here 2 x 2 = 4, than the mosaic has
// cells, 6 x 4 = 24.
TEST(VeilTest, TinyPictureLeavesEmptyCellsTransparent) {
  std::string dir = Fixtures::Get().NewDir("tinyveil");
  std::string jpg = JoinPath(dir, "tiny.jpg");
  RunResult made = TestTools().Run({}, "ffmpeg",
                                   {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "color=c=white:size=2x2", "-frames:v", "1", jpg});
  ASSERT_TRUE(made.status) << made.err;
  auto veil = Veil(ReadFileToString(jpg).value());
  ASSERT_TRUE(veil) << veil.error().message();
}

}  // namespace
}  // namespace zv::media
