/*
 * Tests the middleware at three levels: the cross-site decision as a table of bare requests, the
 * whole chain over a socket, and the recover and privacy wrappers put together by hand around a
 * throwing handler. The socket fixtures collect log lines through a sink, and reading the buffer
 * also empties it, so a test drains it first and then sees just what its next request logged. The
 * desktop fixture differs from the plain one only in the gate it installs.
 */
#include "api/middleware.h"

#include <gtest/gtest.h>

#include <mutex>

#include "api/catalogue_server.h"
#include "api/desktop_gate.h"
#include "api/server.h"
#include "api/test_util.h"
#include "base/log.h"

namespace zv::api {
namespace {

using testing::MakeRequest;

TEST(CrossSiteTest, Table) {
  struct Case {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    bool refused;
  };
  const Case cases[] = {
      {"POST", {}, false},  // command-line clients, the desktop app
      {"POST", {{"Sec-Fetch-Site", "same-origin"}}, false},
      {"POST", {{"Sec-Fetch-Site", "none"}}, false},
      {"POST", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"DELETE", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"GET", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"HEAD", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"OPTIONS", {{"Origin", "https://evil.example"}, {"Host", "zv:8420"}}, false},
      {"POST", {{"Origin", "http://zv:8420"}, {"Host", "zv:8420"}}, false},
      {"POST", {{"Origin", "http://ZV:8420"}, {"Host", "zv:8420"}}, false},
      {"POST", {{"Origin", "https://evil.example"}, {"Host", "zv:8420"}}, true},
      {"PUT", {{"Origin", "null"}, {"Host", "zv:8420"}}, true},
      {"PATCH", {{"Origin", "http://zv:8421"}, {"Host", "zv:8420"}}, true},
      // Sec-Fetch-Site decides when present, even behind a proxy that rewrites Host.
      {"POST", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "https://a"}, {"Host", "b"}}, false},
  };
  for (const Case& c : cases) {
    // The path plays no part in the decision; method and headers alone make the cases differ.
    auto req = MakeRequest(c.method, "/api/import", c.headers);
    EXPECT_EQ(CrossSiteRefused(req), c.refused) << c.method;
  }
}

