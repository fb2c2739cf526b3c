/*
 * Checks the report parser, the browser-safe decision and the box walk, first on hand-written
 * input and then on real media. The early tests build JSON, Probe values or byte strings and run
 * no media tool, so a failure there points at the logic itself. The later ones run ffprobe through
 * TestTools on files from Fixture. The last test is about reach instead of results: after a
 * control run it expects that probing, Normalize and Frame leave a file named by a disguised
 * playlist unopened.
 */
#include "media/probe.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "base/file.h"
#include "media/encode.h"
#include "media/input.h"
#include "media/stills.h"
#include "media/test_fixtures.h"

namespace zv::media {
namespace {

using testing::Fixture;
using testing::Fixtures;
using testing::TestTools;

TEST(ProbeTest, ParseRate) {
  // "N/A" has a slash too, so it takes the same way as "0/0": its divisor reads as 0. Exact
  // comparison of doubles works because rounding ends in a division by 1000, and 333 / 1000 is the
  // same double as the literal 0.333.
  for (auto [in, want] : std::vector<std::pair<std::string, double>>{
           {"30000/1001", 29.97}, {"25/1", 25}, {"0/0", 0}, {"24", 24}, {"", 0}, {"x/2", 0},
           {"1/3", 0.333}, {"2/3", 0.667}, {"N/A", 0}}) {
    EXPECT_EQ(ParseRate(in), want) << in;
  }
}

// Pins the whole argument list, so a demuxer added to or dropped from the whitelist fails here.
// HLS is not on it, which the playlist test at the end relies on.
TEST(ProbeTest, ArgsRestrictTheDemuxers) {
  EXPECT_EQ(ProbeArgs("/lib/v/source.mp4"),
            (Args{"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                  "-format_whitelist", "mov,matroska,avi,asf,flv,mpeg,mpegvideo,mpegts,ogg",
                  "/lib/v/source.mp4"}));
}

// The report makes several fallbacks act at once: cover art stands before the real video, the
// average rate is "0/0", the container duration is "N/A", and the old rotate tag contradicts the
// side data. The path does not exist, so the size can only come from the report.
TEST(ProbeTest, ReportReadsOnlyWhatItNeeds) {
  auto p = ParseProbeReport(R"({
    "streams": [
      {"codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
       "disposition": {"attached_pic": 1}},
      {"codec_type": "data", "codec_name": "bin_data"},
      {"codec_type": "audio", "codec_name": "aac", "channels": 2},
      {"codec_type": "audio", "codec_name": "ac3", "channels": 6},
      {"codec_type": "video", "codec_name": "h264", "profile": "High", "pix_fmt": "yuv420p",
       "width": 1920, "height": 1080, "avg_frame_rate": "0/0", "r_frame_rate": "30000/1001",
       "duration": "12.5", "tags": {"rotate": "90"},
       "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90.0},
                          {"side_data_type": "Other"}]},
      {"codec_type": "video", "codec_name": "hevc", "width": 10, "height": 10}
    ],
    "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "duration": "N/A", "size": "1234",
               "bit_rate": "800000", "unknown": {"x": 1}}
  })", "/nonexistent");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->format_name, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(p->duration, 12.5);  // from the video stream, the container said N/A
  EXPECT_EQ(p->size, 1234);
  EXPECT_EQ(p->bitrate, 800000);
  ASSERT_TRUE(p->audio);
  EXPECT_EQ(p->audio->codec, "aac");
  ASSERT_TRUE(p->video);
  EXPECT_EQ(p->video->codec, "h264");
  EXPECT_EQ(p->video->fps, 29.97);
  EXPECT_EQ(p->video->rotation, -90);  // side data wins over the tag
  EXPECT_EQ(p->video->width, 1080);
  EXPECT_EQ(p->video->height, 1920);

  // Malformed text must come back as an error and not as an exception. Only the prefix is
  // compared, as the rest is the JSON library's wording.
  auto bad = ParseProbeReport("{not json", "/nonexistent");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("ffprobe json: ")) << bad.error().message();
}

