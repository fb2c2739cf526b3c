/*
 * Builds the stock responses and computes the byte length of a body made of content ranges.
 */
#include "http/response.h"

namespace zv::http {

int64_t ContentBody::Length() const {
  int64_t n = static_cast<int64_t>(trailer.size());
  // Prefixes count as well as source bytes: a 10-byte trailer and two parts of 50 + 100 bytes give
  // 310.
  for (const auto& p : parts) n += static_cast<int64_t>(p.prefix.size()) + p.length;
  return n;
}

Response Response::Text(int status, std::string_view message) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.headers.Set("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body.push_back('\n');
  r.body = std::move(body);
  return r;
}

Response Response::NotFound() { return Text(404, "404 page not found"); }

Response Response::Empty(int status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::Defer() {
  Response r;
  r.defer = true;
  return r;
}

}  // namespace zv::http
