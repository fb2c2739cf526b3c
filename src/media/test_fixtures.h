// Small media files for the toolkit's tests, generated once per test program with ffmpeg's
// lavfi sources into a temporary folder that is removed when the program ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/subprocess.h"
#include "media/tools.h"

namespace zv::media::testing {

// Keeps the generated clips for the whole process. The first Get() makes the temporary folder and
// registers Cleanup; Path() then creates files in it on demand, and NewDir() adds work folders
// beside them. The instance is never destroyed, so removing the folder is left to Cleanup and not
// to a destructor.
class Fixtures {
 public:
  static Fixtures& Get() {
    static Fixtures* fixtures = new Fixtures();  // lives until the process ends
    return *fixtures;
  }

  const Tools& tools() const { return tools_; }
  const std::string& dir() const { return dir_; }

  // The path of a named fixture, generated on first use. Names: see Recipe().
  std::string Path(const std::string& name) {
    // Held while ffmpeg runs, so a second thread asking for the same name waits and gets a
    // finished file. The mutex is not recursive: a recipe must not call Path() for another
    // fixture.
    std::lock_guard lock(mu_);
    std::string path = JoinPath(dir_, name);
    // operator[] adds an unknown name with the value false, so a name seen for the first time
    // counts as not made.
    if (!made_[name]) {
      // Steps run in order, since a later one may read what an earlier one wrote, as for
      // rotated.mp4.
      for (const std::vector<std::string>& step : Recipe(name, path)) Ffmpeg(step);
      made_[name] = true;
    }
    return path;
  }

  // A fresh empty folder for one test.
  std::string NewDir(const std::string& name) {
    // The "t-" prefix keeps work folders apart from fixture files in the same directory. Two tests
    // must not share a name, because the second call deletes what the first test wrote.
    std::string path = JoinPath(dir_, "t-" + name);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
  }

  ~Fixtures() = default;

 private:
  Fixtures() : tools_("ffmpeg", "ffprobe") {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zv-media-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::testing::AddGlobalTestEnvironment(new Cleanup(dir_));
  }

  // GoogleTest owns the registered environment and calls TearDown after the last test. It holds
  // its own copy of the path.
  struct Cleanup : ::testing::Environment {
    explicit Cleanup(std::string dir) : dir(std::move(dir)) {}
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
  };

  // Returns void because ASSERT_TRUE can only be used in such functions. -nostdin keeps ffmpeg off
  // the terminal, and -y overwrites without asking.
  static void Ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"});
    ProcessResult r = RunProcess(args, {});
    ASSERT_TRUE(r.status) << r.err;
  }

  static std::vector<std::string> Lavfi(const std::string& graph) { return {"-f", "lavfi", "-i", graph}; }

