/*
 * These tests open spaces for job folders under a per-test scratch root and watch the results on
 * the file system: where a space lies, its modes, and what is gone after Close, destruction or
 * DetachStale. Most use the default memory options and so the real /dev/shm; the others install
 * MemoryOptions before Open to choose the free room or the base folder. Those options outlast a
 * test's body, so the fixture resets them at both ends. The tests are left out on Apple systems.
 */
#include "securetmp/space.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"

namespace zv::securetmp {
namespace {

namespace fs = std::filesystem;

#ifndef __APPLE__

// A scratch root on the disk, as the library's tmp folder is, with a job folder in it.
class SpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs apart that share the temp directory, as in
    // "zv-space-4711-TwoSpacesAreIndependent".
    root_ = fs::temp_directory_path() /
            ("zv-space-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a run that died may have left this very folder. Removing a
    // path that doesn't exist is no error.
    fs::remove_all(root_);
    fs::create_directories(root_ / "job-7");
    SetMemoryOptionsForTesting({});
  }
  void TearDown() override {
    // Runs while the test's own options still hold and before root_ is deleted.
    DetachStale(root_.string());
    SetMemoryOptionsForTesting({});
    fs::remove_all(root_);
  }
  std::string Job() const { return (root_ / "job-7").string(); }

  fs::path root_;
};

TEST_F(SpaceTest, OpensAPrivateFolderInMemoryAndRemovesItOnClose) {
  auto space = Open({}, Job());
  ASSERT_TRUE(space) << space.error().message();
  // A copy, because the path is still needed after the space is closed.
  const std::string dir = (*space)->Dir();
  EXPECT_TRUE(dir.starts_with("/dev/shm/")) << dir;
  EXPECT_FALSE(dir.starts_with(root_.string()));
  struct stat st {};
  // lstat doesn't follow links, so a symbolic link to a folder would fail the S_ISDIR check below.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The parent has to be closed to other users as well, or they could list the spaces in it.
  ASSERT_EQ(lstat(fs::path(dir).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // With a file inside, Close can't get by with removing an empty folder.
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir, "video.mp4"), "plain bytes"));

  (*space)->Close();
  EXPECT_FALSE(fs::exists(dir));
  (*space)->Close();  // a second close does nothing
}

TEST_F(SpaceTest, DestroyingASpaceClosesIt) {
  std::string dir;
  {
    auto space = Open({}, Job());
    ASSERT_TRUE(space);
    dir = (*space)->Dir();
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SpaceTest, TwoSpacesAreIndependent) {
  auto a = Open({}, Job());
  auto b = Open({}, Job());
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->Dir(), (*b)->Dir());
  const fs::path parent = fs::path((*a)->Dir()).parent_path();
  (*a)->Close();
  EXPECT_TRUE(fs::exists((*b)->Dir()));
  // The shared folder goes with the last space, so deleted data folders leave nothing behind.
  (*b)->Close();
  EXPECT_FALSE(fs::exists(parent));
  // The parent is gone by now, so Open has to create it again rather than rely on the first call
  // having done so.
  auto c = Open({}, Job());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(fs::exists((*c)->Dir()));
}

TEST_F(SpaceTest, DetachStaleRemovesWhatAKilledRunLeft) {
  // Stays open to the end of the test, so nothing but DetachStale can have removed its folder. Its
  // destructor then closes a space whose folder is already gone.
  auto left = Open({}, Job());
  ASSERT_TRUE(left);
  const std::string dir = (*left)->Dir();
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir, "video.mp4"), "plain bytes"));
  // Another data folder's space is not touched.
  const fs::path other = root_ / "other";
  fs::create_directories(other / "job-1");
  // This data folder lies inside root_, so a DetachStale that matched by path prefix would take it
  // too. What counts is the folder directly above the job.
  auto theirs = Open({}, (other / "job-1").string());
  ASSERT_TRUE(theirs);

  DetachStale(root_.string());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists((*theirs)->Dir()));
  DetachStale(other.string());
  EXPECT_FALSE(fs::exists((*theirs)->Dir()));
}

