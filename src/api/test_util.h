// Helpers for this folder's tests: requests built in memory and bodies read from strings.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

#include "lock/testing.h"
#include "http/request.h"
#include "http/response.h"

namespace zv::api::testing {

// Serves the string in pieces no larger than the caller's buffer. pos_ never passes s_.size(), so
// the subtraction in Read can't wrap, and once the string is used up Read returns 0.
class StringBody final : public http::BodyReader {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), s_.size() - pos_);
    std::memcpy(buf.data(), s_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

using lock::testing::FakeAuthClock;

// Splits the target at its first '?': "/a%20b?x=1" gives raw_path "/a%20b", raw_query "x=1" and
// path "/a b". With no '?', q is npos, so substr takes the whole target and raw_query is left
// unset.
inline http::Request MakeRequest(std::string method, std::string target,
                                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  size_t q = target.find('?');
  r.raw_path = target.substr(0, q);
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  r.path = http::PercentDecode(r.raw_path, false);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

// The bytes a gzip stream stands for; empty when it is not one.
inline std::string Gunzip(std::string_view gz) {
  z_stream z{};
  // 15 is zlib's largest window and the added 16 makes it accept only a gzip wrapper, so a bare
  // zlib or deflate stream fails.
  if (inflateInit2(&z, 16 + 15) != Z_OK) return {};
  std::string out;
  char buf[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  // Each round refills the whole buffer and keeps only the bytes inflate wrote. Cut-off input ends
  // the loop with Z_BUF_ERROR, which is not Z_STREAM_END, so partial output is dropped.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// The bytes of a buffered or content body (content read from its source).
inline std::string BodyText(const http::Response& r) {
  if (auto* s = std::get_if<std::string>(&r.body)) return *s;
  if (auto* cb = std::get_if<http::ContentBody>(&r.body)) {
    std::string out;
    for (const auto& p : cb->parts) {
      out += p.prefix;
      std::string chunk(static_cast<size_t>(p.length), '\0');
      size_t got = 0;
      // ReadAt may return fewer bytes than asked, so reading goes on from where it stopped. An
      // error or a zero read ends the part, which is then cut to the bytes received.
      while (got < chunk.size()) {
        auto n = cb->source->ReadAt(std::span<char>(chunk.data() + got, chunk.size() - got),
                                    p.offset + static_cast<int64_t>(got));
        if (!n || *n == 0) break;
        got += *n;
      }
      chunk.resize(got);
      out += chunk;
    }
    return out + cb->trailer;
  }
  return "<stream>";
}

}  // namespace zv::api::testing
