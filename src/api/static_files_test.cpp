/*
 * Sends requests through a Router that holds just the static routes, over small made-up trees, and
 * checks what a client would see: status, body, caching, policy, compression and revalidation.
 * Fixture turns paths and contents into Assets, and Get serves one request from them. The last
 * test works on the files embedded in this binary instead, comparing their ready-made gzip copies
 * and tags with those Assets computes from the same bytes.
 */
#include "api/static_files.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "api/test_util.h"

namespace zv::api {
namespace {

using testing::BodyText;
using testing::Gunzip;
using testing::MakeRequest;

const std::string kScript = "window.boot = 1;";
// Holds one inline script and one loaded by src, so the policy test can tell that just the first
// is hashed.
const std::string kIndex = "<!doctype html><html><head><script>" + kScript +
                           "</script><script type=\"module\" src=\"/assets/app-1.js\"></script>"
                           "</head><body></body></html>";
// One repeated letter compresses very well, which the compression test depends on.
const std::string kBigJs(4000, 'j');

struct Fixture {
  std::vector<std::string> paths, datas;
  // paths[i] belongs to datas[i], so both lists must have the same length.
  Assets Build() const {
    std::vector<EmbeddedFile> files;
    for (size_t i = 0; i < paths.size(); ++i) files.push_back({paths[i], datas[i]});
    return Assets(files);
  }
};

// The icon and the wasm file are 2000 bytes of one letter: they would shrink a lot, so finding
// them uncompressed shows that the decision is not based on gain alone.
Fixture FullTree(const std::string& index = kIndex) {
  return {{".gitkeep", "index.html", "assets/app-1.js", "icon.png", "app.wasm", "notes.txt",
           "manifest.webmanifest"},
          {"", index, kBigJs, std::string(2000, 'p'), std::string(2000, 'w'),
           std::string(400, 't'), "{}"}};
}

// Builds a new Router for each call, so calls share nothing but the Assets, which the route refers
// to by pointer.
http::Response Get(const Assets& a, std::string method, std::string target,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
  Router r;
  r.Add(StaticRoutes(&a));
  auto req = MakeRequest(std::move(method), std::move(target), std::move(headers));
  return r.Serve(req, {});
}

// Builds the policy's source expression for an inline script with OpenSSL directly, so the
// expected value does not come from the code under test. A 32-byte digest encodes to 44 base64
// characters plus a closing NUL, which fits in the 64 bytes; len leaves the NUL out.
std::string ScriptHash(const std::string& script) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(script.data(), script.size(), md, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, md, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(len)) + "'";
}

TEST(StaticFilesTest, ServingTable) {
  Assets a = FullTree().Build();
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // "" = not checked
    std::string cache;
    bool csp;
  };
  // The row with ".." and "//" shows that the path is cleaned before both the lookup and the cache
  // rule. "/.gitkeep" is in the tree but must not be served. "/missing.png" has a dot in its last
  // element, so it gets a 404 and not the entry page.
  const Case cases[] = {
      {"GET", "/", 200, kIndex, "no-cache", true},
      {"GET", "/videos/abc", 200, kIndex, "no-cache", true},
      {"GET", "/index.html", 200, kIndex, "no-cache", true},
      {"GET", "/watch/some.title.with.dots", 200, kIndex, "no-cache", true},
      {"GET", "/assets/app-1.js", 200, kBigJs, "public, max-age=31536000, immutable", false},
      {"GET", "/assets/../assets//app-1.js", 200, kBigJs, "public, max-age=31536000, immutable",
       false},
      {"GET", "/notes.txt", 200, std::string(400, 't'), "no-cache", false},
      {"GET", "/missing.png", 404, "404 page not found\n", "", false},
      {"GET", "/assets/missing.js", 404, "404 page not found\n", "", false},
      {"GET", "/.gitkeep", 404, "404 page not found\n", "", false},
      {"POST", "/", 405, "method not allowed\n", "", false},
      {"HEAD", "/", 200, "", "no-cache", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Get(a, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(BodyText(r), c.body);
    }
    // Error rows expect an empty value here, meaning that no caching header was set.
    EXPECT_EQ(r.headers.Get("Cache-Control"), c.cache);
    EXPECT_EQ(r.headers.Has("Content-Security-Policy"), c.csp);
    EXPECT_FALSE(r.headers.Has("Last-Modified"));
  }
  EXPECT_EQ(Get(a, "GET", "/manifest.webmanifest").headers.Get("Content-Type"),
            "application/manifest+json");
  EXPECT_EQ(Get(a, "GET", "/").headers.Get("Content-Type"), "text/html; charset=utf-8");
}

TEST(StaticFilesTest, CompressionOnlyWhenWorthItAndAccepted) {
  Assets a = FullTree().Build();
  const std::vector<std::pair<std::string, std::string>> gzip = {{"Accept-Encoding", "gzip"}};
  auto js = Get(a, "GET", "/assets/app-1.js", gzip);
  EXPECT_EQ(js.headers.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(js.headers.Get("Vary"), "Accept-Encoding");
  // BodyText returns the bytes as sent, still compressed, so they must be fewer than the 4000 of
  // the script.
  EXPECT_LT(BodyText(js).size(), kBigJs.size());
  EXPECT_FALSE(Get(a, "GET", "/assets/app-1.js").headers.Has("Content-Encoding"));
  EXPECT_FALSE(Get(a, "GET", "/icon.png", gzip).headers.Has("Content-Encoding"));
  EXPECT_FALSE(Get(a, "GET", "/app.wasm", gzip).headers.Has("Content-Encoding"));
  EXPECT_FALSE(Get(a, "GET", "/notes.txt", gzip).headers.Has("Content-Encoding"));  // 400 B
  // Ranges apply to the bytes sent.
  auto part = Get(a, "GET", "/assets/app-1.js", {{"Range", "bytes=0-9"}});
  // Both ends of a byte range are inclusive, so 0-9 is ten bytes. No Accept-Encoding was sent, so
  // they come from the plain script.
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(BodyText(part), std::string(10, 'j'));
}

TEST(StaticFilesTest, EtagRevalidates) {
  Assets a = FullTree().Build();
  auto first = Get(a, "GET", "/");
  std::string etag(first.headers.Get("ETag"));
  // Fatal on purpose: without a proper tag the second request would prove nothing.
  ASSERT_EQ(etag.size(), 18u);
  // "/settings" is no file and falls back to the entry page, so the tag received for "/" is valid
  // for it too.
  auto again = Get(a, "GET", "/settings", {{"If-None-Match", etag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(BodyText(again), "");
}

TEST(StaticFilesTest, PolicyHashesEachInlineScript) {
  Assets a = FullTree().Build();
  std::string csp(Get(a, "GET", "/").headers.Get("Content-Security-Policy"));
  // The first directive ends with a semicolon at index 18. Searching from 30 passes over it and
  // finds the one that closes script-src, so the comparison covers exactly the first two
  // directives.
  EXPECT_EQ(csp.substr(0, csp.find(';', 30)),
            "default-src 'self'; script-src 'self' " + ScriptHash(kScript) + " 'wasm-unsafe-eval'");
  EXPECT_TRUE(csp.ends_with("form-action 'self'; frame-ancestors 'none'"));

  std::string changed = kIndex;
  // Swaps 8 characters for 8 others, so the script differs in one digit and keeps its length; the
  // hash must still change.
  changed.replace(changed.find("boot = 1"), 8, "boot = 2");
  Assets b = FullTree(changed).Build();
  std::string csp2(Get(b, "GET", "/").headers.Get("Content-Security-Policy"));
  EXPECT_NE(csp, csp2);
  EXPECT_NE(csp2.find(ScriptHash("window.boot = 2;")), std::string::npos);

  // Two scripts, in document order; a script tag with attributes is not inline.
  std::string two = ContentPolicy("<script>a</script><script src=x></script><script>b</script>");
  EXPECT_NE(two.find("script-src 'self' " + ScriptHash("a") + " " + ScriptHash("b") +
                     " 'wasm-unsafe-eval';"),
            std::string::npos);
}

TEST(StaticFilesTest, TreeWithoutClientAnswers503ForPages) {
  // A tree without index.html has no entry page to fall back to.
  Fixture f{{".gitkeep"}, {""}};
  Assets a = f.Build();
  auto root = Get(a, "GET", "/");
  EXPECT_EQ(root.status, 503);
  EXPECT_EQ(root.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(BodyText(root).starts_with("zv: web app not built."));
  // A path that looks like a file stays a 404 even here, since the route check comes before the
  // test for a missing entry page.
  EXPECT_EQ(Get(a, "GET", "/x.js").status, 404);
}

TEST(StaticFilesTest, CleanUrlPath) {
  // Covers an empty path, ".." that would climb above the root and stops there, doubled slashes,
  // "." elements and a trailing slash, which is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"}, {"", "/"}, {"/a/../../b", "/b"}, {"//a//b/./c/", "/a/b/c"}, {"/..", "/"}};
  for (auto [in, want] : cases) EXPECT_EQ(CleanUrlPath(in), want) << in;
}

// The tree this build embeds brings its own gzip copies and tags: each must be what the server
// would have made itself.
TEST(StaticFilesTest, EmbeddedCopiesAndTagsMatchTheFiles) {
  const auto files = EmbeddedWebFiles();
  if (files.empty()) GTEST_SKIP() << "the web client is not built into this binary";
  // Copies path and data only. Without a ready gzip copy or tag, Assets has to make its own, and
  // those serve as the expected values.
  std::vector<EmbeddedFile> bare;
  for (const EmbeddedFile& f : files) bare.push_back({f.path, f.data});
  const Assets embedded(files), made(bare);
  int compressed = 0;
  for (const EmbeddedFile& f : files) {
    SCOPED_TRACE(std::string(f.path));
    if (!f.gz.empty()) {
      // Decompressing must give back the file exactly; a stale copy would otherwise go out under
      // the right name with old content.
      EXPECT_EQ(Gunzip(f.gz), f.data);
    }
    const Asset* a = embedded.Find("/" + std::string(f.path));
    const Asset* b = made.Find("/" + std::string(f.path));
    if (a == nullptr || b == nullptr) {
      EXPECT_EQ(a, b);  // a dot file, skipped by both
      continue;
    }
    EXPECT_EQ(a->etag, b->etag);
    EXPECT_EQ(a->gz.empty(), b->gz.empty());
    // The build compresses exactly what the server would: nothing is left to do at start,
    // and no copy is embedded that the server never sends.
    EXPECT_EQ(f.gz.empty(), b->gz.empty());
    compressed += a->gz.empty() ? 0 : 1;
  }
  // Keeps the test from passing when no file at all was compressed, in which case the comparisons
  // above would hold trivially.
  EXPECT_GT(compressed, 0);
}

}  // namespace
}  // namespace zv::api
