/*
 * Checks that multipart/form-data bodies give the same parts and error text however their bytes
 * arrive. A table pairs each body with its expected result, and ParseAll runs it through every
 * chunking and both window sizes. Other tests leave a part unread, extract boundaries from content
 * types, and make the body fail midway.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/multipart_testing.h"

namespace zv::http {
namespace {

using testing::ParseAll;
using testing::Parsed;
using testing::ParsedPart;

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// Each extra header must bring its own CRLF; the blank line that ends the headers is added here.
// The CRLF after the data belongs to the next delimiter, so another Part or a "--XyZ" line must
// follow for data "1" to read back as "1".
std::string Part(std::string_view disposition, std::string_view data,
                 std::string_view extra_headers = "") {
  return "--XyZ\r\nContent-Disposition: " + std::string(disposition) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(data) + "\r\n";
}

// ChunkedBody cycles through a list: {7, 1, 13} allows reads of up to 7, 1, 13, then 7 bytes
// again. The empty list offers the whole body at once, limited only by the reader's buffer.
// One-byte reads split every delimiter and CRLF.
const std::vector<std::vector<size_t>> kChunkings = {
    {}, {1}, {2}, {3}, {5}, {7, 1, 13}, {64}, {1, 1000}, {4096},
};

struct Case {
  std::string label;
  std::string body;
  // Includes the parts read before a failure, since ParseAll returns them beside the error.
  Parsed want;
};

std::vector<Case> Cases() {
  std::string big(300'000, 'x');
  // Each '\r' could begin a delimiter, but no '\n' follows, so it must come back as data. The '-'
  // pass runs second and wins where the two meet, first at 25026 = 97 * 258 = 1 + 1001 * 25.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\r';
  for (size_t i = 1; i < big.size(); i += 1001) big[i] = '-';
  std::string nearly = "\r\n--XyZ";  // a delimiter inside the data, minus its last byte
  // Leaves "\r\n--Xy". With "tail" after it, the reader must return all ten bytes, including those
  // that looked like a delimiter.
  nearly.pop_back();
  return {
      {"one file",
       Part(R"(form-data; name="file"; filename="a.mp4")", "hello", "Content-Type: video/mp4\r\n") +
           "--XyZ--\r\n",
       {{{"file", "a.mp4", true, "video/mp4", "hello"}}, {}}},
      {"field then two files, preamble and epilogue",
       "preamble\r\n" + Part(R"(form-data; name="note")", "text") +
           Part(R"(form-data; name="f"; filename="b.mkv")", "") +
           Part(R"(form-data; name="f"; filename="c.webm")", nearly + "tail") +
           "--XyZ--epilogue ignored",
       {{{"note", "", false, "", "text"},
         {"f", "b.mkv", true, "", ""},
         {"f", "c.webm", true, "", nearly + "tail"}},
        {}}},
      {"large binary part",
       Part(R"(form-data; name="f"; filename="big.mp4")", big) + "--XyZ--",
       {{{"f", "big.mp4", true, "", big}}, {}}},
      {"quoted escapes, windows path and filename*",
       Part(R"(form-data; name="a\"b"; filename="C:\dir\x.mp4")", "1") +
           Part(R"(form-data; name=f; filename="ignored"; filename*=UTF-8''%C3%A9t%C3%A9.mp4)",
                "2") +
           "--XyZ--",
       {{{"a\"b", "C:\\dir\\x.mp4", true, "", "1"}, {"f", "été.mp4", true, "", "2"}}, {}}},
      {"transport padding and no headers",
       "--XyZ \t\r\n\r\nraw\r\n--XyZ--",
       {{{"", "", false, "", "raw"}}, {}}},
      {"empty body", "", {{}, "unexpected end of body"}},
      {"only a closing boundary", "--XyZ--", {{}, {}}},
      {"ends inside part data",
       Part(R"(form-data; name="f"; filename="a.mp4")", "complete") +
           // The last bytes could have begun a boundary, so they are never handed out.
           "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b.mp4\"\r\n\r\nhalf",
       {{{"f", "a.mp4", true, "", "complete"}, {"f", "b.mp4", true, "", ""}},
        "unexpected end of body"}},
      {"ends after a boundary",
       Part("form-data; name=a", "1") + "--XyZ",
       {{{"a", "", false, "", "1"}}, "unexpected end of body"}},
      {"ends inside headers",
       "--XyZ\r\nContent-Disposition: form-da",
       {{}, "unexpected end of body"}},
      {"garbage after boundary",
       "--XyZjunk\r\n\r\ndata\r\n--XyZ--",
       {{}, "malformed boundary line"}},
      {"header without colon",
       "--XyZ\r\nno colon here\r\n\r\nd\r\n--XyZ--",
       {{}, "malformed part header"}},
      {"header with a control byte",
       std::string("--XyZ\r\nX: a\x01\r\n\r\nd\r\n--XyZ--"),
       {{}, "malformed part header"}},
      {"headers too large",
       "--XyZ\r\nX: " + std::string(20'000, 'h') + "\r\n\r\nd\r\n--XyZ--",
       {{}, "part headers too large"}},
      {"no boundary at all", "just some text", {{}, "unexpected end of body"}},
  };
}

TEST(Multipart, EveryChunkingReadsTheSameParts) {
  for (const Case& c : Cases()) {
    for (const auto& sizes : kChunkings) {
      for (size_t window : {MultipartReader::kWindowBytes, MultipartReader::kMinWindowBytes}) {
        SCOPED_TRACE(c.label + " / chunking " + std::to_string(sizes.empty() ? 0 : sizes[0]) +
                     " / window " + std::to_string(window));
        Parsed got = ParseAll(kType, c.body, sizes, false, window);
        EXPECT_EQ(got.error, c.want.error);
        // Stops on a count mismatch, because the loop below indexes both lists.
        ASSERT_EQ(got.parts.size(), c.want.parts.size());
        for (size_t i = 0; i < got.parts.size(); ++i) {
          EXPECT_EQ(got.parts[i].name, c.want.parts[i].name);
          EXPECT_EQ(got.parts[i].filename, c.want.parts[i].filename);
          EXPECT_EQ(got.parts[i].has_filename, c.want.parts[i].has_filename);
          EXPECT_EQ(got.parts[i].content_type, c.want.parts[i].content_type);
          // Compared as a bool so that a mismatch does not print the 300,000-byte part.
          EXPECT_TRUE(got.parts[i].data == c.want.parts[i].data) << "part " << i;
        }
      }
    }
  }
}

// ParseAll never calls ReadChunk for the part at index 1, so the next NextPart must get past its
// 300,000 bytes to reach part c. Part b keeps its name but has empty data.
TEST(Multipart, SkippingUnreadPartsFindsTheNextOnes) {
  std::string body = Part("form-data; name=a", std::string(100'000, 'a')) +
                     Part("form-data; name=b", std::string(300'000, 'b')) +
                     Part("form-data; name=c", "c") + "--XyZ--";
  for (const auto& sizes : kChunkings) {
    Parsed got = ParseAll(kType, body, sizes, /*skip_odd_parts=*/true);
    // The streamed message is evaluated only on failure, so the optional is dereferenced only when
    // it holds an error.
    ASSERT_FALSE(got.error) << *got.error;
    ASSERT_EQ(got.parts.size(), 3u);
    EXPECT_EQ(got.parts[1].name, "b");
    EXPECT_EQ(got.parts[1].data, "");
    EXPECT_EQ(got.parts[2].data, "c");
  }
}

