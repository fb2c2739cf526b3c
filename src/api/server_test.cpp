#include "api/server.h"

#include <gtest/gtest.h>

#include "api/catalogue_server.h"
#include "base/file.h"

namespace zv::api {
namespace {

class ApiServerTest : public testing::CatalogueServerTest {
 protected:
  void SetUp() override {
    testing::CatalogueServerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(lib_->EnsureDir("abcdef"));
    ASSERT_TRUE(WriteFileAtomic(lib_->VideoFile("abcdef"), "0123456789"));
  }
};

TEST_F(ApiServerTest, UnknownApiPathsAnswerJsonNotFoundWithPrivacyHeaders) {
  http::TestClient& c = *client_;
  for (const char* method : {"GET", "POST", "DELETE", "PATCH"}) {
    auto r = c.Send(method, "/api/no/such/thing");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 404) << method;
    EXPECT_EQ(r->body, R"({"error":"no such endpoint"})") << method;
    EXPECT_EQ(r->headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r->headers.Get("X-Frame-Options"), "DENY");
  }
}

TEST_F(ApiServerTest, MediaThroughTheWholeChain) {
  http::TestClient& c = *client_;
  auto r = c.Get("/media/abcdef/video.mp4", {{"Range", "bytes=2-4"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "234");
  EXPECT_EQ(r->headers.Get("Content-Type"), "video/mp4");
  EXPECT_EQ(r->headers.Get("X-Frame-Options"), "DENY");
  auto head = c.Send("HEAD", "/media/abcdef/video.mp4");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.Get("Content-Length"), "10");
  EXPECT_EQ(c.Get("/media/abcdef/original.mkv")->status, 404);
  // Development mode: no web client, the router's own plain 404.
  auto page = c.Get("/library");
  EXPECT_EQ(page->status, 404);
  EXPECT_EQ(page->body, "404 page not found\n");
}

}  // namespace
}  // namespace zv::api