  // Gives the ffmpeg runs that make `name`, each as an argument list without the common options
  // Ffmpeg() puts in front. The last run writes `out`.
  static std::vector<std::vector<std::string>> Recipe(const std::string& name,
                                                      const std::string& out) {
    using V = std::vector<std::string>;
    // Joins the parts in the order given. Inputs have to come before the codec options, because
    // ffmpeg applies options to the next file named.
    auto cat = [](std::initializer_list<V> parts) {
      V all;
      for (const V& p : parts) all.insert(all.end(), p.begin(), p.end());
      return all;
    };
    // 2 seconds at 25 frames per second. The tests rely on this length when they ask for a frame
    // at 3 s and expect the one at 1.5 s.
    const V video = Lavfi("testsrc=size=160x120:rate=25:duration=2");
    const V tone = Lavfi("sine=frequency=440:sample_rate=48000:duration=2");
    const V x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    if (name == "fast.mp4") {
      return {cat({video, tone, x264, {"-c:a", "aac", "-movflags", "+faststart", out}})};
    }
    // Without +faststart the MP4 index stays behind the media data; fast.mp4 has it in front.
    if (name == "slow.mp4") return {cat({video, tone, x264, {"-c:a", "aac", out}})};
    if (name == "hevc.mkv") {
      return {cat({video, tone,
                   {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error",
                    "-c:a", "aac", out}})};
    }
    if (name == "vp9.webm") {
      return {cat({video, tone,
                   {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
                    "libopus", out}})};
    }
    if (name == "mpeg4.avi") {
      return {cat({video, tone, {"-c:v", "mpeg4", "-c:a", "libmp3lame", out}})};
    }
    if (name == "10bit.mp4") {
      return {cat({video, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", out}})};
    }
    if (name == "rotated.mp4") {
      // The rotate tag becomes a display matrix when the stream is copied.
      std::string plain = out + ".plain.mp4";
      return {cat({video, tone, x264, {"-c:a", "aac", plain}}),
              {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=270", "-movflags", "+faststart", out}};
    }
    if (name == "silent.mp4") return {cat({video, x264, {out}})};
    if (name == "ac3.mp4") {
      return {cat({video, Lavfi("sine=frequency=440:sample_rate=48000:duration=2"), x264,
                   {"-c:a", "ac3", "-ac", "6", out}})};
    }
    // testsrc runs at 25 frames per second by default, so 0.04 s is a single frame. The
    // attached_pic disposition marks it as cover art and not as a video track.
    if (name == "cover.m4a") {
      return {cat({tone, Lavfi("testsrc=size=64x64:duration=0.04"),
                   {"-map", "0", "-map", "1", "-c:a", "aac", "-c:v", "mjpeg",
                    "-disposition:v", "attached_pic", out}})};
    }
    // The 160x90 picture sits 15 rows down in a 160x120 frame, which leaves black bars of 15 rows
    // above and below.
    if (name == "letterbox.mp4") {
      return {cat({Lavfi("testsrc=size=160x90:rate=10:duration=4"),
                   {"-vf", "pad=160:120:0:15:black"}, x264, {out}})};
    }
    // Inputs 0 to 2 are the pictures and 3 to 5 the sounds. concat takes them in pairs, 0 with 3,
    // 1 with 4 and 2 with 5, so each pair needs equal lengths to put the black and the silence at
    // the same time.
    if (name == "intro.mp4") {
      // 4 s of picture and tone, 1 s of black and silence, then a different picture: a black
      // gap with a silence ending on a cut at 5 s.
      return {cat({Lavfi("testsrc=size=160x120:rate=10:duration=4"),
                   Lavfi("color=c=black:size=160x120:rate=10:duration=1"),
                   Lavfi("smptebars=size=160x120:rate=10:duration=15"),
                   Lavfi("sine=frequency=440:sample_rate=44100:duration=4"),
                   Lavfi("anullsrc=r=44100:cl=mono:d=1"),
                   Lavfi("sine=frequency=660:sample_rate=44100:duration=15"),
                   {"-filter_complex", "[0:v][3:a][1:v][4:a][2:v][5:a]concat=n=3:v=1:a=1[v][a]",
                    "-map", "[v]", "-map", "[a]"},
                   x264, {"-c:a", "aac", out}})};
    }
    if (name == "long.mp4") {
      return {cat({Lavfi("testsrc=size=160x120:rate=25:duration=60"), x264, {out}})};
    }
    if (name == "six.mp4") {
      return {cat({Lavfi("testsrc=size=160x120:rate=25:duration=6"),
                   Lavfi("sine=frequency=440:sample_rate=48000:duration=6"), x264,
                   {"-c:a", "aac", "-movflags", "+faststart", out}})};
    }
    if (name == "anamorphic.mp4") {  // PAL 16:9: 720x576 stored, 1024x576 shown
      // -aspect changes only the stated display ratio, not the samples: each stored pixel is shown
      // 1024 / 720 times as wide as it is high.
      return {cat({Lavfi("testsrc=size=720x576:rate=25:duration=1"), x264,
                   {"-aspect", "16:9", "-movflags", "+faststart", out}})};
    }
    // Each two frames of the source become the two fields of one frame, so the rate falls from 50
    // to 25 per second while the height stays 240.
    if (name == "interlaced.mp4") {
      // Fields of a moving 50p picture woven into 25 interlaced frames, top field first.
      return {cat({Lavfi("testsrc2=size=320x240:rate=50:duration=2"),
                   {"-vf", "tinterlace=mode=interleave_top", "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", "-flags", "+ilme+ildct", "-x264opts",
                    "interlaced=1:tff=1", "-field_order", "tt", "-movflags", "+faststart", out}})};
    }
    if (name == "pq.mkv" || name == "hlg.mkv") {
      // An SDR picture carried into HDR10 or HLG at 100 nits, as a camera or grade would.
      const std::string trc = name == "pq.mkv" ? "smpte2084" : "arib-std-b67";
      // zscale converts the samples themselves, and the -color options state the same transfer,
      // primaries and matrix for the stream, so that a reader knows how to interpret them.
      return {cat({Lavfi("testsrc2=size=320x180:rate=25:duration=1"),
                   {"-vf", "zscale=tin=709:pin=709:min=709:rin=tv:t=" + trc +
                               ":p=2020:m=2020_ncl:r=tv:npl=100,format=yuv420p10le",
                    "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                    "-color_trc", trc, "-color_primaries", "bt2020", "-colorspace", "bt2020nc",
                    out}})};
    }
    if (name == "poster.jpg") {
      return {cat({Lavfi("testsrc=size=320x240"), {"-frames:v", "1", "-q:v", "2", out}})};
    }
    // ADD_FAILURE records the failure without returning, which lets it be used in a function with
    // a return value.
    ADD_FAILURE() << "no recipe for " << name;
    return {};
  }

  Tools tools_;
  std::string dir_;
  std::mutex mu_;
  std::map<std::string, bool> made_;  // guarded by mu_
};

inline std::string Fixture(const std::string& name) { return Fixtures::Get().Path(name); }
inline const Tools& TestTools() { return Fixtures::Get().tools(); }

}  // namespace zv::media::testing
