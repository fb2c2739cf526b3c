// The request as handlers see it: no Beast types. Built by the connection for each request.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/headers.h"

namespace zv::http {

// The request body as a stream. Read blocks the calling (worker) thread until bytes arrive;
// it returns 0 at the end of the body. Uploads are never held in memory by this layer.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

struct Request {
  std::string method;      // "GET", "POST", ... as sent
  std::string target;      // the raw request target, "/api/videos?q=x"
  std::string path;        // percent-decoded path, "/api/videos"
  std::string raw_path;    // path as sent, still percent-encoded
  std::string raw_query;   // after '?', still encoded; "" when none
  Headers headers;
  std::string remote_addr;  // "ip:port" of the peer
  int version = 11;         // 10 or 11
  // Set by the API's sharing gate: the request came through the LAN listener. Never taken
  // from anything the client sends.
  bool remote = false;
  // Set while the handler runs on a network thread (ServerOptions::inline_handlers): it must
  // not block there, and answers Response::Defer() to be called again on a worker.
  bool network_thread = false;

  // Values of path wildcards, filled by the router ("id" → "abc123").
  std::map<std::string, std::string, std::less<>> params;

  // Never null for requests built by the server; tests may leave it null (empty body).
  BodyReader* body = nullptr;

  // The wildcard value, or "" when the route has no such wildcard.
  std::string_view Param(std::string_view name) const;
  // The first value of query parameter `name`, decoded; "" when absent.
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  // Reads the body to its end, failing once more than `limit` bytes arrive.
  Result<std::string> ReadBody(size_t limit) const;
  // The first cookie named `name`, or "" when absent.
  std::string Cookie(std::string_view name) const;
};

// Decodes %XX escapes; with `plus_as_space` also '+' (query strings). Bad escapes stay as
// they are.
std::string PercentDecode(std::string_view s, bool plus_as_space);
// Encodes everything but unreserved characters, as for one path segment.
std::string PercentEncodeSegment(std::string_view s);

}  // namespace zv::http
