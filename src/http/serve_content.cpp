/*
 * Turns a request and a content source into a response that describes which bytes to send.
 * ServeContent settles the conditional headers first, since they can end the request with 304 or
 * 412 before any range is looked at. It then parses the ranges, drops the set when Abusive
 * objects, and fills a ContentBody with one part per range, or one part for the whole. Small
 * helpers return a Cond or a RangeParse, and ServeContent alone maps these to statuses. The code
 * keeps no state between requests except the per-thread generator behind Boundary.
 */
#include "http/serve_content.h"

#include <algorithm>
#include <charconv>
#include <random>

#include "base/random.h"
#include "http/date.h"

namespace zv::http {
namespace {

using Clock = std::chrono::system_clock;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// kHuge is kept apart from kBad because a well-formed number that is too large still has a
// meaning: callers clamp or skip it, while kBad rejects the whole header.
enum class Num { kOk, kBad, kHuge };

// Digits only (no sign); kHuge when the value does not fit in 63 bits.
Num ParseNum(std::string_view s, int64_t* out) {
  if (s.empty()) return Num::kBad;
  // from_chars accepts a leading minus for signed types, so without this loop "-5" would parse as
  // a number and "bytes=--5" would get through.
  for (char c : s) {
    if (c < '0' || c > '9') return Num::kBad;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  if (ec == std::errc::result_out_of_range) return Num::kHuge;
  return ec == std::errc() && end == s.data() + s.size() ? Num::kOk : Num::kBad;
}

// The entity tags of an If-Match / If-None-Match list ("*" included as is).
std::vector<std::string_view> EtagList(std::string_view v) {
  // The views point into v, so the header text must outlive the list. Tags are cut at their quotes
  // and not at commas, which keeps a tag such as "a,b" whole. Tags read before a malformed one
  // stay in the result.
  std::vector<std::string_view> out;
  while (!(v = Trim(v)).empty()) {
    if (v.front() == ',') {
      v.remove_prefix(1);
      continue;
    }
    if (v.front() == '*') {
      out.push_back("*");
      v.remove_prefix(1);
      continue;
    }
    size_t start = v.starts_with("W/") ? 2 : 0;
    if (v.size() <= start || v[start] != '"') break;  // malformed: stop reading
    size_t close = v.find('"', start + 1);
    if (close == std::string_view::npos) break;
    out.push_back(v.substr(0, close + 1));
    v.remove_prefix(close + 1);
  }
  return out;
}

// A weak tag starts with W and so fails the quote test, even against an identical weak tag. An
// empty etag matches nothing.
bool StrongMatch(std::string_view a, std::string_view b) {
  return a == b && !a.empty() && a.front() == '"';
}

std::string_view Opaque(std::string_view tag) {
  return tag.starts_with("W/") ? tag.substr(2) : tag;
}

bool WeakMatch(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && Opaque(a) == Opaque(b);
}

// HTTP dates carry whole seconds. Without the floor, content modified at 10.4 s would look newer
// than the 10 s its own Last-Modified announced, and a client repeating that date would never get
// a 304.
Clock::time_point Seconds(Clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

// kNone means the condition does not apply, because its header is absent or its date is unusable;
// ServeContent then falls through to the next condition.
enum class Cond { kNone, kTrue, kFalse };

// "*" matches even when the response has no ETag. A header that is present but yields no tags
// gives kFalse, hence a 412.
Cond IfMatch(const Request& req, std::string_view etag) {
  if (!req.headers.Has("If-Match")) return Cond::kNone;
  for (auto tag : EtagList(req.headers.Get("If-Match"))) {
    if (tag == "*" || StrongMatch(tag, etag)) return Cond::kTrue;
  }
  return Cond::kFalse;
}

// `modified` is the epoch when unknown.
Cond IfUnmodifiedSince(const Request& req, Clock::time_point modified) {
  auto v = req.headers.Get("If-Unmodified-Since");
  if (v.empty() || modified == Clock::time_point()) return Cond::kNone;
  auto t = ParseHttpDate(v);
  if (!t) return Cond::kNone;
  return Seconds(modified) <= *t ? Cond::kTrue : Cond::kFalse;
}

// The sense is inverted from IfMatch: a hit is kFalse, as the client already holds this version. A
// header with no readable tags gives kTrue, which also keeps If-Modified-Since from being
// consulted.
Cond IfNoneMatch(const Request& req, std::string_view etag) {
  if (!req.headers.Has("If-None-Match")) return Cond::kNone;
  for (auto tag : EtagList(req.headers.Get("If-None-Match"))) {
    if (tag == "*" || WeakMatch(tag, etag)) return Cond::kFalse;
  }
  return Cond::kTrue;
}

Cond IfModifiedSince(const Request& req, Clock::time_point modified) {
  if (req.method != "GET" && req.method != "HEAD") return Cond::kNone;
  auto v = req.headers.Get("If-Modified-Since");
  if (v.empty() || modified == Clock::time_point()) return Cond::kNone;
  auto t = ParseHttpDate(v);
  if (!t) return Cond::kNone;
  return Seconds(modified) <= *t ? Cond::kFalse : Cond::kTrue;
}

// kFalse costs the client its range, not the request. The date must equal the modification second
// exactly, unlike the other date conditions, since parts of different versions must not be joined;
// an unreadable date or unknown time counts as a mismatch.
Cond IfRange(const Request& req, std::string_view etag, Clock::time_point modified) {
  if (req.method != "GET" && req.method != "HEAD") return Cond::kNone;
  auto v = Trim(req.headers.Get("If-Range"));
  if (v.empty()) return Cond::kNone;
  if (v.front() == '"' || v.starts_with("W/")) {
    return StrongMatch(v, etag) ? Cond::kTrue : Cond::kFalse;
  }
  if (modified == Clock::time_point()) return Cond::kFalse;
  auto t = ParseHttpDate(v);
  return t && Seconds(modified) == *t ? Cond::kTrue : Cond::kFalse;
}

Response NotModified(Response base) {
  base.status = 304;
  base.headers.Remove("Content-Type");
  base.headers.Remove("Content-Length");
  base.headers.Remove("Content-Encoding");
  // The ETag is enough to identify the version, so the date is kept just for responses without
  // one.
  if (base.headers.Has("ETag")) base.headers.Remove("Last-Modified");
  base.body = std::string();
  return base;
}

std::string RangeText(const ByteRange& r, int64_t size) {
  // The end is inclusive: start 2 and length 4 of 20 bytes give "bytes 2-5/20".
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) +
         "/" + std::to_string(size);
}

// Ranges the client may not have: too many, overlapping, or more bytes than the whole.
bool Abusive(std::vector<ByteRange> ranges, int64_t size) {
  if (ranges.size() > kMaxRanges) return true;
  // Sorting works on the by-value copy, so the parts are still sent in the order asked for. Once
  // sorted, comparing neighbours finds an overlap: 0-5 and 3-8 fail because 3 < 0 + 6.
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  int64_t total = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    total += ranges[i].length;  // each ≤ size and at most kMaxRanges of them: no overflow
    if (i > 0 && ranges[i].start < ranges[i - 1].start + ranges[i - 1].length) return true;
  }
  return total > size;
}

// The boundary only has to be unlikely in the content, not secret: one draw seeds a fast
// generator per thread.
std::string Boundary() {
  static thread_local std::mt19937_64 rng{RandomU64().value_or(0x9e3779b97f4a7c15)};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // 30 characters stay well below the 70 that MIME allows for a boundary.
  for (int i = 0; i < 30; ++i) out.push_back(kHex[rng() & 15]);
  return out;
}

}  // namespace

// Use out only after kOk: an error in a later range returns at once and leaves the earlier ones in
// it.
RangeParse ParseRanges(std::string_view header, int64_t size, std::vector<ByteRange>* out) {
  out->clear();
  if (header.empty()) return RangeParse::kNone;
  if (!header.starts_with("bytes=")) return RangeParse::kInvalid;
  header.remove_prefix(6);
  bool skipped = false;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view part = Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (part.empty()) continue;
    size_t dash = part.find('-');
    if (dash == std::string_view::npos) return RangeParse::kInvalid;
    std::string_view first = Trim(part.substr(0, dash)), last = Trim(part.substr(dash + 1));
    ByteRange r;
    if (first.empty()) {
      // Suffix: the last N bytes.
      int64_t n = 0;
      Num k = ParseNum(last, &n);
      if (k == Num::kBad) return RangeParse::kInvalid;
      // With size 20, "-3" gives start 17 and length 3, while "-50" is cut to 20 and starts at 0.
      if (k == Num::kHuge || n > size) n = size;
      // Reached by "-0" and by any suffix of empty content; a zero-length range has no last byte
      // to name in Content-Range.
      if (n == 0) {
        skipped = true;
        continue;
      }
      r.start = size - n;
      r.length = n;
    } else {
      int64_t start = 0;
      Num k = ParseNum(first, &start);
      if (k == Num::kBad) return RangeParse::kInvalid;
      if (k == Num::kHuge || start >= size) {
        skipped = true;
        continue;
      }
      int64_t end = size - 1;
      if (!last.empty()) {
        int64_t e = 0;
        Num ke = ParseNum(last, &e);
        if (ke == Num::kBad) return RangeParse::kInvalid;
        if (ke == Num::kOk) {
          // Compared before clamping, so "5-2" is a syntax error and not an empty range. An end
          // too large to parse skips this and keeps size - 1.
          if (e < start) return RangeParse::kInvalid;
          end = std::min(e, size - 1);
        }
      }
      r.start = start;
      // end is at most size - 1, so the length never exceeds size and the + 1 cannot overflow,
      // even when size is the int64_t maximum.
      r.length = end - start + 1;
    }
    out->push_back(r);
  }
  // A header such as "bytes=," names no range and is invalid; skipped tells it from well-formed
  // ranges that all missed the content.
  if (out->empty()) return skipped ? RangeParse::kNoOverlap : RangeParse::kInvalid;
  return RangeParse::kOk;
}

