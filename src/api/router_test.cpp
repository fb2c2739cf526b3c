/*
 * Checks the router against one table of ten rows whose endpoints answer with their own name and
 * the parameters they received, so a response body shows both which row won and what was captured.
 * Most tests go through Serve and read the status and body; one uses Find, which picks a row
 * without running its endpoint. An optional "/" row divides the cases: with it, each listed
 * request ends at some row, and without it the router's own 404 and 405 answers show.
 */
#include "api/router.h"

#include <gtest/gtest.h>

#include "api/test_util.h"

namespace zv::api {
namespace {

using testing::BodyText;
using testing::MakeRequest;

// The name is captured by copy because the endpoint lives on in the table after this call.
// Parameters are printed in the order req.params yields them, which is by key and not by place in
// the pattern: /api/playlists/p1/items/7 gives "rm-item iid=7 pid=p1".
Endpoint Named(std::string name) {
  return [name](const http::Request& req, std::stop_token) -> Result<http::Response> {
    std::string params;
    for (const auto& [k, v] : req.params) params += " " + k + "=" + v;
    return http::Response::Text(200, name + params);
  };
}

Router TableRouter(bool with_root) {
  Router r;
  // The {id} row stands before the duplicates row on purpose: a table that went by order would
  // answer "get id=duplicates".
  r.Add({{"GET /api/videos", Access::kSession, Named("list")},
         {"GET /api/videos/{id}", Access::kSession, Named("get")},
         {"PATCH /api/videos/{id}", Access::kSession, Named("patch")},
         {"GET /api/videos/duplicates", Access::kSession, Named("dups")},
         {"POST /api/videos/{id}/restore", Access::kSession, Named("restore")},
         {"GET /api/tags", Access::kSession, Named("tags")},
         {"DELETE /api/playlists/{pid}/items/{iid}", Access::kSession, Named("rm-item")},
         {"/api/", Access::kSession, Named("fallback")},
         {"GET /media/{id}/download", Access::kSession, Named("download")},
         {"GET /media/{id}/{file}", Access::kSession, Named("media")}});
  // This pattern names no method and covers every path, so it also takes requests that would
  // otherwise end in 404 or 405.
  if (with_root) r.Add({"/", Access::kSession, Named("static")});
  return r;
}

TEST(RouterTest, RulesTable) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string body;
  };
  // When the rows for a path name other methods, the request falls to the longest prefix row
  // without a method: DELETE /api/videos/duplicates reaches "/api/", while POST
  // /media/abcdef/video.mp4 has only "/" left. "/api" lacks the final slash, so it is not under
  // "/api/".
  const Case cases[] = {
      {"GET", "/api/videos", 200, "list"},
      {"GET", "/api/videos/duplicates", 200, "dups"},  // more literal segments win
      {"GET", "/api/videos/abc123", 200, "get id=abc123"},
      {"HEAD", "/api/videos/abc123", 200, "get id=abc123"},  // GET answers HEAD
      {"PATCH", "/api/videos/abc123", 200, "patch id=abc123"},
      {"POST", "/api/videos/abc123/restore", 200, "restore id=abc123"},
      {"PATCH", "/api/tags", 200, "fallback"},  // known path, unknown method
      {"DELETE", "/api/videos/duplicates", 200, "fallback"},
      {"GET", "/api/nothing/here", 200, "fallback"},
      {"GET", "/api/", 200, "fallback"},
      {"GET", "/api/videos/", 200, "fallback"},  // an empty wildcard matches nothing
      {"DELETE", "/api/playlists/p1/items/7", 200, "rm-item iid=7 pid=p1"},
      {"GET", "/media/abcdef/download", 200, "download id=abcdef"},
      {"GET", "/media/abcdef/video.mp4", 200, "media file=video.mp4 id=abcdef"},
      {"GET", "/media/abc%2Fdef/x", 200, "media file=x id=abc/def"},  // decoded per segment
      {"POST", "/media/abcdef/video.mp4", 200, "static"},
      {"GET", "/", 200, "static"},
      {"GET", "/library/x", 200, "static"},
      {"GET", "/api", 200, "static"},
  };
  Router r = TableRouter(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto req = MakeRequest(c.method, c.target);
    auto res = r.Serve(req, {});
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(BodyText(res), c.body + "\n");
  }
}

TEST(RouterTest, WithoutRootUnknownPathsAre404And405) {
  Router r = TableRouter(false);
  auto req = MakeRequest("GET", "/library");
  auto res = r.Serve(req, {});
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(BodyText(res), "404 page not found\n");
  // The media row fits this path but only for GET, and no row without a method covers it, so the
  // answer is 405 with the usable method in Allow.
  auto post = MakeRequest("POST", "/media/abcdef/video.mp4");
  auto res2 = r.Serve(post, {});
  EXPECT_EQ(res2.status, 405);
  EXPECT_EQ(res2.headers.Get("Allow"), "GET");
}

TEST(RouterTest, FindGivesTheRowItsParamsAndNoRun) {
  Router r = TableRouter(false);
  auto req = MakeRequest("DELETE", "/api/playlists/p1/items/7");
  Router::Match m = r.Find(req);
  ASSERT_NE(m.route, nullptr);
  EXPECT_EQ(m.route->pattern, "DELETE /api/playlists/{pid}/items/{iid}");
  // Find has already filled the request's parameters, which a caller that runs the endpoint later
  // depends on.
  EXPECT_EQ(req.Param("iid"), "7");
  auto none = MakeRequest("GET", "/library");
  EXPECT_EQ(r.Find(none).route, nullptr);
  EXPECT_EQ(r.Find(none).refusal.status, 404);
  EXPECT_EQ(r.Routes().size(), 10u);
}

// One object serves an area's rows; Bind keeps it alive as long as a row holds it.
TEST(RouterTest, BindCallsTheSharedObject) {
  struct Area {
    int calls = 0;
    Result<http::Response> Get(const http::Request& req, std::stop_token) {
      ++calls;
      return http::Response::Text(200, std::string(req.Param("id")));
    }
  };
  auto area = std::make_shared<Area>();
  Router r;
  r.Add({"GET /x/{id}", Access::kSession, Bind(area, &Area::Get)});
  // Once area is reset, only the endpoint in the row can own the object. The count of 1 read
  // through the weak pointer shows that the call reached this object and not a copy.
  std::weak_ptr<Area> weak = area;
  area.reset();
  auto req = MakeRequest("GET", "/x/abc");
  EXPECT_EQ(BodyText(r.Serve(req, {})), "abc\n");
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(weak.lock()->calls, 1);
}

TEST(RouterTest, EndpointErrorsBecomeTheEnvelope) {
  Router r;
  r.Add({"GET /x/{n}", Access::kSession, [](const http::Request&, std::stop_token) -> Result<http::Response> {
           // Wrap puts its text before the message but keeps the kind of error, so the status is
           // still 404.
           return Fail(Error::NotFound().Wrap("load"));
         }});
  auto req = MakeRequest("GET", "/x/1");
  auto res = r.Serve(req, {});
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(BodyText(res), R"({"error":"load: not found"})");
}

}  // namespace
}  // namespace zv::api
