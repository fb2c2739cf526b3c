/*
 * Tests the data folder's paths and checks, the single-file helpers and the file names of a video
 * folder against real files in a temporary folder. The fixture gives each test its own root path,
 * and the tests build what they need below it through Library::New, WriteFile or plain directory
 * calls. The name tests touch no files and work through tables of inputs and expected results.
 */
#include "library/library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "library/names.h"

namespace zv::library {
namespace {

namespace fs = std::filesystem;

// SetUp only clears the root and does not create it, so a test that needs the folder has to make
// it first.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run at the same time out of each
    // other's folders.
    root_ = fs::temp_directory_path() /
            ("zv-lib-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void WriteFile(const fs::path& p, const std::string& data) {
    // Creates missing parents, including the root itself, so callers can name deep paths straight
    // away.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }

  fs::path root_;
};

TEST_F(LibraryTest, NewCreatesFoldersAndCheckNoticesMoves) {
  auto lib = Library::New((root_ / "data").string());
  ASSERT_TRUE(lib) << lib.error().message();
  for (const char* sub : {"library", "incoming", "tmp"})
    EXPECT_TRUE(fs::is_directory(root_ / "data" / sub));
  EXPECT_EQ(lib->VideoFile("abc"), (root_ / "data/library/abc/video.mp4").string());
  EXPECT_TRUE(lib->Check());

  // The folder keeps its identity under the new name, but the library looks at the old path, where
  // nothing is left.
  fs::rename(root_ / "data", root_ / "moved");
  auto gone = lib->Check();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrorKind::kLibraryGone));
  EXPECT_EQ(gone.error().message(), "the library folder was moved or deleted");
  // A new folder of the same name is not the library either.
  fs::create_directories(root_ / "data");
  EXPECT_FALSE(lib->Check());
  // Both calls run Check before they create anything, so the new folder stays empty.
  EXPECT_FALSE(lib->EnsureDir("v1"));
  EXPECT_FALSE(fs::exists(root_ / "data/library/v1"));
  EXPECT_FALSE(lib->JobDir(1));
}

TEST_F(LibraryTest, CleanScratchJobDirAndRemoveVideo) {
  auto lib = Library::New(root_.string()).value();
  WriteFile(root_ / "tmp/job-3/frame.jpg", "x");
  WriteFile(root_ / "incoming/up.mp4", "x");
  WriteFile(root_ / "library/keep/video.mp4", "x");
  lib.CleanScratch();
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  EXPECT_TRUE(fs::is_empty(root_ / "incoming"));
  EXPECT_TRUE(fs::exists(root_ / "library/keep/video.mp4"));

  // The second round finds the "leftover" file of the first, so the emptiness check proves that
  // JobDir clears an existing folder.
  for (int round = 0; round < 2; ++round) {
    auto dir = lib.JobDir(7);
    ASSERT_TRUE(dir);
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_TRUE(fs::is_empty(*dir));
    WriteFile(fs::path(*dir) / "leftover", "x");
  }

  // "a.b" could not leave the videos folder, but it is refused because the rule bans every dot,
  // slash and backslash.
  for (const char* bad : {"", "..", "a/b", "a.b", "a\\b"}) {
    auto r = lib.RemoveVideo(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "bad id");
  }
  EXPECT_TRUE(fs::exists(root_ / "library/keep"));
  EXPECT_TRUE(lib.RemoveVideo("keep"));
  EXPECT_FALSE(fs::exists(root_ / "library/keep"));
  // Removing a folder that does not exist counts as success, so a removal can be repeated.
  EXPECT_TRUE(lib.RemoveVideo("never-there"));
}