Response ServeContent(const Request& req, std::shared_ptr<ContentSource> source,
                      std::optional<Clock::time_point> modified_opt, Response base) {
  Clock::time_point modified;
  // A missing time, or one at or before the epoch, becomes the epoch, which the date conditions
  // read as unknown.
  if (modified_opt && modified_opt->time_since_epoch().count() > 0) modified = *modified_opt;
  if (modified != Clock::time_point()) base.headers.Set("Last-Modified", FormatHttpDate(modified));
  std::string etag(base.headers.Get("ETag"));

  // The order matters: a tag condition that is present overrides its date counterpart, so each
  // date is consulted just when the tag check gave kNone.
  Cond c = IfMatch(req, etag);
  if (c == Cond::kNone) c = IfUnmodifiedSince(req, modified);
  if (c == Cond::kFalse) return Response::Empty(412);
  c = IfNoneMatch(req, etag);
  if (c == Cond::kFalse) {
    if (req.method == "GET" || req.method == "HEAD") return NotModified(std::move(base));
    return Response::Empty(412);
  }
  if (c == Cond::kNone && IfModifiedSince(req, modified) == Cond::kFalse) {
    return NotModified(std::move(base));
  }
  std::string_view range_header = req.headers.Get("Range");
  if (req.method != "GET" && req.method != "HEAD") range_header = {};
  if (IfRange(req, etag, modified) == Cond::kFalse) range_header = {};

  if (!base.headers.Has("Content-Type")) {
    base.headers.Set("Content-Type", "application/octet-stream");
  }
  base.headers.Set("Accept-Ranges", "bytes");
  int64_t size = source->Size();
  std::vector<ByteRange> ranges;
  switch (ParseRanges(range_header, size, &ranges)) {
    case RangeParse::kInvalid:
    case RangeParse::kNoOverlap: {
      // Both failures share this branch, so parsing again recovers which one it was. Repeating is
      // harmless because ParseRanges clears its output first.
      bool no_overlap = ParseRanges(range_header, size, &ranges) == RangeParse::kNoOverlap;
      Response r = Response::Text(416, no_overlap ? "invalid range: failed to overlap"
                                                  : "invalid range");
      r.headers.Set("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    case RangeParse::kNone:
    case RangeParse::kOk:
      break;
  }
  // An empty list leads to the last branch below, a plain 200 with everything.
  if (Abusive(ranges, size)) ranges.clear();

  ContentBody body;
  body.source = std::move(source);
  base.status = 200;
  if (ranges.size() == 1) {
    base.status = 206;
    base.headers.Set("Content-Range", RangeText(ranges[0], size));
    body.parts.push_back({"", ranges[0].start, ranges[0].length});
  } else if (ranges.size() > 1) {
    base.status = 206;
    std::string boundary = Boundary();
    // Copied now because Content-Type is replaced by the multipart type after the loop, while each
    // part must name the original type.
    std::string ctype(base.headers.Get("Content-Type"));
    for (size_t i = 0; i < ranges.size(); ++i) {
      // The CRLF before a later delimiter ends the preceding part's bytes; the first delimiter has
      // nothing before it.
      std::string prefix = i == 0 ? "--" : "\r\n--";
      prefix += boundary + "\r\nContent-Range: " + RangeText(ranges[i], size) + "\r\n";
      prefix += "Content-Type: " + ctype + "\r\n\r\n";
      body.parts.push_back({std::move(prefix), ranges[i].start, ranges[i].length});
    }
    body.trailer = "\r\n--" + boundary + "--\r\n";
    base.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  } else {
    body.parts.push_back({"", 0, size});
  }
  base.body = std::move(body);
  return base;
}

}  // namespace zv::http