TEST(Multipart, ContentTypes) {
  struct Row {
    std::string content_type;
    std::string want;  // the boundary, or "error: <message>"
  };
  // The 71-byte boundary is one over the RFC 2046 limit of 70. The quoted "a b:c" shows that a
  // space is accepted inside a boundary, while "ab " shows that it is refused at the end.
  const Row rows[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;BOUNDARY=\"a b:c\"", "a b:c"},
      {"multipart/form-data; charset=utf-8; boundary=----WebKitFormBoundary7MA4",
       "----WebKitFormBoundary7MA4"},
      {"application/json", "error: expected multipart/form-data"},
      {"", "error: expected multipart/form-data"},
      {"multipart/mixed; boundary=abc", "error: expected multipart/form-data"},
      {"multipart/form-data", "error: missing boundary"},
      {"multipart/form-data; boundary=\"\"", "error: bad boundary"},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), "error: bad boundary"},
      {"multipart/form-data; boundary=\"ab \"", "error: bad boundary"},
      {"multipart/form-data; boundary=\"a\x01\"", "error: bad boundary"},
  };
  for (const Row& r : rows) {
    auto b = MultipartBoundary(r.content_type);
    std::string got = b ? *b : "error: " + b.error().message();
    EXPECT_EQ(got, r.want) << r.content_type;
  }
}

// The first Read delivers a complete part head and four data bytes; each later one fails. The
// error therefore strikes inside part data, after NextPart has succeeded.
class FailingBody final : public BodyReader {
 public:
  Result<size_t> Read(std::span<char> buf) override {
    if (calls_++ == 0) {
      std::string_view head = "--XyZ\r\n\r\nsome";
      std::memcpy(buf.data(), head.data(), head.size());
      return head.size();
    }
    return Fail(Error(ErrorKind::kIo, "read request body: connection reset"));
  }

 private:
  int calls_ = 0;
};

TEST(Multipart, ReaderErrorsPassThroughAndRepeat) {
  FailingBody body;
  auto mp = MultipartReader::Open(kType, &body);
  ASSERT_TRUE(mp);
  ASSERT_TRUE(mp->NextPart());
  std::string data;
  // A placeholder of another kind, so the kIo check below fails if ReadChunk never reports an
  // error.
  Error err = Error::Internal("none");
  // Bounded because the reader may hand out some data before the error; a reader that never failed
  // would otherwise loop forever.
  for (int i = 0; i < 10; ++i) {
    auto c = mp->ReadChunk();
    if (!c) {
      err = c.error();
      break;
    }
    data.append(*c);
  }
  EXPECT_TRUE(err.Is(ErrorKind::kIo));
  EXPECT_EQ(err.message(), "read request body: connection reset");
  // A failed reader must keep failing with the same message, not report a normal end of the parts.
  auto again = mp->NextPart();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), err.message());
}

}  // namespace
}  // namespace zv::http
