/*
 * Checks the conventions that JSON endpoints share by calling the functions directly, with no
 * router between. Requests come from MakeRequest; a test that needs a body points req.body at a
 * StringBody on the stack, which has to outlive the read. Tables of cases then go through
 * encoding, decoding, number parsing or error answers, and status, headers and text are compared.
 */
#include "api/json.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "api/body.h"
#include "api/errors.h"
#include "api/test_util.h"

namespace zv::api {
namespace {

using testing::MakeRequest;
using testing::Gunzip;
using testing::StringBody;

// A JSON string value whose encoding is exactly `n` bytes long.
std::string EncodedOfSize(size_t n) { return nlohmann::json(std::string(n - 2, 'a')).dump(); }

// 1400 and 1401 stand on both sides of kGzipThreshold: a body of exactly the limit is still sent
// plain.
TEST(WriteJSONTest, GzipThresholds) {
  struct Case {
    size_t size;
    std::vector<std::pair<std::string, std::string>> headers;
    bool gzip;
  };
  const Case cases[] = {
      {1400, {{"Accept-Encoding", "gzip, br"}}, false},
      {1401, {{"Accept-Encoding", "gzip, br"}}, true},
      {1401, {}, false},
      {1401, {{"Accept-Encoding", "br"}}, false},
      {1401, {{"Accept-Encoding", "deflate"}, {"Accept-Encoding", "gzip"}}, false},  // first only
      {100000, {{"Accept-Encoding", "x-gzip"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto req = MakeRequest("GET", "/api/x", c.headers);
    std::string body = EncodedOfSize(c.size);
    // WriteJSON encodes the parsed value again, so the length must survive the round trip: for
    // 1401 that is 1399 letters and two quotes, with nothing to escape.
    auto r = WriteJSON(req, 200, nlohmann::json::parse(body));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r->headers.Get("Cache-Control"), "no-store");
    const auto& sent = std::get<std::string>(r->body);
    if (c.gzip) {
      EXPECT_EQ(r->headers.Get("Content-Encoding"), "gzip");
      EXPECT_EQ(r->headers.Get("Vary"), "Accept-Encoding");
      EXPECT_EQ(Gunzip(sent), body);
    } else {
      EXPECT_FALSE(r->headers.Has("Content-Encoding"));
      EXPECT_FALSE(r->headers.Has("Vary"));
      EXPECT_EQ(sent, body);
    }
  }
}

TEST(WriteJSONTest, KeepsRecordOrderAndReplacesBadUtf8) {
  auto req = MakeRequest("GET", "/api/x");
  // Plain json would sort "a" before "b"; ordered_json keeps insertion order. The byte 0xFF cannot
  // occur in UTF-8, so dump would throw without the replace handler; here it becomes EF BF BD.
  nlohmann::ordered_json v = {{"b", 1}, {"a", std::string("x\xff")}};
  auto r = WriteJSON(req, 201, v);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(std::get<std::string>(r->body), "{\"b\":1,\"a\":\"x\xEF\xBF\xBD\"}");
}

// The defaults differ from an empty string and 0, so a key left alone can be told from one that
// was cleared.
struct Rec {
  std::string name = "keep";
  int count = 7;
};
// Has to stand in Rec's own namespace, where the library finds from_json by argument lookup.
// Missing keys are filled from a newly made Rec, not from what the target held before.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Rec, name, count)

TEST(ReadJSONTest, Cases) {
  struct Case {
    std::string body;
    bool ok;
    std::string name;
    int count;
  };
  // The last body is well-formed but 11 bytes over kMaxJSONBody (9 before the letters, 2 after),
  // so only the size limit refuses it. The "three" body parses and fails later, in get_to, yet
  // must carry the same prefix.
  const Case cases[] = {
      {"", true, "keep", 7},
      {"  \n", true, "keep", 7},
      {"null", true, "keep", 7},
      {R"({"count":3,"other":true})", true, "keep", 3},
      {R"({"name":"x"} trailing garbage)", true, "x", 7},
      {R"({"count":"three"})", false, "", 0},
      {R"({"count":)", false, "", 0},
      {"{\"name\":\"" + std::string(kMaxJSONBody, 'a') + "\"}", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    auto req = MakeRequest("POST", "/api/x");
    StringBody body(c.body);
    req.body = &body;
    Rec rec;
    auto r = ReadJSON(req, rec);
    EXPECT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(rec.name, c.name);
      EXPECT_EQ(rec.count, c.count);
    } else {
      EXPECT_EQ(r.error().kind(), ErrorKind::kInvalid);
      EXPECT_TRUE(r.error().message().starts_with("invalid JSON: ")) << r.error().message();
      EXPECT_EQ(StatusFor(r.error()), 400);
    }
  }
}

// Nested(2, '[', ']') gives "[[1]]"; an empty `inner` leaves an empty innermost array.
std::string Nested(int depth, char open, char close, std::string_view inner = "1") {
  return std::string(depth, open) + std::string(inner) + std::string(depth, close);
}

// Deep values are refused by the decoder itself, before any copy or encoding recurses over
// them: a value nested 100,000 levels deep used to overflow a worker's stack.
TEST(DecodeJSONTest, NestingLimit) {
  // Objects need a key at each level, which Nested cannot write, so these 65 levels are built by
  // hand.
  std::string objects;
  for (int i = 0; i < 65; ++i) objects += "{\"a\":";
  objects += "1" + std::string(65, '}');
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {Nested(kMaxJSONDepth, '[', ']'), true},
      {Nested(kMaxJSONDepth + 1, '[', ']'), false},
      {objects, false},
      {"{\"query\":" + Nested(100000, '[', ']') + "}", false},
      {Nested(100000, '[', ']'), false},
      {Nested(100000, '[', ']', ""), false},
      {"[" + std::string(100000, '{'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40) + " (" + std::to_string(c.body.size()) + " bytes)");
    auto plain = DecodeJSON(c.body);
    auto ordered = DecodeOrderedJSON(c.body);
    EXPECT_EQ(plain.has_value(), c.ok);
    EXPECT_EQ(ordered.has_value(), c.ok);
    auto req = MakeRequest("POST", "/api/x");
    StringBody body(c.body);
    req.body = &body;
    auto value = ReadJSONValue(req);
    EXPECT_EQ(value.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(value.error().message().starts_with("invalid JSON: ")) << value.error().message();
      EXPECT_EQ(StatusFor(value.error()), 400);
      // ReadBodyObject reads the body for itself, so it gets one that the call above has not used.
      StringBody again(c.body);
      req.body = &again;
      auto object = ReadBodyObject(req);
      ASSERT_FALSE(object);
      EXPECT_TRUE(object.error().message().starts_with("invalid JSON: "));
    }
  }
  auto deep = DecodeJSON(Nested(101, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "invalid JSON: nested deeper than 64 levels");
}

// One rule for every number read from a path or a query.
TEST(PathIntTest, Cases) {
  struct Case {
    const char* value;
    bool ok;
    int64_t want;
  };
  // One sign at most, and no blanks or hex. The two ends of the 64-bit range pass, while twenty
  // nines overflow and are refused, not clamped.
  const Case cases[] = {{"12", true, 12},   {"-3", true, -3},  {"+4", true, 4},
                        {"", false, 0},     {"1x", false, 0},  {"x", false, 0},
                        {"+-1", false, 0},  {"-+1", false, 0}, {" 1", false, 0},
                        {"0x10", false, 0}, {"99999999999999999999", false, 0},
                        {"9223372036854775807", true, INT64_MAX},
                        {"-9223372036854775808", true, INT64_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInt64(c.value).has_value(), c.ok) << c.value;
    auto req = MakeRequest("GET", "/api/jobs/x?limit=" + http::PercentEncodeSegment(c.value));
    // No router runs here, so the wildcard is filled in by hand.
    req.params["jid"] = c.value;
    auto r = PathInt(req, "jid");
    ASSERT_EQ(r.has_value(), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
      EXPECT_EQ(QueryInt(req, "limit", 77), c.want) << c.value;
    } else {
      EXPECT_EQ(r.error().message(), "invalid jid");
      // No case wants 77, so getting it shows that the fallback was used.
      EXPECT_EQ(QueryInt(req, "limit", 77), 77) << c.value;
    }
  }
}

TEST(ErrorsTest, StatusesAndEnvelope) {
  struct Case {
    Error err;
    int status;
  };
  // Wrap puts a prefix on the message but keeps the kind, which decides the status. EACCES gives
  // 500, not 403: the server lacked the permission, not the caller.
  const Case cases[] = {
      {Error::NotFound(), 404},
      {Error::NotFound().Wrap("load video"), 404},
      {Error::Invalid("video is not ready yet"), 400},
      {Error::Conflict("Touch ID unlock isn't turned on"), 409},
      {Error::Locked("locked").Wrap("vault"), 423},
      // Cases of kInvalid answer as kInvalid, also under a caller's prefix.
      {Error(ErrorKind::kWrongKey, "vault: wrong key").Wrap("recovery file"), 400},
      {Error(ErrorKind::kDamaged, "vault: encrypted file is damaged or was changed")
           .Wrap("read poster"),
       400},
      {Error::Unauthorized(), 401},
      {Error::Forbidden(), 403},
      {Error::Unavailable("the job queue is not available"), 503},
      {Error::Internal("boom"), 500},
      {Error::FromErrno("open", "x", EACCES), 500},
      {Error::Cancelled(), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.message());
    EXPECT_EQ(StatusFor(c.err), c.status);
    auto req = MakeRequest("GET", "/api/x");
    auto res = ErrorResponse(req, c.err);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(std::get<std::string>(res.body),
              nlohmann::json({{"error", c.err.message()}}).dump());
  }
}

}  // namespace
}  // namespace zv::api
