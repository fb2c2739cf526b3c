// Serving seekable content the way browsers and download tools expect: byte ranges (single
// and multipart), the conditional headers (If-Match, If-None-Match, If-Modified-Since,
// If-Unmodified-Since, If-Range), 304/412/416, Last-Modified and Accept-Ranges. The bytes are
// not read here: the response carries the ranges and the network side reads them later.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "http/content.h"
#include "http/request.h"
#include "http/response.h"

namespace zv::http {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeParse { kNone, kOk, kInvalid, kNoOverlap };

// Parses a Range header value against a content of `size` bytes. kNone for an empty header;
// ranges starting at or past the end are skipped (kNoOverlap when none is left). Numbers too
// large for 64 bits are clamped to the end, never wrapped.
RangeParse ParseRanges(std::string_view header, int64_t size, std::vector<ByteRange>* out);

// More ranges than this are answered with the whole content.
inline constexpr size_t kMaxRanges = 32;

// Answers `req` with `source`. `base` brings the headers already decided (Content-Type, ETag,
// Cache-Control, Content-Disposition, ...); `modified` is the content's time, when known,
// for Last-Modified and the date conditions. Ranges that are too many, overlap, or together
// exceed the size are answered with the whole content.
Response ServeContent(const Request& req, std::shared_ptr<ContentSource> source,
                      std::optional<std::chrono::system_clock::time_point> modified,
                      Response base);

}  // namespace zv::http
