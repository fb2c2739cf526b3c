/*
 * Checks how library files are sorted into kinds, how a program's version line is cut down, the
 * walk that adds up disk use, and the JSON report of GET /api/system. The first three tests call
 * functions directly. The last two build real folder trees in the temporary folder, named after
 * the process id so that runs side by side keep apart, and delete them at the end.
 */
#include "api/system.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "api/test_util.h"
#include "library/library.h"

namespace zv::api {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// The whole name decides, not the extension alone: "video.mp4" is a video but "clip.mp4" is
// "other". A ".zvenc" ending does not change the kind.
TEST(System, StorageKinds) {
  const std::pair<std::string, std::string> rows[] = {
      {"poster.jpg.zvenc", "images"}, {"zv.db-wal", "database"},     {"zv.db", "database"},
      {"source.mkv", "pending"},      {"thumb_320.webp", "images"},  {"sprite.jpg", "images"},
      {"video.mp4", "videos"},        {"video.mp4.zvenc", "videos"}, {"original.mov", "originals"},
      {"preview.mp4", "previews"},    {"notes.txt", "other"},        {"clip.mp4", "other"},
  };
  for (const auto& [name, kind] : rows) EXPECT_EQ(StorageKind(name), kind) << name;
}

TEST(System, FirstLineText) {
  const std::pair<std::string, std::string> rows[] = {
      {"ffmpeg version 6.1.1-3 Copyright (c) 2000-2023 the FFmpeg developers\nbuilt with gcc",
       "ffmpeg version 6.1.1-3"},
      {"  Version: 2.0 https://example.org\n", "2.0"},
      {"\n\n", ""},
      {"Copyright at the start", "Copyright at the start"},
  };
  for (const auto& [out, want] : rows) EXPECT_EQ(FirstLineText(out), want) << out;
}

TEST(System, FirstLineOfGivesUpOnFailuresAndHangs) {
  using std::chrono::milliseconds;
  EXPECT_EQ(
      FirstLineOf({"/bin/sh", "-c", "echo 'tool version 1 Copyright me'"}, milliseconds(3000)),
      "tool version 1");
  // The three ways to end in "unavailable": a non-zero exit, a program that does not exist, and
  // one still running at its limit (10 s of sleep against 100 ms).
  EXPECT_EQ(FirstLineOf({"/bin/sh", "-c", "exit 3"}, milliseconds(3000)), "unavailable");
  EXPECT_EQ(FirstLineOf({"/nonexistent/ffmpeg"}, milliseconds(3000)), "unavailable");
  EXPECT_EQ(FirstLineOf({"/bin/sleep", "10"}, milliseconds(100)), "unavailable");
}

// Below `dir`, a chain of folders whose whole path is longer than the system takes: the walk
// fails to open its deepest folders with an error that is not about permissions. Made and
// removed relative to open folders, as no path can name the bottom of it.
constexpr int kChainDepth = 24;
// 200 characters fit the usual 255-byte limit for one name, while 24 levels of 201 bytes with
// their slashes make 4824 bytes, more than the 4096 Linux takes for a path.
const std::string kLink(200, 'd');

// Goes down one level at a time and keeps only the newest folder open. A failed ASSERT leaves this
// helper alone, not the test that calls it.
void MakeTooDeep(const fs::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kChainDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, kLink.c_str(), 0755), 0);
    int next = openat(fd, kLink.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Closed before `next` is checked, so that a failed open does not leak the parent.
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
}