TEST(FileNamesTest, VideoFilesAndExtensions) {
  struct Case {
    std::string name;
    bool video;
    std::string ext;
  };
  // Only the last extension of the last path element counts: "clip.mp4.part" is a "part" file, and
  // the dot in "dir.d" plays no role. A hidden file is no video but still has its extension. The
  // length limit includes the dot: ".jpeg2" has 6 characters and passes, ".jpeg22" has 7 and gives
  // "bin", as does the lone dot of "odd.".
  for (const Case& c : std::vector<Case>{
           {"Movie.MKV", true, "mkv"},
           {"dir/.hidden.mp4", false, "mp4"},
           {"clip.mp4.part", false, "part"},
           {"archive.tar", false, "tar"},
           {"noextension", false, "bin"},
           {"a.MP4", true, "mp4"},
           {"a.jpeg2", false, "jpeg2"},
           {"a.jpeg22", false, "bin"},
           {"x.m2ts", true, "m2ts"},
           {"odd.", false, "bin"},
           {"/some/dir.d/file.webm", true, "webm"},
       }) {
    EXPECT_EQ(IsVideoFile(c.name), c.video) << c.name;
    EXPECT_EQ(Ext(c.name), c.ext) << c.name;
  }
}

TEST_F(LibraryTest, FingerprintCoversSizeHeadAndTail) {
  fs::create_directories(root_);
  // Writes `size` bytes of 'a', with the byte at offset `flip` changed to 'b' unless `flip` is
  // negative, and returns the file's fingerprint.
  auto fp = [&](const std::string& name, size_t size, long flip) {
    std::string data(size, 'a');
    if (flip >= 0) data[flip] = 'b';
    WriteFile(root_ / name, data);
    return Fingerprint((root_ / name).string()).value();
  };
  // Empty file: SHA-256 of "0:".
  EXPECT_EQ(fp("empty", 0, -1), "ba768b331fd86cec803be04e56ab2b3d");
  const size_t mib = 1024 * 1024;
  // In 10 MiB (10,485,760 bytes) the head ends at 4,194,304 and the tail starts at 6,291,456, so a
  // change at 5,000,000 lies between them and goes unseen.
  EXPECT_EQ(fp("a10", 10 * mib, -1), fp("b10", 10 * mib, 5'000'000));
  // The tail is hashed only above 8 MiB. At 6 MiB just the first 4 MiB count, so a changed last
  // byte gives the same fingerprint.
  EXPECT_EQ(fp("a6", 6 * mib, -1), fp("b6", 6 * mib, 6 * mib - 1));
  // Here the last byte is inside the hashed tail; in the next check, byte 1 is inside the head.
  EXPECT_NE(fp("c10", 10 * mib, -1), fp("d10", 10 * mib, 10 * mib - 1));
  EXPECT_NE(fp("c6", 6 * mib, -1), fp("d6", 6 * mib, 1));
  // The size is hashed ahead of the content, so one more equal byte changes the result ("100:"
  // against "101:").
  EXPECT_NE(fp("s1", 100, -1), fp("s2", 101, -1));
  EXPECT_FALSE(Fingerprint((root_ / "missing").string()));
}

TEST_F(LibraryTest, CopyAndMoveNeverLeavePartialFiles) {
  fs::create_directories(root_);
  WriteFile(root_ / "src.mp4", std::string(300000, 'z'));
  ASSERT_TRUE(Copy((root_ / "src.mp4").string(), (root_ / "copy.mp4").string()));
  EXPECT_EQ(FileSize((root_ / "copy.mp4").string()), 300000);
  EXPECT_FALSE(fs::exists(root_ / "copy.mp4.part"));

  // Reading a folder fails after open: the work file must go.
  fs::create_directories(root_ / "folder");
  EXPECT_FALSE(Copy((root_ / "folder").string(), (root_ / "bad.mp4").string()));
  EXPECT_FALSE(fs::exists(root_ / "bad.mp4.part"));
  EXPECT_FALSE(fs::exists(root_ / "bad.mp4"));

  // Both paths are in one folder, so this takes the plain rename; the copying branch is tried
  // further down.
  ASSERT_TRUE(Move((root_ / "copy.mp4").string(), (root_ / "moved.mp4").string()));
  EXPECT_FALSE(fs::exists(root_ / "copy.mp4"));
  EXPECT_EQ(FileSize((root_ / "moved.mp4").string()), 300000);
  EXPECT_EQ(FileSize((root_ / "missing").string()), 0);

  // Across volumes when this machine has a second one (tmpfs).
  fs::path other = fs::path("/dev/shm") / root_.filename();
  // Compares device numbers because on a single volume Move would just rename and the copying
  // branch would not run.
  if (fs::is_directory("/dev/shm") &&
      IdentityOf("/dev/shm").value().dev != IdentityOf(root_.string()).value().dev) {
    fs::create_directories(other);
    ASSERT_TRUE(Move((root_ / "moved.mp4").string(), (other / "far.mp4").string()));
    EXPECT_FALSE(fs::exists(root_ / "moved.mp4"));
    EXPECT_EQ(FileSize((other / "far.mp4").string()), 300000);
    EXPECT_FALSE(fs::exists(other / "far.mp4.part"));
    fs::remove_all(other);
  }
}