// The whole main chain over a real socket; the desktop variant behind the desktop gate.
class ChainTest : public testing::CatalogueServerTest {
 protected:
  // The base set-up comes first because port_ is read right after it. The sink goes in last, so
  // lines logged during the base set-up are not collected. It locks because lines may come from a
  // server thread while the test reads.
  void SetUp() override {
    testing::CatalogueServerTest::SetUp();
    host_ = "127.0.0.1:" + std::to_string(port_);
    log::SetSinkForTesting([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  // The sink captures this fixture, so it is removed before the base is torn down and lines logged
  // during shutdown no longer reach it.
  void TearDown() override {
    log::SetSinkForTesting(nullptr);
    testing::CatalogueServerTest::TearDown();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    // Taking the lines and emptying the buffer happen under one lock, so no line is lost or
    // returned twice.
    return std::exchange(lines_, {});
  }
  static void ExpectPrivacy(const http::ClientResponse& r) {
    EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.headers.Get("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r.headers.Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.headers.Get("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(r.headers.Get("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_EQ(r.headers.Get("Permissions-Policy"),
              "camera=(), microphone=(), geolocation=(), payment=(), usb=()");
  }

  std::string host_;
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::string> lines_;
};

class DesktopChainTest : public ChainTest {
 protected:
  // The first secret is the one the tests send as X-ZV-Token or in the zv_desktop cookie, the
  // second the one sent as X-ZV-Native. The last value is the Host the gate accepts, port
  // included.
  void Prepare(Server& s) override {
    s.SetDesktopGate({std::string(32, 't'), std::string(32, 'n'),
                      "127.0.0.1:" + std::to_string(port_)});
  }
};

TEST_F(ChainTest, RequestLogRules) {
  http::TestClient c(port_);
  // Drops whatever was logged before the first request, so the counts below start from zero.
  Lines();
  // A fast GET is normally silent; this one is logged because its status is 404.
  auto r = c.Get("/api/nope");
  ExpectPrivacy(*r);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("msg=http method=GET path=/api/nope status=404 took="),
            std::string::npos)
      << lines[0];
  // Non-API paths are not measured (development mode: the router's own 404).
  EXPECT_EQ(c.Get("/library")->status, 404);
  // The same status under "/api/" was logged above, so the empty buffer shows that the path made
  // the difference.
  EXPECT_TRUE(Lines().empty());
  // Every non-GET API request is logged, refusals included.
  auto x = c.Send("POST", "/api/import", {{"Sec-Fetch-Site", "cross-site"}});
  // The guard sits inside the request log, so its refusal is still logged.
  EXPECT_EQ(x->status, 403);
  EXPECT_EQ(x->body, R"({"error":"cross-site request refused"})");
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("method=POST path=/api/import status=403"), std::string::npos);
}

TEST_F(DesktopChainTest, DesktopGateRefusesBeforeTheLogAndKeepsPrivacyHeaders) {
  http::TestClient c(port_);
  Lines();
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string log;
  };
  const std::string token(32, 't');
  // The first row sends the right token, so only its Host can be the cause of the refusal. The
  // last two carry the token in the header and among other cookies; they pass the gate and get the
  // router's 404 for an unknown path, which the request log records.
  const Case cases[] = {
      {{{"Host", "localhost:" + std::to_string(port_)}, {"X-ZV-Token", token}}, 403,
       "desktop: refused (host)"},
      {{}, 403, "desktop: refused (token)"},
      {{{"X-ZV-Token", std::string(32, 'x')}}, 403, "desktop: refused (token)"},
      {{{"X-ZV-Token", token}}, 404, "msg=http"},
      {{{"Cookie", "a=b; zv_desktop=" + token}}, 404, "msg=http"},
  };
  for (const Case& k : cases) {
    auto r = c.Get("/api/nope", k.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    ExpectPrivacy(*r);
    if (k.status == 403) {
      EXPECT_EQ(r->body, "forbidden\n");
    }
    auto lines = Lines();
    // Exactly one line: a refused request leaves the gate's own message and no "msg=http" beside
    // it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(k.log), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(token), std::string::npos);  // the secret is never logged
  }
  // The value must match in full: 31 of the 32 characters are not enough. Without a gate even the
  // right value is refused.
  EXPECT_TRUE(NativeRequest(api_->desktop_gate(),
                            MakeRequest("GET", "/", {{"X-ZV-Native", std::string(32, 'n')}})));
  EXPECT_FALSE(NativeRequest(api_->desktop_gate(),
                             MakeRequest("GET", "/", {{"X-ZV-Native", std::string(31, 'n')}})));
  EXPECT_FALSE(NativeRequest(std::nullopt,
                             MakeRequest("GET", "/", {{"X-ZV-Native", std::string(32, 'n')}})));
}

TEST(RecoverTest, PanicBecomesPlain500WithPrivacyHeaders) {
  http::Handler h = [](http::Request&, std::stop_token) -> http::Response {
    throw std::runtime_error("boom");
  };
  // The order matters: recover builds the 500 inside the privacy wrapper, so the error answer gets
  // the headers too. The other way round, the exception would pass the header code by.
  h = WithPrivacyHeaders(WithRecover(std::move(h)));
  std::vector<std::string> lines;
  log::SetSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
  auto req = MakeRequest("GET", "/api/x");
  auto r = h(req, {});
  // The sink refers to the local vector, so it is removed before the assertions, where a failing
  // ASSERT would leave the function early.
  log::SetSinkForTesting(nullptr);
  EXPECT_EQ(r.status, 500);
  // WithRecover passes the text without a newline; the expected one is added by Response::Text.
  // The exception's own text appears in the log only.
  EXPECT_EQ(std::get<std::string>(r.body), "internal error\n");
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers.Get("X-Frame-Options"), "DENY");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("msg=panic path=/api/x panic=boom"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace zv::api