// Opens the chain from the top and keeps every descriptor, then removes it from the bottom up,
// because a folder must be empty before it can be removed. `dir` itself stays.
void RemoveTooDeep(const fs::path& dir) {
  std::vector<int> fds{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // Stops at 25 descriptors: `dir` and its 24 links.
  while (fds.back() >= 0 && static_cast<int>(fds.size()) <= kChainDepth) {
    fds.push_back(openat(fds.back(), kLink.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // A shorter chain ends in a failed open; its -1 is dropped so that the removal starts at a real
  // folder.
  if (fds.back() < 0) fds.pop_back();
  for (size_t i = fds.size() - 1; i > 0; --i) {
    close(fds[i]);
    unlinkat(fds[i - 1], kLink.c_str(), AT_REMOVEDIR);
  }
  close(fds[0]);
}

// Each of the six folders holds a 5-byte video beside a chain that cannot be opened to its end. A
// walk that stopped at the first error would miss files in the folders after it, so 6 files and 30
// bytes show that it went on.
TEST(System, StorageWalkSkipsFoldersItCannotOpenAndGoesOn) {
  fs::path dir = fs::temp_directory_path() / ("zv-walk-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::path videos = dir / "library";
  constexpr int kFolders = 6;
  for (int i = 0; i < kFolders; ++i) {
    fs::path v = videos / ("v" + std::to_string(i));
    fs::create_directories(v);
    std::ofstream(v / "video.mp4") << "12345";
    MakeTooDeep(v);
  }
  // No ids are passed, so each of the six folders counts as an orphan.
  StorageStats s = ComputeStorage(dir.string(), videos.string(), {});
  EXPECT_EQ(s.files, kFolders);
  EXPECT_EQ(s.total, 5 * kFolders);
  EXPECT_EQ(s.bytes["videos"], 5 * kFolders);
  EXPECT_EQ(s.orphans, kFolders);
  // The chains go first, so that remove_all meets only paths of normal length.
  for (int i = 0; i < kFolders; ++i) RemoveTooDeep(videos / ("v" + std::to_string(i)));
  fs::remove_all(dir);
}

TEST(System, ReportCountsKindsAndOrphansAndCachesTheWalk) {
  fs::path dir = fs::temp_directory_path() / ("zv-system-" + std::to_string(getpid()));
  fs::remove_all(dir);
  auto lib = library::Library::New(dir.string());
  ASSERT_TRUE(lib) << lib.error().message();
  fs::create_directories(fs::path(lib->Videos()) / "orphan1");
  std::ofstream(fs::path(lib->Videos()) / "orphan1" / "video.mp4") << "12345";
  std::ofstream(fs::path(lib->Videos()) / "orphan1" / "poster.jpg.zvenc") << "12";
  std::ofstream(dir / "zv.db") << "123";
  std::ofstream(dir / "zv.db-wal") << "1";

  Router router;
  // The routes get a bare pointer into `lib`, which is declared before the router and so outlives
  // it.
  router.Add(SystemRoutes({.version = "1.2.3",
                           .library = &*lib,
                           .store = nullptr,
                           .ffmpeg = "/bin/true",
                           .started_at = 42}));
  auto call = [&] {
    auto req = testing::MakeRequest("GET", "/api/system");
    http::Response r = router.Serve(req, {});
    EXPECT_EQ(r.status, 200);
    return ojson::parse(testing::BodyText(r));
  };
  ojson a = call();
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  // Comparing vectors checks the order of the members too, which ordered_json keeps as sent.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "compiler", "os", "cpus", "data_dir",
                                            "started_at", "tools", "storage"}));
  EXPECT_EQ(a["version"], "1.2.3");
  EXPECT_EQ(a["data_dir"], lib->Root());
  EXPECT_EQ(a["started_at"], 42);
  EXPECT_EQ(a["tools"]["ffmpeg"], "");  // /bin/true prints nothing
  const ojson& s = a["storage"];
  // The sizes written above: 5 for the video, 2 for the poster, 3 + 1 for the database and its
  // WAL, 11 in all.
  EXPECT_EQ(s["videos"], 5);
  EXPECT_EQ(s["images"], 2);
  EXPECT_EQ(s["database"], 4);
  EXPECT_EQ(s["total"], 11);
  EXPECT_EQ(s["files"], 4);
  EXPECT_EQ(s["orphans"], 1);
  EXPECT_GT(s["disk_total"].get<int64_t>(), 0);
  EXPECT_EQ(s["file_counts"], ojson::parse(R"({"videos":1,"images":1,"database":2})"));

  // A new walk would find a fifth file and 7 more bytes; an unchanged answer shows that the first
  // result is used again.
  std::ofstream(dir / "extra.bin") << "changed";
  EXPECT_EQ(call()["storage"], s);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv::api
