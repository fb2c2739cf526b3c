#include "api/router.h"

#include <gtest/gtest.h>

#include "api/test_util.h"

namespace zv::api {
namespace {

using testing::BodyText;
using testing::MakeRequest;

Endpoint Named(std::string name) {
  return [name](const http::Request& req, std::stop_token) -> Result<http::Response> {
    std::string params;
    for (const auto& [k, v] : req.params) params += " " + k + "=" + v;
    return http::Response::Text(200, name + params);
  };
}

Router TableRouter(bool with_root) {
  Router r;
  r.Add({{"GET /api/videos", Named("list")},
         {"GET /api/videos/{id}", Named("get")},
         {"PATCH /api/videos/{id}", Named("patch")},
         {"GET /api/videos/duplicates", Named("dups")},
         {"POST /api/videos/{id}/restore", Named("restore")},
         {"GET /api/tags", Named("tags")},
         {"DELETE /api/playlists/{pid}/items/{iid}", Named("rm-item")},
         {"/api/", Named("fallback")},
         {"GET /media/{id}/download", Named("download")},
         {"GET /media/{id}/{file}", Named("media")}});
  if (with_root) r.Add({"/", Named("static")});
  return r;
}

TEST(RouterTest, RulesTable) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string body;
  };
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
  auto post = MakeRequest("POST", "/media/abcdef/video.mp4");
  auto res2 = r.Serve(post, {});
  EXPECT_EQ(res2.status, 405);
  EXPECT_EQ(res2.headers.Get("Allow"), "GET");
}

TEST(RouterTest, EndpointErrorsBecomeTheEnvelope) {
  Router r;
  r.Add({"GET /x/{n}", [](const http::Request&, std::stop_token) -> Result<http::Response> {
           return Fail(Error::NotFound().Wrap("load"));
         }});
  auto req = MakeRequest("GET", "/x/1");
  auto res = r.Serve(req, {});
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(BodyText(res), R"({"error":"load: not found"})");
}

}  // namespace
}  // namespace zv::api
