// A streaming reader of multipart/form-data bodies. It holds one fixed-size window of the body
// at a time, so a part of any size passes through in bounded memory; it works the same
// however the body arrives in chunks.
//
//   auto mp = MultipartReader::Open(req.headers.Get("Content-Type"), req.body);
//   while (auto part = ZV_TRY(mp->NextPart())) {      // std::nullopt at the end
//     for (;;) {
//       std::string_view chunk = ZV_TRY(mp->ReadChunk());
//       if (chunk.empty()) break;                       // end of this part
//       ...write chunk...
//     }
//   }
//
// Errors (all kInvalid unless the body reader itself failed, whose error is passed on):
// "expected multipart/form-data", "missing boundary", "bad boundary", "unexpected end of body",
// "malformed part header", "part headers too large", "malformed boundary line".
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/headers.h"
#include "http/request.h"

namespace zv::http {

// One part's header block, decoded.
struct PartHeader {
  Headers headers;
  std::string name;      // the form field's name ("" when absent)
  std::string filename;  // as sent ("filename*" wins over "filename"); "" when absent
  bool has_filename = false;
  std::string content_type;  // "" when absent
};

// The boundary of a multipart/form-data content type, or the errors listed above.
Result<std::string> MultipartBoundary(std::string_view content_type);

class MultipartReader {
 public:
  // Upper bound on one part's header block.
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  // The window's size; parts are handed out in chunks of at most this many bytes.
  static constexpr size_t kWindowBytes = 256 * 1024;
  // The smallest window that holds a whole header block and a delimiter.
  static constexpr size_t kMinWindowBytes = kMaxHeaderBytes + 256;

  // `body` must outlive the reader. Fails when the content type is not multipart/form-data
  // with a usable boundary. `window_bytes` (at least kMinWindowBytes) is for tests.
  static Result<MultipartReader> Open(std::string_view content_type, BodyReader* body,
                                      size_t window_bytes = kWindowBytes);

  // Skips what is left of the current part and reads the next part's headers; std::nullopt
  // after the closing boundary (the epilogue is not read).
  Result<std::optional<PartHeader>> NextPart();

  // The next bytes of the current part, valid until the next call; empty at the part's end.
  Result<std::string_view> ReadChunk();

 private:
  MultipartReader(const std::string& boundary, BodyReader* body, size_t window_bytes);

  enum class State { kStart, kInPart, kPartEnded, kDone, kFailed };

  // Reads more bytes into the window; false at the end of the body.
  Result<bool> Fill();
  // Makes at least `n` bytes available; false when the body ends first.
  Result<bool> Want(size_t n);
  // After a delimiter: "--" ends the stream, otherwise padding and CRLF precede headers.
  Result<std::optional<PartHeader>> AfterDelimiter();
  Result<PartHeader> ReadHeaders();
  Error Failed(std::string message);

  std::string delimiter_;  // "\r\n--" + boundary
  BodyReader* body_;
  std::unique_ptr<char[]> buf_;  // not zeroed: only bytes read into it are looked at
  size_t size_;
  size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  size_t end_ = 0;
  bool eof_ = false;
  State state_ = State::kStart;
  std::optional<Error> failure_;  // repeated by every call after the first failure
};

}  // namespace zv::http