TEST(ProbeTest, Compatibility) {
  struct Case {
    std::string codec, profile, pix_fmt;
    int bit_depth;
    bool want;
  };
  // Several rows break a single rule to show that each check works alone: a 4:4:4 profile with
  // plain yuv420p, or "High" with yuv420p but a depth of 10. Depth 0 in the second row means
  // unknown and is accepted.
  for (const Case& c : std::vector<Case>{
           {"h264", "High", "yuv420p", 8, true},
           {"h264", "High", "yuvj420p", 0, true},
           {"h264", "High 10", "yuv420p10le", 10, false},
           {"h264", "High 4:4:4 Predictive", "yuv420p", 8, false},
           {"h264", "High 4:2:2", "yuv420p", 8, false},
           {"h264", "High", "yuvj422p", 8, false},
           {"h264", "High", "yuv420p", 10, false},
           {"hevc", "Main", "yuv420p", 8, false},
       }) {
    Probe p;
    p.video = VideoStream{.codec = c.codec, .profile = c.profile, .pix_fmt = c.pix_fmt,
                          .bit_depth = c.bit_depth};
    EXPECT_EQ(p.VideoCompatible(), c.want) << c.profile << " " << c.pix_fmt;
  }
  // An empty Probe shows how the two differ: missing video is not compatible, while missing sound
  // is.
  Probe none;
  EXPECT_FALSE(none.VideoCompatible());
  EXPECT_TRUE(none.AudioCompatible());
  for (auto [codec, want] : std::vector<std::pair<std::string, bool>>{
           {"aac", true}, {"mp3", true}, {"opus", false}, {"ac3", false}}) {
    Probe p;
    p.audio = AudioStream{codec, 2};
    EXPECT_EQ(p.AudioCompatible(), want) << codec;
  }
}

// None of these paths needs to exist. Decide opens a file only when video and audio have passed
// and both the extension and the format say MP4, and each case here returns before that.
TEST(ProbeTest, DecideWithoutFiles) {
  Probe h264;
  h264.video = VideoStream{.codec = "h264", .profile = "High", .pix_fmt = "yuv420p"};
  h264.audio = AudioStream{"aac", 2};
  h264.format_name = "matroska,webm";
  Decision mkv = Decide(h264, "/x/source.mkv");
  EXPECT_EQ(mkv.action, Action::kRemux);
  EXPECT_EQ(mkv.reason, "container .mkv");
  EXPECT_EQ(Decide(h264, "/x.y/source").reason, "container ");

  Probe opus = h264;
  opus.audio = AudioStream{"opus", 2};
  Decision audio = Decide(opus, "/x/source.MP4");
  EXPECT_EQ(audio.action, Action::kAudio);
  EXPECT_EQ(audio.reason, "audio opus not browser-safe");

  Probe hevc;
  hevc.video = VideoStream{.codec = "hevc", .pix_fmt = "yuv420p"};
  Decision t = Decide(hevc, "/x/a.mkv");
  EXPECT_EQ(t.action, Action::kTranscode);
  EXPECT_EQ(t.reason, "video hevc  yuv420p not browser-safe");
  EXPECT_EQ(ActionName(t.action), "transcode");
}

// Builds one box: the size as four big-endian bytes, the type, then `body` zero bytes. The size is
// written as given and not derived from the body, so a test can state a wrong one. A truthful box
// has size 8 + body, as in Box(16, "ftyp", 8).
std::string Box(uint32_t size, std::string_view type, size_t body) {
  std::string b;
  for (int shift : {24, 16, 8, 0}) b += static_cast<char>((size >> shift) & 0xff);
  b += type;
  b += std::string(body, '\0');
  return b;
}