TEST_F(SpaceTest, ReserveRefusesWhatDoesNotFitWithItsMargin) {
  struct Case {
    std::optional<uint64_t> room;
    uint64_t want;
    bool fits;
  };
  const uint64_t mib = uint64_t{1} << 20;
  // A request fits when want, a tenth of want and 64 MiB together are no more than the room. For
  // 100 MiB that is 100 + 10 + 64 = 174 MiB, so 164 is refused and 174 is just enough.
  const Case cases[] = {
      {std::nullopt, 1, false},             // unknown room counts as none
      {0, 0, false},                        // the margin alone does not fit
      {64 * mib, 0, true},                  // exactly the margin
      {164 * mib, 100 * mib, false},        // the tenth is missing
      {174 * mib, 100 * mib, true},
      {uint64_t{1} << 40, uint64_t{1} << 39, true},
  };
  for (const Case& c : cases) {
    MemoryOptions o;
    // Captures a copy, since the callback stays installed after this round of the loop has ended.
    o.free_bytes = [room = c.room] { return room; };
    SetMemoryOptionsForTesting(o);
    auto space = Open({}, Job());
    ASSERT_TRUE(space);
    auto r = (*space)->Reserve(c.want);
    EXPECT_EQ(static_cast<bool>(r), c.fits) << c.want;
    if (!r) {
      EXPECT_EQ(r.error().message(), kNoRoom);
      EXPECT_TRUE(r.error().Is(ErrorKind::kInvalid));
    }
  }
}

TEST_F(SpaceTest, TheRealRoomIsKnown) {
  auto space = Open({}, Job());
  ASSERT_TRUE(space);
  // With the margin this takes about 65 MiB of real free memory. The next line asks for 2^60
  // bytes, more than a machine has, so an answer of "unlimited" would fail.
  EXPECT_TRUE((*space)->Reserve(1 << 20));
  EXPECT_FALSE((*space)->Reserve(uint64_t{1} << 60));
}

TEST_F(SpaceTest, RefusesAFileSystemOnDisk) {
  MemoryOptions o;
  // The temp directory must be on a disk for this test to hold.
  o.base = root_.string();
  SetMemoryOptionsForTesting(o);
  auto space = Open({}, Job());
  ASSERT_FALSE(space);
  EXPECT_NE(space.error().message().find("no memory-backed file system"), std::string::npos);
}

TEST_F(SpaceTest, RefusesAFolderPlantedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
  MemoryOptions o;
  o.base = (root_ / "base").string();
  // The base is an ordinary folder, so with the memory check on, Open would refuse it before it
  // came to the owner.
  o.require_memory_fs = false;
  SetMemoryOptionsForTesting(o);
  fs::create_directories(o.base);
  // What the space's parent folder will be called: learn it from a first space.
  auto first = Open({}, Job());
  ASSERT_TRUE(first);
  const std::string parent = fs::path((*first)->Dir()).parent_path().string();
  first->reset();
  // The parent must be gone, or the mkdir below fails because the folder exists.
  fs::remove_all(parent);
  ASSERT_EQ(mkdir(parent.c_str(), 0777), 0);
  // The id only has to differ from 0, the user this test runs as.
  ASSERT_EQ(chown(parent.c_str(), 65534, 65534), 0);
  auto space = Open({}, Job());
  ASSERT_FALSE(space);
  EXPECT_NE(space.error().message().find("belongs to someone else"), std::string::npos);
}

TEST_F(SpaceTest, AStoppedJobOpensNothing) {
  std::stop_source src;
  // Stopped before Open is called, so the outcome doesn't depend on timing.
  src.request_stop();
  auto space = Open(src.get_token(), Job());
  ASSERT_FALSE(space);
  EXPECT_TRUE(space.error().Is(ErrorKind::kCancelled));
}

#endif  // !__APPLE__

}  // namespace
}  // namespace zv::securetmp
