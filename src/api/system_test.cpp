#include "api/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "api/test_util.h"
#include "library/library.h"

namespace zv::api {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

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
  EXPECT_EQ(FirstLineOf({"/bin/sh", "-c", "exit 3"}, milliseconds(3000)), "unavailable");
  EXPECT_EQ(FirstLineOf({"/nonexistent/ffmpeg"}, milliseconds(3000)), "unavailable");
  EXPECT_EQ(FirstLineOf({"/bin/sleep", "10"}, milliseconds(100)), "unavailable");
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
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "compiler", "os", "cpus", "data_dir",
                                            "started_at", "tools", "storage"}));
  EXPECT_EQ(a["version"], "1.2.3");
  EXPECT_EQ(a["data_dir"], lib->Root());
  EXPECT_EQ(a["started_at"], 42);
  EXPECT_EQ(a["tools"]["ffmpeg"], "");  // /bin/true prints nothing
  const ojson& s = a["storage"];
  EXPECT_EQ(s["videos"], 5);
  EXPECT_EQ(s["images"], 2);
  EXPECT_EQ(s["database"], 4);
  EXPECT_EQ(s["total"], 11);
  EXPECT_EQ(s["files"], 4);
  EXPECT_EQ(s["orphans"], 1);
  EXPECT_GT(s["disk_total"].get<int64_t>(), 0);
  EXPECT_EQ(s["file_counts"], ojson::parse(R"({"videos":1,"images":1,"database":2})"));

  std::ofstream(dir / "extra.bin") << "changed";
  EXPECT_EQ(call()["storage"], s);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv::api
