#include "api/server.h"

#include <gtest/gtest.h>

#include "api/catalogue_server.h"
#include "api/media.h"
#include "api/test_util.h"
#include "base/file.h"

namespace zv::api {
namespace {

class ApiServerTest : public testing::CatalogueServerTest {
 protected:
  void SetUp() override {
    testing::CatalogueServerTest::SetUp();
    if (HasFatalFailure()) return;
    AddVideo("abcdef");
    ASSERT_TRUE(lib_->EnsureDir("abcdef"));
    ASSERT_TRUE(WriteFileAtomic(lib_->VideoFile("abcdef"), "0123456789"));
  }
  void Configure(ServerOptions& opt) override { opt.video_lookup = CatalogueLookup(*store_); }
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

// A read by key answers on the network thread while a catalogue connection is idle; with
// every connection lent out it goes to a worker instead of making the network thread wait.
TEST_F(ApiServerTest, QuickReadsRunInlineOnlyWhileAConnectionIsIdle) {
  http::Handler h = api_->Handler();
  auto on_network_thread = [&](std::string target) {
    http::Request req = testing::MakeRequest("GET", std::move(target));
    req.network_thread = true;
    return h(req, {});
  };
  {
    db::Lease warm = *pool_->Acquire();  // the pool opens connections lazily
  }
  for (const char* target : {"/api/videos/abcdef", "/media/abcdef/video.mp4"}) {
    http::Response r = on_network_thread(target);
    EXPECT_FALSE(r.defer) << target;
    EXPECT_EQ(r.status, 200) << target;
  }
  EXPECT_TRUE(on_network_thread("/api/videos").defer);  // a listing may take long: a worker

  std::vector<db::Lease> held;
  for (size_t i = 0; i < pool_->max_conns(); ++i) held.push_back(*pool_->Acquire());
  for (const char* target : {"/api/videos/abcdef", "/media/abcdef/video.mp4"}) {
    EXPECT_TRUE(on_network_thread(target).defer) << target;
  }
  held.clear();
  EXPECT_EQ(on_network_thread("/api/videos/abcdef").status, 200);
}

}  // namespace
}  // namespace zv::api