TEST_F(LibraryTest, RenameNoReplaceNeverReplaces) {
  WriteFile(root_ / "a", "first");
  WriteFile(root_ / "b", "kept");
  auto r = RenameNoReplace((root_ / "a").string(), (root_ / "b").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno(), EEXIST);
  EXPECT_EQ(ReadFileToString((root_ / "b").string()).value(), "kept");
  // A refused rename has to leave the source in place as well as the target.
  EXPECT_TRUE(fs::exists(root_ / "a"));
  ASSERT_TRUE(RenameNoReplace((root_ / "a").string(), (root_ / "c").string()));
  EXPECT_EQ(ReadFileToString((root_ / "c").string()).value(), "first");
  EXPECT_FALSE(fs::exists(root_ / "a"));
}

TEST(NamesTest, EveryFileOfAVideoFolder) {
  namespace n = names;
  EXPECT_EQ(n::Source("mkv"), "source.mkv");
  EXPECT_EQ(n::Original("mp4"), "original.mp4");
  EXPECT_EQ(n::Thumb(640), "thumb_640.webp");
  EXPECT_EQ(n::ChapterThumb(12), "chapter_12.webp");
  EXPECT_EQ(n::PosterImage("png"), "poster-image.png");
  EXPECT_EQ(n::WorkFile(7, "video.mp4"), ".work-7-video.mp4");
  EXPECT_EQ(n::PosterWork(7), ".poster-7.jpg");
  EXPECT_EQ(n::Thumb(320) + n::ThumbWorkSuffix(7), "thumb_320.webp.tmp7");
  EXPECT_EQ(n::ExtAfter("original.avi", n::kOriginalPrefix), "avi");
  // The result is empty when the rest holds another dot, when nothing follows the prefix and when
  // the prefix differs.
  EXPECT_EQ(n::ExtAfter("original.avi.zvenc", n::kOriginalPrefix), "");
  EXPECT_EQ(n::ExtAfter("original.", n::kOriginalPrefix), "");
  EXPECT_EQ(n::ExtAfter("source.mp4", n::kOriginalPrefix), "");
  struct Case {
    std::string name;
    bool leftover;
  };
  // The last entries are near misses: finished files, and names such as "x.tmp" and "a.tmpx1",
  // where no number directly follows ".tmp".
  const Case cases[] = {
      {n::WorkFile(42, n::kVideo), true},
      {n::PosterWork(7), true},
      {n::Source("mp4") + ".part", true},
      {n::Thumb(640) + n::ThumbWorkSuffix(42), true},
      {std::string(n::kVideo), false},
      {std::string(n::kPoster), false},
      {n::Thumb(640), false},
      {"x.tmp", false},
      {"a.tmpx1", false},
      {n::Original("mkv"), false},
      {n::ChapterThumb(3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(n::IsLeftover(c.name), c.leftover) << c.name;

  EXPECT_EQ(n::Subtitle("Ab-_9"), "subs_Ab-_9.vtt");
  EXPECT_EQ(n::SubtitleOriginal("Ab-_9", "srt"), "subs-original_Ab-_9.srt");
  for (std::string_view name : {"subs_Ab-_9.vtt", "subs_x.vtt"})
    EXPECT_TRUE(n::IsSubtitle(name)) << name;
  // Each name breaks one part of the pattern: an empty id, a dot or slash in the id, another
  // extension, another prefix, or a further suffix.
  for (std::string_view name : {"subs_.vtt", "subs_a.b.vtt", "subs_../x.vtt", "subs_a.srt",
                                "subs-original_a.vtt", "subs_a.vtt.zvenc"}) {
    EXPECT_FALSE(n::IsSubtitle(name)) << name;
  }
}

}  // namespace
}  // namespace zv::library
