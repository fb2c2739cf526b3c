#include "api/server.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "events/broker.h"
#include "http/test_client.h"
#include "library/library.h"

namespace zv::api {
namespace {

class ApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("zv_api_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    auto lib = library::Library::New(root_.string());
    ASSERT_TRUE(lib) << lib.error().message();
    lib_.emplace(std::move(*lib));
    ASSERT_TRUE(lib_->EnsureDir("abcdef"));
    ASSERT_TRUE(WriteFileAtomic(lib_->VideoFile("abcdef"), "0123456789"));
    ServerOptions opt;
    opt.version = "0.1.0";
    opt.broker = &broker_;
    opt.library = &*lib_;
    opt.dev = true;
    api_ = std::make_unique<Server>(std::move(opt));
    auto l = http_.Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    port_ = l->port;
    http_.Serve(l->id, api_->Handler());
  }
  void TearDown() override {
    http_.Shutdown(std::chrono::seconds(1));
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  std::optional<library::Library> lib_;
  events::Broker broker_;
  std::unique_ptr<Server> api_;
  http::Server http_;
  uint16_t port_ = 0;
};

TEST_F(ApiServerTest, UnknownApiPathsAnswerJsonNotFoundWithPrivacyHeaders) {
  http::TestClient c(port_);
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
  http::TestClient c(port_);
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