TEST(ProbeTest, IsFastStartWalksTopLevelBoxes) {
  std::string dir = Fixtures::Get().NewDir("boxes");
  // Size 1 sends the walk to the 64-bit size, here 24: 8 header bytes, 8 for that size and 8 of
  // body. The next box therefore starts at offset 24.
  std::string large = Box(1, "free", 0);
  for (int shift = 56; shift >= 0; shift -= 8) large += static_cast<char>((24ull >> shift) & 0xff);
  large += std::string(8, '\0');
  std::string many;
  // Uses up all 64 steps of the walk, so the moov box placed after them is the 65th and is not
  // reached.
  for (int i = 0; i < 64; ++i) many += Box(8, "free", 0);
  struct Case {
    std::string name, content;
    bool want;
    std::string error;
  };
  // In "to-end" the size 0 claims the rest of the file, so the moov after it is not looked at.
  // "short" has fewer than the 8 bytes of a header, which is an answer of false and no error.
  for (const Case& c : std::vector<Case>{
           {"moov-first", Box(16, "ftyp", 8) + Box(8, "moov", 0) + Box(8, "mdat", 0), true, ""},
           {"mdat-first", Box(16, "ftyp", 8) + Box(8, "mdat", 0) + Box(8, "moov", 0), false, ""},
           {"large-size", large + Box(8, "moov", 0), true, ""},
           {"tiny-size", Box(4, "free", 0) + Box(8, "moov", 0), false, "bad box size"},
           {"to-end", Box(0, "free", 0) + Box(8, "moov", 0), false, ""},
           {"short", "abc", false, ""},
           {"64-boxes", many + Box(8, "moov", 0), false, ""},
       }) {
    std::string path = JoinPath(dir, c.name);
    ASSERT_TRUE(WriteFileAtomic(path, c.content));
    auto r = IsFastStart(path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // A broken box walk keeps the file as it is.
  Probe p;
  p.video = VideoStream{.codec = "h264", .profile = "High", .pix_fmt = "yuv420p"};
  p.format_name = "mov,mp4,m4a,3gp,3g2,mj2";
  std::string broken = JoinPath(dir, "broken.mp4");
  ASSERT_TRUE(WriteFileAtomic(broken, Box(4, "free", 0)));
  Decision d = Decide(p, broken);
  EXPECT_EQ(d.action, Action::kNone);
  EXPECT_EQ(d.reason, "already browser-safe");
}

TEST(ProbeTest, RealFiles) {
  struct Case {
    std::string fixture;
    std::string video_codec;  // empty: no video
    int width, height, rotation;
    std::string audio_codec;  // empty: no audio
    int channels;
    Action action;
    std::string reason;
  };
  // Sizes are as displayed: rotated.mp4 is expected as 120x160 with its turn of -90. The checks
  // below also want each fixture to last about 2 s and each video to run at 25 frames per second.
  for (const Case& c : std::vector<Case>{
           {"fast.mp4", "h264", 160, 120, 0, "aac", 1, Action::kNone, "already browser-safe"},
           {"slow.mp4", "h264", 160, 120, 0, "aac", 1, Action::kRemux,
            "moov atom at end (no faststart)"},
           {"hevc.mkv", "hevc", 160, 120, 0, "aac", 1, Action::kTranscode,
            "video hevc Main yuv420p not browser-safe"},
           {"vp9.webm", "vp9", 160, 120, 0, "opus", 1, Action::kTranscode,
            "video vp9 Profile 0 yuv420p not browser-safe"},
           {"mpeg4.avi", "mpeg4", 160, 120, 0, "mp3", 1, Action::kTranscode,
            "video mpeg4 Simple Profile yuv420p not browser-safe"},
           {"10bit.mp4", "h264", 160, 120, 0, "", 0, Action::kTranscode,
            "video h264 High 10 yuv420p10le not browser-safe"},
           {"rotated.mp4", "h264", 120, 160, -90, "aac", 1, Action::kNone, "already browser-safe"},
           {"silent.mp4", "h264", 160, 120, 0, "", 0, Action::kRemux,
            "moov atom at end (no faststart)"},
           {"ac3.mp4", "h264", 160, 120, 0, "ac3", 6, Action::kAudio, "audio ac3 not browser-safe"},
           {"cover.m4a", "", 0, 0, 0, "aac", 1, Action::kNone, ""},
       }) {
    std::string path = Fixture(c.fixture);
    auto p = ProbeFile(TestTools(), {}, path);
    ASSERT_TRUE(p) << c.fixture << ": " << p.error().message();
    EXPECT_NEAR(p->duration, 2, 0.1) << c.fixture;
    EXPECT_GT(p->size, 0);
    ASSERT_EQ(p->audio.has_value(), !c.audio_codec.empty()) << c.fixture;
    if (p->audio) {
      EXPECT_EQ(p->audio->codec, c.audio_codec) << c.fixture;
      EXPECT_EQ(p->audio->channels, c.channels) << c.fixture;
    }
    ASSERT_EQ(p->video.has_value(), !c.video_codec.empty()) << c.fixture;
    if (!p->video) continue;  // cover art is no video
    EXPECT_EQ(p->video->codec, c.video_codec) << c.fixture;
    EXPECT_EQ(p->video->width, c.width) << c.fixture;
    EXPECT_EQ(p->video->height, c.height) << c.fixture;
    EXPECT_EQ(p->video->rotation, c.rotation) << c.fixture;
    EXPECT_EQ(p->video->fps, 25) << c.fixture;
    Decision d = Decide(*p, path);
    EXPECT_EQ(d.action, c.action) << c.fixture;
    EXPECT_EQ(d.reason, c.reason) << c.fixture;
  }
  auto missing = ProbeFile(TestTools(), {}, "/nonexistent/a.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ffprobe: /nonexistent/a.mp4: No such file or directory");
}

// Watches one file for being opened or read.
class OpenWatch {
 public:
  // Non-blocking, because Touched reads until the queue is empty and would otherwise hang there.
  // The file has to exist by now, since inotify watches an existing path.
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { ::close(fd_); }
  // Empties the event queue, so each call answers for the time since the previous one. With no
  // events left read returns -1, which ends the loop.
  bool Touched() {
    char buf[4096];
    bool any = false;
    while (::read(fd_, buf, sizeof buf) > 0) any = true;
    return any;
  }

 private:
  int fd_;
};

// What players honour and a plain width and height leave out: the pixel shape, the fields and
// the transfer.
TEST(ProbeTest, PixelShapeFieldsAndTransfer) {
  Probe ana = ProbeFile(TestTools(), {}, Fixture("anamorphic.mp4")).value();
  ASSERT_TRUE(ana.video);
  EXPECT_EQ(ana.video->width, 1024);  // as shown, not as stored (720)
  EXPECT_EQ(ana.video->height, 576);
  EXPECT_TRUE(ana.video->Anamorphic());
  EXPECT_EQ(Decide(ana, Fixture("anamorphic.mp4")).action, Action::kNone);  // browsers stretch it

  Probe il = ProbeFile(TestTools(), {}, Fixture("interlaced.mp4")).value();
  ASSERT_TRUE(il.video);
  EXPECT_TRUE(il.video->Interlaced());
  EXPECT_TRUE(il.video->TopFieldFirst());
  Decision d = Decide(il, Fixture("interlaced.mp4"));
  EXPECT_EQ(d.action, Action::kTranscode);
  EXPECT_EQ(d.reason, "video interlaced (tt)");

  for (const char* name : {"pq.mkv", "hlg.mkv"}) {
    Probe hdr = ProbeFile(TestTools(), {}, Fixture(name)).value();
    ASSERT_TRUE(hdr.video) << name;
    EXPECT_TRUE(hdr.video->Hdr()) << name;
    EXPECT_FALSE(hdr.video->Interlaced()) << name;
  }
  // The counterexample: an ordinary file must set none of the three flags.
  Probe plain = ProbeFile(TestTools(), {}, Fixture("fast.mp4")).value();
  EXPECT_FALSE(plain.video->Anamorphic() || plain.video->Interlaced() || plain.video->Hdr());
  EXPECT_EQ(plain.video->width, 160);
}

// An MP4 cut short keeps an index that promises the whole length; its data says where it ends.
TEST(ProbeTest, ReadableEndOfAFileCutShort) {
  const std::string whole = Fixture("six.mp4");
  const std::string cut = JoinPath(Fixtures::Get().NewDir("cut"), "cut.mp4");
  std::string bytes = ReadFileToString(whole).value();
  // Keeps the first 40 % of the bytes. The index has to lie before the media data for this;
  // otherwise the cut would remove it and the probe would fail.
  ASSERT_TRUE(WriteFileAtomic(cut, bytes.substr(0, bytes.size() * 4 / 10)));

  Probe p = ProbeFile(TestTools(), {}, cut).value();
  EXPECT_NEAR(p.duration, 6.0, 0.05);  // what the index says
  ASSERT_TRUE(p.video);
  double end = ReadableEnd(TestTools(), {}, cut, 0).value();
  EXPECT_GT(end, 1.0);
  EXPECT_LT(end, 3.0);
  // About 6 s promised allows 1 s of slack, so an end below 3 s is well under the limit of 5 s.
  EXPECT_TRUE(EndsEarly(end, p.video->duration));
  // Seeking near the promised end finds nothing past what is there.
  EXPECT_LE(ReadableEnd(TestTools(), {}, cut, p.duration - 3).value(), end);

  // Starting at 3 s still gives 6, since the end is a time in the file and not counted from
  // `from`.
  double full = ReadableEnd(TestTools(), {}, whole, 3).value();
  EXPECT_NEAR(full, 6.0, 0.05);
  EXPECT_FALSE(EndsEarly(full, 6.0));
}

TEST(ProbeTest, PlaylistDisguisedAsVideoIsRefusedAndNeverOpensItsEntries) {
  std::string dir = Fixtures::Get().NewDir("playlist");
  std::string secret = JoinPath(dir, "secret.mp4");
  ASSERT_TRUE(CopyFile(Fixture("fast.mp4"), secret));
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + secret +
                         "\n#EXT-X-ENDLIST\n";
  std::string fake = JoinPath(dir, "x.mp4");
  std::string fake_picture = JoinPath(dir, "poster-image.png");
  ASSERT_TRUE(WriteFileAtomic(fake, playlist));
  ASSERT_TRUE(WriteFileAtomic(fake_picture, playlist));
  OpenWatch watch(secret);

  // Without the restriction ffmpeg's own probing would follow the playlist.
  RunResult bare = TestTools().Run({}, "ffprobe", {"-v", "error", "-show_format", fake});
  ASSERT_TRUE(bare.status) << bare.err;
  EXPECT_NE(bare.out.find("format_name=hls"), std::string::npos);
  // Shows that the playlist works and that the watch notices it; otherwise the final check could
  // pass for nothing. The call also empties the queue, so the final check covers just the runs
  // that follow.
  EXPECT_TRUE(watch.Touched());

  auto probe = ProbeFile(TestTools(), {}, fake);
  ASSERT_FALSE(probe);
  EXPECT_NE(probe.error().message().find("ffprobe: "), std::string::npos);
  // ProbeFile gave no Probe, so Normalize gets one made by hand. It has to refuse the file on its
  // own and not lean on a failed probe before it.
  Probe p;
  p.duration = 2;
  auto normalized = Normalize(TestTools(), {}, fake, JoinPath(dir, "out.mp4"), Action::kRemux, p,
                              nullptr, Encode{});
  ASSERT_FALSE(normalized);
  auto still = Frame(TestTools(), {}, fake, Input::kVideo, JoinPath(dir, "a.jpg"), 0, 0);
  ASSERT_FALSE(still);
  auto picture = Frame(TestTools(), {}, fake_picture, Input::kImage, JoinPath(dir, "b.jpg"), 0, 0);
  ASSERT_FALSE(picture);
  EXPECT_FALSE(watch.Touched());
}

}  // namespace
}  // namespace zv::media
