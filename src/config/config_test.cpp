/*
 * Tests the three inputs of a start: the command line, the environment and the secrets on standard
 * input. The first two are checked through tables of cases and through variables set in this
 * process. The secrets go through a real pipe, so that LineReader works on a file descriptor as it
 * does in use.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/launch_secrets.h"
#include "config/options.h"

namespace zv::config {
namespace {

TEST(OptionsTest, OneOptionWithOneOrTwoDashes) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    int status;
    Mode mode;
  };
  // Parsing stops at "positional", so the "-bogus" after it is not examined and the case succeeds.
  // Help yields no options either, but exit status 0 tells it from an error, which gives 2.
  for (const Case& c : std::vector<Case>{
           {{"zv"}, true, 0, Mode::kServer},
           {{"zv", "-desktop"}, true, 0, Mode::kDesktop},
           {{"zv", "--desktop"}, true, 0, Mode::kDesktop},
           {{"zv", "-desktop=false"}, true, 0, Mode::kServer},
           {{"zv", "positional", "-bogus"}, true, 0, Mode::kServer},
           {{"zv", "-bogus"}, false, 2, Mode::kServer},
           {{"zv", "--port=1"}, false, 2, Mode::kServer},
           {{"zv", "-desktop=maybe"}, false, 2, Mode::kServer},
           {{"zv", "-h"}, false, 0, Mode::kServer},
           {{"zv", "--help"}, false, 0, Mode::kServer},
       }) {
    auto parsed = ParseOptions(static_cast<int>(c.args.size()), c.args.data());
    // Must be an ASSERT: the mode check below dereferences the optional.
    ASSERT_EQ(parsed.options.has_value(), c.ok) << c.args.back();
    EXPECT_EQ(parsed.exit_status, c.status) << c.args.back();
    if (c.ok) {
      EXPECT_EQ(parsed.options->mode, c.mode) << c.args.back();
    }
  }
}

TEST(ConfigTest, EnvironmentAndDefaults) {
  // Variables of the calling shell would otherwise replace the defaults under test.
  for (const char* v : {"ZV_ADDR", "ZV_DATA_DIR", "ZV_FFMPEG", "ZV_FFPROBE", "ZV_DEV", "ZV_SHARE_ADDR"}) {
    unsetenv(v);
  }
  setenv("ZV_ADDR", "", 1);  // empty counts as unset
  // Only the exact text "1" turns dev on, so "true" leaves it off.
  setenv("ZV_DEV", "true", 1);
  Config c = Load(Mode::kServer);
  EXPECT_EQ(c.addr, "0.0.0.0:8420");
  EXPECT_FALSE(c.dev);
  EXPECT_EQ(c.ffmpeg, "ffmpeg");
  EXPECT_EQ(c.ffprobe, "ffprobe");
  EXPECT_EQ(c.data_dir.front(), '/');
  EXPECT_TRUE(c.data_dir.ends_with("/data"));
  EXPECT_EQ(Load(Mode::kDesktop).addr, "127.0.0.1:0");
  // The desktop default folder is derived from HOME, so a fixed value makes the expected path
  // known.
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(Load(Mode::kDesktop).data_dir, "/home/someone/.zv");

  setenv("ZV_DEV", "1", 1);
  setenv("ZV_DATA_DIR", "/srv/zv", 1);
  setenv("ZV_FFMPEG", "/opt/ff/ffmpeg", 1);
  setenv("ZV_SHARE_ADDR", ":9000", 1);
  c = Load(Mode::kServer);
  EXPECT_TRUE(c.dev);
  EXPECT_EQ(c.data_dir, "/srv/zv");
  EXPECT_EQ(c.ffmpeg, "/opt/ff/ffmpeg");
  EXPECT_EQ(c.share_addr, ":9000");
  for (const char* v : {"ZV_ADDR", "ZV_DATA_DIR", "ZV_FFMPEG", "ZV_DEV", "ZV_SHARE_ADDR"}) unsetenv(v);
}

TEST(ConfigTest, DisplayAddr) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"0.0.0.0:8420", "localhost:8420"},
           {":8420", "localhost:8420"},
           {"[::]:8420", "localhost:8420"},
           {"127.0.0.1:0", "127.0.0.1:0"},
           {"[::1]:80", "[::1]:80"},
           {"nas.local:8420", "nas.local:8420"},
           {"no-port", "no-port"},
       }) {
    EXPECT_EQ(DisplayAddr(c.in), c.out) << c.in;
  }
}

// Runs ReadLaunchSecrets on `input` as if it came from standard input. The whole text is written
// before anything reads, so it has to fit in the pipe's buffer.
Result<LaunchSecrets> SecretsFrom(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Closing the write end gives the reader an end of input; without it, the cases that lack a
  // newline would block in read.
  close(fds[1]);
  LineReader reader(fds[0]);
  auto r = ReadLaunchSecrets(reader);
  close(fds[0]);
  return r;
}

TEST(LaunchSecretsTest, TwoTrimmedLinesOfAtLeast32Characters) {
  // 31 and 32 lie on either side of the minimum length.
  const std::string s31(31, 'a'), s32(32, 'b'), s40(40, 'c');
  struct Case {
    std::string input;
    bool ok;
  };
  // Length is measured after trimming: two spaces, 31 letters and two more spaces make 35
  // characters, yet the line is refused.
  for (const Case& c : std::vector<Case>{
           {s32 + "\n" + s40 + "\n", true},
           {"  " + s32 + " \t\n" + s40 + "\r\n", true},
           {s31 + "\n" + s40 + "\n", false},
           {"  " + s31 + "  \n" + s40 + "\n", false},
           {s32 + "\n" + s40, false},  // no newline before end of input
           {s32 + "\n", false},
           {"", false},
       }) {
    auto r = SecretsFrom(c.input);
    ASSERT_EQ(r.has_value(), c.ok) << c.input;
    if (!c.ok) {
      EXPECT_EQ(r.error().message(), "desktop: expected two launch secrets on stdin");
    }
  }
  // Text after the second newline does not matter, even without a newline of its own.
  auto r = SecretsFrom("  " + s32 + "  \n" + s40 + "\nrest of input");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, s32);
  EXPECT_EQ(r->native, s40);
}

}  // namespace
}  // namespace zv::config
