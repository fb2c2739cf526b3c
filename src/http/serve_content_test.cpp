/*
 * Checks ServeContent through a table of requests against one fixed 20-byte content, then tests
 * ParseRanges at the numeric limits and on empty content. Serve builds the request and the base
 * response for a row, and BodyOf turns the result back into the bytes a client would see. The
 * table test compares status, headers and bytes, with looser checks for multipart answers because
 * their boundary is random.
 */
#include "http/serve_content.h"

#include <gtest/gtest.h>

#include "http/date.h"

namespace zv::http {
namespace {

using Clock = std::chrono::system_clock;
// A whole second, so formatting it as an HTTP date and parsing it back loses nothing and the
// "equal" rows compare equal.
const Clock::time_point kModified = Clock::from_time_t(1'700'000'000);
// Each byte is unique, so a wrong offset shows up in the text; offset 10 is "a".
const std::string kData = "0123456789abcdefghij";  // 20 bytes

// An empty content_range expects no Content-Range value. parts above 1 switches the row to the
// multipart checks, where body is not compared.
struct Case {
  const char* name;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string body;          // expected bytes (multipart: checked by parts count instead)
  std::string content_range;
  int parts = 1;
};

Response Serve(const Case& c) {
  Request req;
  req.method = c.method;
  for (const auto& [k, v] : c.headers) req.headers.Add(k, v);
  Response base;
  // The quotes belong to the tag: without them StrongMatch would refuse it and the If-Range hit
  // would fail.
  base.headers.Set("ETag", "\"abc\"");
  base.headers.Set("Content-Type", "text/plain");
  return ServeContent(req, std::make_shared<MemoryContent>(std::string_view(kData)), kModified,
                      std::move(base));
}

// Error and 304 bodies are plain strings; content bodies are rebuilt by slicing kData at each
// part's offset, in place of the network side's reads. This works just for responses whose source
// is kData.
std::string BodyOf(const Response& r) {
  if (auto* s = std::get_if<std::string>(&r.body)) return *s;
  const auto& cb = std::get<ContentBody>(r.body);
  std::string out;
  for (const auto& p : cb.parts) {
    out += p.prefix;
    out += kData.substr(static_cast<size_t>(p.offset), static_cast<size_t>(p.length));
  }
  return out + cb.trailer;
}

TEST(ServeContentTest, RangesAndConditionsTable) {
  const std::string date = FormatHttpDate(kModified);
  const std::string before = FormatHttpDate(kModified - std::chrono::hours(1));
  // 26 digits, beyond 64 bits, to reach the kHuge paths: as an end it is clamped, as a start it
  // lies past the content.
  const std::string huge = "99999999999999999999999999";
  // The "too many" row lists 33 ranges, one over kMaxRanges. The HEAD row still expects a byte,
  // since ServeContent fills the body parts for HEAD as it does for GET.
  const Case cases[] = {
      {"whole", "GET", {}, 200, kData, ""},
      {"single", "GET", {{"Range", "bytes=2-5"}}, 206, "2345", "bytes 2-5/20"},
      {"open end", "GET", {{"Range", "bytes=15-"}}, 206, "fghij", "bytes 15-19/20"},
      {"suffix", "GET", {{"Range", "bytes=-3"}}, 206, "hij", "bytes 17-19/20"},
      {"suffix longer than content", "GET", {{"Range", "bytes=-50"}}, 206, kData,
       "bytes 0-19/20"},
      {"end clamped", "GET", {{"Range", "bytes=18-100"}}, 206, "ij", "bytes 18-19/20"},
      {"huge end clamped", "GET", {{"Range", "bytes=18-" + huge}}, 206, "ij", "bytes 18-19/20"},
      {"huge start", "GET", {{"Range", "bytes=" + huge + "-"}}, 416, "", "bytes */20"},
      {"start past end", "GET", {{"Range", "bytes=20-"}}, 416, "", "bytes */20"},
      {"syntax", "GET", {{"Range", "bytes=5-2"}}, 416, "", "bytes */20"},
      {"not bytes", "GET", {{"Range", "items=1-2"}}, 416, "", "bytes */20"},
      {"two ranges", "GET", {{"Range", "bytes=0-1,10-11"}}, 206, "", "", 2},
      {"overlapping → whole", "GET", {{"Range", "bytes=0-5,3-8"}}, 200, kData, ""},
      {"too many → whole", "GET", {{"Range", "bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,"
                                              "10-10,11-11,12-12,13-13,14-14,15-15,16-16,17-17,"
                                              "18-18,19-19,0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,"
                                              "9-9,10-10,11-11,12-12"}},
       200, kData, ""},
      {"sum over size → whole", "GET", {{"Range", "bytes=-20,0-0"}}, 200, kData, ""},
      {"HEAD range", "HEAD", {{"Range", "bytes=0-0"}}, 206, "0", "bytes 0-0/20"},
      {"if-none-match hit", "GET", {{"If-None-Match", "\"abc\""}}, 304, "", ""},
      {"if-none-match weak hit", "GET", {{"If-None-Match", "W/\"abc\", \"x\""}}, 304, "", ""},
      {"if-none-match miss", "GET", {{"If-None-Match", "\"zzz\""}}, 200, kData, ""},
      {"if-none-match on PUT", "PUT", {{"If-None-Match", "*"}}, 412, "", ""},
      {"if-modified-since equal", "GET", {{"If-Modified-Since", date}}, 304, "", ""},
      {"if-modified-since older", "GET", {{"If-Modified-Since", before}}, 200, kData, ""},
      {"if-unmodified-since older", "GET", {{"If-Unmodified-Since", before}}, 412, "", ""},
      {"if-unmodified-since equal", "GET", {{"If-Unmodified-Since", date}}, 200, kData, ""},
      {"if-match miss", "GET", {{"If-Match", "\"zzz\""}}, 412, "", ""},
      {"if-range etag hit", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}, 206, "01",
       "bytes 0-1/20"},
      {"if-range etag miss", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}, 200,
       kData, ""},
      {"if-range date hit", "GET", {{"Range", "bytes=0-1"}, {"If-Range", date}}, 206, "01",
       "bytes 0-1/20"},
      {"if-range date miss", "GET", {{"Range", "bytes=0-1"}, {"If-Range", before}}, 200, kData,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Serve(c);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.Get("Content-Range"), c.content_range);
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(BodyOf(r), "");
      continue;
    }
    // A 416 is a fresh text response with its own message, not built from base, so the header
    // checks below do not apply to it.
    if (c.status == 416) continue;
    EXPECT_EQ(r.headers.Get("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.headers.Get("Last-Modified"), date);
    if (c.parts > 1) {
      const auto& cb = std::get<ContentBody>(r.body);
      EXPECT_EQ(static_cast<int>(cb.parts.size()), c.parts);
      EXPECT_TRUE(r.headers.Get("Content-Type").starts_with("multipart/byteranges; boundary="));
      std::string body = BodyOf(r);
      // Searching for the part headers together with the bytes after them proves that each range
      // is paired with its own data, whatever the boundary is.
      EXPECT_NE(body.find("Content-Range: bytes 0-1/20\r\nContent-Type: text/plain\r\n\r\n01"),
                std::string::npos);
      EXPECT_NE(body.find("Content-Range: bytes 10-11/20\r\nContent-Type: text/plain\r\n\r\nab"),
                std::string::npos);
      // Length must count the prefixes and the trailer as well as the ranges, or the announced
      // length would not match what is sent.
      EXPECT_EQ(cb.Length(), static_cast<int64_t>(body.size()));
    } else {
      EXPECT_EQ(BodyOf(r), c.body);
    }
  }
}

TEST(ServeContentTest, ParseRangesNeverOverflows) {
  std::vector<ByteRange> out;
  int64_t max = std::numeric_limits<int64_t>::max();
  // The requested end equals size and is clamped to max - 1, so the length is (max - 1) - 0 + 1 =
  // max, the largest value that fits.
  EXPECT_EQ(ParseRanges("bytes=0-9223372036854775807", max, &out), RangeParse::kOk);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].length, max);
  EXPECT_EQ(ParseRanges("bytes=-99999999999999999999999", 10, &out), RangeParse::kOk);
  EXPECT_EQ(out[0], (ByteRange{0, 10}));
  // The split is at the first dash, which leaves "-5" as the suffix count; ParseNum takes digits
  // only, and it refuses the plus sign below for the same reason.
  EXPECT_EQ(ParseRanges("bytes=--5", 10, &out), RangeParse::kInvalid);
  EXPECT_EQ(ParseRanges("bytes=+1-2", 10, &out), RangeParse::kInvalid);
}

TEST(ServeContentTest, EmptyContentHasNoRanges) {
  Request req;
  req.method = "GET";
  req.headers.Add("Range", "bytes=0-");
  // No modification time and an empty base, so no condition interferes. Start 0 is not below size
  // 0, so even "bytes=0-" is skipped and nothing overlaps.
  Response r = ServeContent(req, std::make_shared<MemoryContent>(std::string_view()),
                            std::nullopt, {});
  EXPECT_EQ(r.status, 416);
}

}  // namespace
}  // namespace zv::http
