#include "api/server.h"

#include <gtest/gtest.h>

#include "events/broker.h"
#include "http/test_client.h"

namespace zv::api {
namespace {

class ApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions opt;
    opt.version = "0.1.0";
    opt.broker = &broker_;
    opt.dev = true;
    api_ = std::make_unique<Server>(std::move(opt));
    auto l = http_.Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    port_ = l->port;
    http_.Serve(l->id, api_->Handler());
  }
  void TearDown() override { http_.Shutdown(std::chrono::seconds(1)); }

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

}  // namespace
}  // namespace zv::api
