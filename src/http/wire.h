// Internal to src/http: the bytes of a response head and of chunked framing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/response.h"

namespace zv::http {

struct HeadOptions {
  int version = 11;                         // of the request
  bool keep_alive = true;
  std::optional<int64_t> content_length;    // none: chunked (1.1) or close-delimited (1.0)
};

// Status line, the response's fields, Date, Content-Length or Transfer-Encoding, Connection,
// and the blank line.
std::string SerializeHead(const Response& res, const HeadOptions& opt);

// One chunk of a chunked body: size in hex, CRLF, data, CRLF.
std::string Chunk(std::string_view data);

// Statuses that never carry a body.
inline bool StatusHasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace zv::http
