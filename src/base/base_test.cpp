/*
 * Exercises the base helpers against the real system: errors passed up through the ZV_TRY macros,
 * random draws, log text, cancellable sleeps and files in the temporary folder. Where a test goes
 * on to read error() or the descriptor, an ASSERT on the Result comes first, because error() on a
 * Result that holds a value is undefined. Calls to value() need no such guard, since std::expected
 * throws there and the test fails.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/cancel.h"
#include "base/error.h"
#include "base/file.h"
#include "base/log.h"
#include "base/random.h"

namespace zv {
namespace {

Result<int> Half(int v) {
  if (v % 2 != 0) return Fail(Error::Invalid("odd"));
  return v / 2;
}

// Only the first halving gets the prefix, so the message tells which step failed: 8 passes as 4,
// then 2; 6 gives 3 and then plain "odd"; 5 fails at once with "quarter: odd".
Result<int> Quarter(int v) {
  int h = ZV_TRY_WRAP(Half(v), "quarter");
  return ZV_TRY(Half(h));
}

TEST(ErrorTest, TryPropagatesAndWrapKeepsKind) {
  EXPECT_EQ(Quarter(8).value(), 2);
  auto odd = Quarter(6);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "odd");
  auto first = Quarter(5);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "quarter: odd");
  EXPECT_TRUE(first.error().Is(ErrorKind::kInvalid));
  Error io = Error::FromErrno("open", "/x", ENOENT);
  EXPECT_EQ(io.message(), "open /x: No such file or directory");
  EXPECT_EQ(io.Wrap("open database").sys_errno(), ENOENT);
  // A case of a broad kind is still told apart, and still is the broad kind, under a prefix.
  Error wrong = Error(ErrorKind::kWrongKey, "vault: wrong key").Wrap("unlock");
  EXPECT_TRUE(wrong.Is(ErrorKind::kWrongKey));
  EXPECT_TRUE(wrong.Is(ErrorKind::kInvalid));
  EXPECT_FALSE(wrong.Is(ErrorKind::kDamaged));
  EXPECT_FALSE(Error::Invalid("odd").Is(ErrorKind::kWrongKey));
}

TEST(RandomTest, DrawsComeFromTheReplaceableSource) {
  std::array<uint8_t, 300> a{}, b{};  // above 256 bytes getrandom may answer in parts
  ASSERT_TRUE(FillRandom(a));
  ASSERT_TRUE(FillRandom(b));
  // Two 300-byte draws practically never coincide, so equal arrays would mean the buffers were not
  // really filled.
  EXPECT_NE(a, b);
  {
    ScopedRandomSource pinned([](std::span<uint8_t> out) {
      std::fill(out.begin(), out.end(), uint8_t{0xab});
      return true;
    });
    // Eight equal bytes form the same integer in either byte order, so the expected value does not
    // depend on the machine.
    EXPECT_EQ(RandomU64().value(), 0xababababababababULL);
  }
  {
    ScopedRandomSource broken([](std::span<uint8_t>) { return false; });
    auto r = FillRandom(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "random source failed");
  }
  // Both scopes have ended here; a draw that succeeds shows the failing source is no longer
  // installed.
  EXPECT_TRUE(RandomU64());
}

TEST(LogTest, ValuesCannotForgeLines) {
  struct Case {
    std::string in, out;
  };
  // A plain word stays bare, while an empty value or one with a space, '=', quote or control
  // character is quoted. The NUL case passes its length, 5, because a bare literal would end at
  // the NUL.
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"", "\"\""},
           {"two words", "\"two words\""},
           {"a=b", "\"a=b\""},
           {"x\nlevel=ERROR msg=forged", "\"x\\nlevel=ERROR msg=forged\""},
           {"q\"uote\\", "\"q\\\"uote\\\\\""},
           {std::string("nul\0x", 5), "\"nul\\x00x\""},
       }) {
    EXPECT_EQ(log::QuoteValue(c.in), c.out) << c.in;
  }
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  EXPECT_EQ(log::FormatLine(when, log::Level::kWarn, "desktop: port taken, using another",
                            {{"addr", "127.0.0.1:8420"}, {"n", 3}, {"dev", false}}),
            "time=2023-11-14T22:13:20.123Z level=WARN msg=\"desktop: port taken, using another\" "
            "addr=127.0.0.1:8420 n=3 dev=false");
}

TEST(LogTest, DurationText) {
  using namespace std::chrono;
  EXPECT_EQ(log::FormatDuration(microseconds(12400)), "12ms");
  EXPECT_EQ(log::FormatDuration(milliseconds(1204)), "1.204s");
  EXPECT_EQ(log::FormatDuration(milliseconds(2000)), "2s");
  // 123500 ms is 120000 ms, two minutes, plus 3500 ms, written 3.5s without trailing zeros.
  EXPECT_EQ(log::FormatDuration(milliseconds(123500)), "2m3.5s");
  EXPECT_EQ(log::FormatDuration(nanoseconds(0)), "0s");
}

TEST(CancelTest, SleepWakesOnStopAndLinkedSourceFollowsParent) {
  std::stop_source parent;
  LinkedStopSource child(parent.get_token());
  EXPECT_TRUE(SleepFor(child.token(), std::chrono::milliseconds(1)));
  // Declared after both stop sources, so the thread is joined before either of them is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    parent.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SleepFor(child.token(), std::chrono::seconds(30)));
  // The bound lies far above the 20 ms stop and far below the 30 s sleep: a slow machine passes, a
  // missed wake-up fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(CheckStop(child.token()));
}

TEST(FileTest, DescriptorsAreCloseOnExecAndAtomicWriteReplaces) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("zv-base-" + std::to_string(getpid()));
  ASSERT_TRUE(MakeDirs((dir / "a/b").string()));
  std::string path = (dir / "a/b/f.txt").string();
  ASSERT_TRUE(WriteFileAtomic(path, "one"));
  ASSERT_TRUE(WriteFileAtomic(path, "two"));
  EXPECT_EQ(ReadFileToString(path).value(), "two");
  EXPECT_FALSE(Exists(path + ".part"));
  auto f = File::Open(path, O_RDONLY);
  ASSERT_TRUE(f);
  // Only O_RDONLY was passed, so the flag has to come from File::Open itself.
  EXPECT_TRUE(fcntl(f->fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(File::Open((dir / "missing").string(), O_RDONLY));
  EXPECT_TRUE(RemoveAll(dir.string()));
  EXPECT_FALSE(Exists(dir.string()));
}

TEST(FileTest, PathPieces) {
  EXPECT_EQ(BaseName("a/b/c.mp4"), "c.mp4");
  EXPECT_EQ(BaseName("c.mp4"), "c.mp4");
  EXPECT_EQ(DirName("a/b/c.mp4"), "a/b");
  EXPECT_EQ(JoinPath("/data/", "/library"), "/data/library");
}

}  // namespace
}  // namespace zv
