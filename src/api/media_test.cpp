/*
 * Checks which media names and ids are accepted, how download names are built, and what the media
 * routes answer. The first tests call the helpers directly. The others use a fixture that writes a
 * real video folder under the temp directory, mounts MediaRoutes on a Router with a small fake
 * lookup, and sends requests through it. Encrypted files are played by an opener that a test
 * passes in, so no vault is needed.
 */
#include "api/media.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "api/test_util.h"
#include "base/file.h"

namespace zv::api {
namespace {

using testing::BodyText;
using testing::MakeRequest;

TEST(MediaTest, AllowedNames) {
  // The chapter number is what lies between the prefix and ".webp", read by ParseInt64: signs
  // pass, while an empty, non-numeric or overflowing number is refused.
  const std::pair<const char*, bool> cases[] = {
      {"video.mp4", true},       {"poster.jpg", true},       {"sprite.jpg", true},
      {"preview.mp4", true},     {"thumb_320.webp", true},   {"thumb_640.webp", true},
      {"thumb_1280.webp", true}, {"chapter_12.webp", true},  {"chapter_-3.webp", true},
      {"chapter_+3.webp", true}, {"chapter_.webp", false},   {"chapter_x.webp", false},
      {"chapter_1.jpg", false},  {"thumb_480.webp", false},  {"source.mkv", false},
      {"original.mkv", false},   {"video.mp4.part", false},  {"../zv.db", false},
      {"chapter_99999999999999999999.webp", false},
      {"chapter_-9223372036854775808.webp", true},
  };
  for (auto [name, want] : cases) EXPECT_EQ(AllowedMedia(name), want) << name;
}

TEST(MediaTest, VideoIds) {
  // The last two ids are 32 and 33 characters long, on both sides of the upper limit. "a/../b" has
  // the minimum length of 6, so its characters alone refuse it.
  const std::pair<const char*, bool> cases[] = {
      {"abc", false},        {"abcdef", true},   {"abc.def", false}, {"abc-de_F9", true},
      {"a/../b", false},     {"", false},        {"abcdefghijabcdefghijabcdefghij12", true},
      {"abcdefghijabcdefghijabcdefghij123", false}};
  for (auto [id, want] : cases) EXPECT_EQ(ValidVideoId(id), want) << id;
}

TEST(MediaTest, DownloadNames) {
  EXPECT_EQ(DownloadBase("Trip: day 1/2", "abcdef"), "Trip day 12");
  // Every character is dropped, so the id takes the title's place.
  EXPECT_EQ(DownloadBase("\\/:*?\"<>|\x01", "abcdef"), "abcdef");
  EXPECT_EQ(AsciiName("Café.mp4"), "Caf_.mp4");
  EXPECT_EQ(AsciiName("a\"b/c\\d\x7f\xff"), "a_b_c_d__");
  // Two characters of three bytes each give two underscores, not six.
  EXPECT_EQ(AsciiName("日本.mp4"), "__.mp4");
  EXPECT_EQ(ContentDisposition("Café.mp4"),
            "attachment; filename=\"Caf_.mp4\"; filename*=UTF-8''Caf%C3%A9.mp4");
  // The semicolon may stay in the first form because it is inside quotes; the second form is
  // unquoted and has to encode it.
  EXPECT_EQ(ContentDisposition("a;b c.mp4"),
            "attachment; filename=\"a;b c.mp4\"; filename*=UTF-8''a%3Bb%20c.mp4");
}

class MediaServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders;
    // the removal below clears what an aborted run left.
    dir_ = std::filesystem::temp_directory_path() / ("zv_media_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "abcdef");
    ASSERT_TRUE(WriteFileAtomic((dir_ / "abcdef" / "video.mp4").string(), kVideo));
    // On disk but not an allowed name, so a 404 for it comes from the name check and not from a
    // missing file.
    ASSERT_TRUE(WriteFileAtomic((dir_ / "abcdef" / "thumb_480.webp").string(), "x"));
    ASSERT_TRUE(WriteFileAtomic((dir_ / "abcdef" / "original.mkv").string(), "orig"));
    std::filesystem::create_directories(dir_ / "abcdef" / "poster.jpg");  // a directory
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Without an opener, a file that is not there in the clear is simply not found. The lookup
  // leaves `encrypted` unset, so both known videos count as plain; "noorig" has neither title nor
  // original extension.
  Router Make(bool desktop = false, EncryptedOpener opener = {}) {
    Router r;
    MediaOptions opt;
    opt.videos_dir = dir_.string();
    opt.desktop = desktop;
    opt.lookup = [](std::string_view id) -> Result<DownloadInfo> {
      if (id == "abcdef") return DownloadInfo{"Café: 1/2", "mkv"};
      if (id == "noorig") return DownloadInfo{"", ""};
      return Fail(Error::NotFound());
    };
    opt.open_encrypted = std::move(opener);
    r.Add(MediaRoutes(std::move(opt)));
    return r;
  }

  static http::Response Get(Router& r, std::string target,
                            std::vector<std::pair<std::string, std::string>> h = {}) {
    auto req = MakeRequest("GET", std::move(target), std::move(h));
    return r.Serve(req, {});
  }

  // 3003 bytes, so a range from 3000 on is exactly "end".
  static inline const std::string kVideo = std::string(3000, 'v') + "end";
  std::filesystem::path dir_;
};

TEST_F(MediaServeTest, ServesAllowedFilesWithRanges) {
  Router r = Make();
  auto whole = Get(r, "/media/abcdef/video.mp4");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(BodyText(whole), kVideo);
  EXPECT_EQ(whole.headers.Get("Content-Type"), "video/mp4");
  EXPECT_EQ(whole.headers.Get("Cache-Control"), "private, no-cache");
  EXPECT_EQ(whole.headers.Get("Accept-Ranges"), "bytes");
  EXPECT_TRUE(whole.headers.Has("Last-Modified"));
  EXPECT_FALSE(whole.headers.Has("Content-Disposition"));
  auto part = Get(r, "/media/abcdef/video.mp4", {{"Range", "bytes=3000-"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(BodyText(part), "end");
  auto since = Get(r, "/media/abcdef/video.mp4",
                   {{"If-Modified-Since", std::string(whole.headers.Get("Last-Modified"))}});
  EXPECT_EQ(since.status, 304);

  // In order: id too short, bad character in the id, name not allowed, a directory, an allowed
  // file that is absent, and an id without a row. The answers must be identical.
  for (const char* t : {"/media/abc/video.mp4", "/media/abc.def/video.mp4",
                        "/media/abcdef/thumb_480.webp", "/media/abcdef/poster.jpg",
                        "/media/abcdef/preview.mp4", "/media/zzzzzz/video.mp4"}) {
    auto res = Get(r, t);
    EXPECT_EQ(res.status, 404) << t;
    EXPECT_EQ(BodyText(res), "404 page not found\n") << t;
  }
  Router desktop = Make(true);
  EXPECT_EQ(Get(desktop, "/media/abcdef/video.mp4").headers.Get("Cache-Control"), "no-store");
}

// A versioned picture URL names fixed bytes: the browser keeps them without asking again.
TEST_F(MediaServeTest, VersionedFilesAreKeptForAYear) {
  ASSERT_TRUE(WriteFileAtomic((dir_ / "abcdef" / "thumb_320.webp").string(), "t"));
  ASSERT_TRUE(WriteFileAtomic((dir_ / "abcdef" / "chapter_7.webp").string(), "c"));
  const std::string forever = "private, max-age=31536000, immutable";
  // An empty "v" counts as none. Chapter pictures, videos and downloads are revalidated even with
  // a version; only the thumbnail is kept.
  const std::pair<const char*, std::string> cases[] = {
      {"/media/abcdef/thumb_320.webp?v=1", forever},
      {"/media/abcdef/video.mp4?v=3", "private, no-cache"},
      {"/media/abcdef/video.mp4", "private, no-cache"},
      {"/media/abcdef/video.mp4?v=", "private, no-cache"},
      {"/media/abcdef/video.mp4?x=3", "private, no-cache"},
      {"/media/abcdef/chapter_7.webp?v=1", "private, no-cache"},
      {"/media/abcdef/download?v=3", "private, no-cache"},
  };
  Router r = Make();
  for (const auto& [target, want] : cases) {
    auto res = Get(r, target);
    EXPECT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.headers.Get("Cache-Control"), want) << target;
  }
  // The desktop setting is looked at first and overrides the version.
  Router desktop = Make(true);
  EXPECT_EQ(Get(desktop, "/media/abcdef/thumb_320.webp?v=3").headers.Get("Cache-Control"),
            "no-store");
}

TEST_F(MediaServeTest, Downloads) {
  Router r = Make();
  auto d = Get(r, "/media/abcdef/download");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(BodyText(d), kVideo);
  // "Café: 1/2" loses its colon and slash to become "Café 12"; the é is then one underscore in the
  // ASCII form and two encoded bytes in the other.
  EXPECT_EQ(d.headers.Get("Content-Disposition"),
            "attachment; filename=\"Caf_ 12.mp4\"; filename*=UTF-8''Caf%C3%A9%2012.mp4");
  auto o = Get(r, "/media/abcdef/download?original=1");
  EXPECT_EQ(BodyText(o), "orig");
  EXPECT_EQ(o.headers.Get("Content-Type"), "video/x-matroska");
  EXPECT_NE(o.headers.Get("Content-Disposition").find("Caf_ 12 (original).mkv"), std::string::npos);
  // Only the exact value "1" asks for the original; anything else gets the playable video.
  EXPECT_EQ(BodyText(Get(r, "/media/abcdef/download?original=true")), kVideo);
  // An empty extension is refused before a path is built from it.
  EXPECT_EQ(Get(r, "/media/noorig/download?original=1").status, 404);
  EXPECT_EQ(Get(r, "/media/zzzzzz/download").status, 404);
  EXPECT_EQ(Get(r, "/media/abc/download").status, 404);
}

TEST_F(MediaServeTest, EncryptedCompanionSeam) {
  struct Case {
    Result<OpenedContent> opened;
    int status;
    std::string body;
  };
  std::vector<Case> cases;
  cases.push_back({Fail(Error::NotFound()), 404, "404 page not found\n"});
  cases.push_back({Fail(Error::Locked("locked")), 423, "locked\n"});
  cases.push_back({Fail(Error::Internal("bad tag")), 500, "unreadable\n"});
  // Kinds, not texts, decide: a caller's prefix changes nothing.
  cases.push_back({Fail(Error::Locked("locked").Wrap("open preview.mp4")), 423, "locked\n"});
  const Error damaged(ErrorKind::kDamaged, "vault: encrypted file is damaged or was changed");
  cases.push_back({Fail(damaged.Wrap("open preview.mp4")), 500, "unreadable\n"});
  // Bytes 1000 to 1999 of 5000 make a 206 with 1000 bytes.
  cases.push_back({OpenedContent{std::make_shared<http::MemoryContent>(std::string(5000, 'p')),
                                 std::chrono::system_clock::now(), true},
                   206, std::string(1000, 'p')});
  for (auto& c : cases) {
    std::string seen;
    // SetUp writes no preview.mp4, so the plain open fails and the opener is asked, with the path
    // of the plain file. The lambda refers to `seen` and `c`, so the router must not outlive this
    // pass.
    Router r = Make(false, [&](std::string_view id, const std::string& path) {
      seen = std::string(id) + " " + std::string(BaseName(path));
      return c.opened;
    });
    auto res = Get(r, "/media/abcdef/preview.mp4?v=2", {{"Range", "bytes=1000-1999"}});
    EXPECT_EQ(seen, "abcdef preview.mp4");
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(BodyText(res), c.body);
    if (c.status == 206) {
      // Encrypted content is not to be stored by the browser, whatever version the URL has.
      EXPECT_EQ(res.headers.Get("Cache-Control"), "no-store");
    }
  }
}

}  // namespace
}  // namespace zv::api
