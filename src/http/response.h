// The response as handlers build it: no Beast types. The body is one of three kinds:
// bytes in memory, byte ranges of a ContentSource, or a Stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/content.h"
#include "http/headers.h"
#include "http/stream.h"

namespace zv::http {

// Literal text (a multipart boundary block, possibly empty) followed by `length` bytes of
// the source starting at `offset`.
struct ContentPart {
  std::string prefix;
  int64_t offset = 0;
  int64_t length = 0;
};

struct ContentBody {
  std::shared_ptr<ContentSource> source;
  std::vector<ContentPart> parts;
  std::string trailer;  // the closing multipart boundary, or ""

  int64_t Length() const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::variant<std::string, ContentBody, std::shared_ptr<Stream>> body;
  // Not an answer: the handler, called on a network thread, has work that may block.
  bool defer = false;

  // The plain-text error form: "text/plain; charset=utf-8", body `message` and a newline.
  static Response Text(int status, std::string_view message);
  // 404 "404 page not found", plain text.
  static Response NotFound();
  // Status and headers only.
  static Response Empty(int status);
  // Asks to be called again on a worker thread (see Request::network_thread).
  static Response Defer();
};

}  // namespace zv::http
