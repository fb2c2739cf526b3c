// The real route table, walked row by row: who may call what is one field of each row, and
// these tests guard it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "api/catalogue_server.h"

namespace zv::api {
namespace {

// The server with every row, the web client's files included.
class RouteTableTest : public testing::CatalogueServerTest {
 protected:
  void Configure(ServerOptions& opt) override { opt.dev = false; }

  static std::string Method(const Route& r) {
    size_t space = r.pattern.find(' ');
    return space == std::string::npos ? "" : r.pattern.substr(0, space);
  }
  static std::string Path(const Route& r) {
    size_t space = r.pattern.find(' ');
    return space == std::string::npos ? r.pattern : r.pattern.substr(space + 1);
  }
};

TEST_F(RouteTableTest, NoTwoRowsClaimTheSameRequests) {
  std::set<std::string> seen;
  for (const Route* r : api_->Routes()) {
    // Wildcard names do not make rows different: "{cid}" and "{tid}" match the same segments.
    std::string shape = Method(*r) + " ";
    std::string path = Path(*r);
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '{') {
        shape += "{}";
        i = path.find('}', i);
      } else {
        shape += path[i];
      }
    }
    EXPECT_TRUE(seen.insert(shape).second) << "duplicate row " << r->pattern;
  }
  EXPECT_GT(seen.size(), 50u);
}

// Only the routes that give out sessions or that check their own credential are open.
TEST_F(RouteTableTest, ExactlyTheLockRoutesAndTheWebClientAreOpen) {
  const std::map<std::string, Access> open = {
      {"GET /api/auth", Access::kPublic},
      {"POST /api/auth/unlock", Access::kPublic},
      {"POST /api/auth/lock", Access::kPublic},
      {"POST /api/auth/keepalive", Access::kPublic},
      {"PUT /api/auth/password", Access::kPublic},
      {"POST /api/auth/native", Access::kNative},
      {"GET /api/app/activity", Access::kNative},
      {"POST /api/pair", Access::kPublic},  // the pairing code is the credential
      {"/", Access::kPublic},
  };
  std::map<std::string, Access> got;
  for (const Route* r : api_->Routes()) {
    if (r->access != Access::kSession) got.emplace(r->pattern, r->access);
  }
  EXPECT_EQ(got, open);
}

TEST_F(RouteTableTest, EveryStateChangingRowNeedsAtLeastASession) {
  // Getting, ending and renewing a session cannot need one; the web client's files change
  // nothing whatever the method.
  const std::set<std::string> exempt = {"POST /api/auth/unlock", "POST /api/auth/lock",
                                        "POST /api/auth/keepalive", "PUT /api/auth/password",
                                        "POST /api/pair", "/"};
  for (const Route* r : api_->Routes()) {
    if (Method(*r) == "GET" || exempt.contains(r->pattern)) continue;
    EXPECT_NE(r->access, Access::kPublic) << r->pattern;
  }
}

TEST_F(RouteTableTest, MacOnlyRowsAreTheOnesPairedDevicesMayNotCall) {
  const char* prefixes[] = {"/api/vault",       "/api/sharing",      "/api/app/",
                            "/api/fs",          "/api/import",       "/api/maintenance/",
                            "/api/auth/unlock", "/api/auth/lock",    "/api/auth/native",
                            "/api/auth/password"};
  for (const Route* r : api_->Routes()) {
    std::string path = Path(*r);
    bool mac_only = (path == "/api/settings" && Method(*r) != "GET");
    for (const char* p : prefixes) mac_only = mac_only || path.starts_with(p);
    EXPECT_EQ(r->reach == Reach::kMacOnly, mac_only) << r->pattern;
  }
}

// The same decisions on the wire, with a lock set and no session.
TEST_F(RouteTableTest, OpenAndProtectedPathsOfALockedServer) {
  ASSERT_EQ(Call("PUT", "/api/auth/password", R"({"password":"hunter22"})").status, 200);
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/api/auth", 200},
      {"POST", "/api/auth/lock", 200},
      {"POST", "/api/auth/keepalive", 401},  // its own check, same answer
      {"GET", "/api/app/activity", 403},     // the desktop app's, never a session's
      {"POST", "/api/auth/native", 403},
      {"GET", "/api/videos", 401},
      {"GET", "/api/events", 401},
      {"GET", "/media/abcdef/poster.jpg", 401},
      {"GET", "/media/abcdef", 401},
      {"GET", "/api/authfoo", 401},  // not a lock route, whatever its spelling
      {"DELETE", "/api/auth/unlock", 401},
      {"GET", "/api/app/activity/x", 401},
      {"GET", "/api/no/such/thing", 401},
      {"POST", "/api/upload", 401},
  };
  for (const Case& c : cases) {
    auto a = Call(c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << ": " << a.text;
    if (c.status == 401) {
      EXPECT_EQ(a.body, nlohmann::ordered_json({{"error", "unauthorized"}}));
    }
  }
}

TEST_F(RouteTableTest, WebClientFilesCarryNoCookie) {
  ASSERT_EQ(Call("PUT", "/api/auth/password", R"({"password":"hunter22"})").status, 200);
  for (const char* target : {"/", "/library", "/favicon.ico"}) {
    auto r = client_->Get(target, {{"Cookie", "zv_auth=x"}});
    ASSERT_TRUE(r);
    EXPECT_NE(r->status, 401) << target;
    EXPECT_FALSE(r->headers.Has("Set-Cookie")) << target;
  }
}

}  // namespace
}  // namespace zv::api
