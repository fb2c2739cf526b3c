/*
 * Splits a multipart/form-data body into parts while holding one window of it in memory. Open
 * takes the boundary from the content type; NextPart skips to the next delimiter, checks the rest
 * of the boundary line and parses the header block, and ReadChunk hands out the part's bytes. They
 * share the unread range of the window, which Fill compacts and refills, so a returned view lasts
 * only until the next call. A state value tells where in the body the reader stands, and the first
 * failure is stored and returned again by later calls.
 */
#include "http/multipart.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zv::http {
namespace {

// Also bounds the delimiter at 4 + 70 = 74 bytes, far below the smallest window of 16640, so a
// full window can always hold one.
constexpr size_t kMaxBoundary = 70;

bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // strchr also matches the string's terminating NUL, so a NUL byte has to be excluded separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsBoundaryChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr("'()+_,-./:=? ", c) != nullptr && c != '\0';
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A header value of the form `type; key=value; key="quoted value"`. Lenient: a parameter it
// cannot read ends the list. Inside quotes a backslash escapes only '"' and '\'; elsewhere it
// is literal, because some browsers send Windows paths unescaped.
struct ParamValue {
  std::string type;                                         // lower-cased
  std::vector<std::pair<std::string, std::string>> params;  // names lower-cased
};

ParamValue ParseParams(std::string_view v) {
  ParamValue out;
  size_t semi = v.find(';');
  out.type = Lower(TrimSpace(v.substr(0, semi)));
  // Without a ';' there are no parameters; npos + 1 would wrap to 0 and read the type as one.
  std::string_view rest = semi == std::string_view::npos ? "" : v.substr(semi + 1);
  while (true) {
    rest = TrimSpace(rest);
    while (!rest.empty() && rest.front() == ';') rest = TrimSpace(rest.substr(1));
    if (rest.empty()) break;
    size_t i = 0;
    while (i < rest.size() && IsTokenChar(rest[i])) ++i;
    if (i == 0) break;
    std::string key = Lower(rest.substr(0, i));
    rest = TrimSpace(rest.substr(i));
    if (rest.empty() || rest.front() != '=') break;
    rest = TrimSpace(rest.substr(1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t j = 1;
      bool closed = false;
      for (; j < rest.size(); ++j) {
        char c = rest[j];
        if (c == '"') {
          closed = true;
          ++j;
          break;
        }
        // "a\"b" gives a"b, while "C:\temp" keeps its backslash because a 't' follows it. The j +
        // 1 test keeps the look-ahead inside the text.
        if (c == '\\' && j + 1 < rest.size() && (rest[j + 1] == '"' || rest[j + 1] == '\\')) {
          c = rest[++j];
        }
        value.push_back(c);
      }
      // An unterminated quote drops this parameter and ends the list; those read before it are
      // kept.
      if (!closed) break;
      rest = rest.substr(j);
    } else {
      size_t j = 0;
      while (j < rest.size() && rest[j] != ';' && rest[j] != ' ' && rest[j] != '\t') ++j;
      value = std::string(rest.substr(0, j));
      rest = rest.substr(j);
    }
    out.params.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

const std::string* FindParam(const ParamValue& p, std::string_view key) {
  for (const auto& [k, v] : p.params) {
    if (k == key) return &v;
  }
  return nullptr;
}

// RFC 5987 ext-value: charset'language'percent-encoded. Bytes are kept as they are.
std::optional<std::string> DecodeExtValue(std::string_view v) {
  // Charset and language are skipped without being checked: for UTF-8''caf%C3%A9 only caf%C3%A9
  // goes to PercentDecode. Fewer than two quotes means it isn't an ext-value.
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  return PercentDecode(v.substr(q2 + 1), false);
}

// Header lines end in CRLF; controls other than tab have no business in them.
bool CleanHeaderText(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

Result<PartHeader> ParseHeaderBlock(std::string_view block) {
  PartHeader h;
  while (!block.empty()) {
    size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? "" : block.substr(eol + 2);
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
      return Fail(Error::Invalid("malformed part header"));
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = TrimSpace(line.substr(colon + 1));
    // A token has no blanks, so this also rejects a space before the colon and an indented
    // continuation line that contains a colon.
    for (char c : name) {
      if (!IsTokenChar(c)) return Fail(Error::Invalid("malformed part header"));
    }
    if (!CleanHeaderText(value)) return Fail(Error::Invalid("malformed part header"));
    h.headers.Add(name, value);
  }
  h.content_type = std::string(h.headers.Get("Content-Type"));
  if (h.headers.Has("Content-Disposition")) {
    ParamValue cd = ParseParams(h.headers.Get("Content-Disposition"));
    if (const std::string* n = FindParam(cd, "name")) h.name = *n;
    if (const std::string* f = FindParam(cd, "filename")) {
      h.filename = *f;
      h.has_filename = true;
    }
    // Read after the plain "filename", so it wins whatever their order in the header; if it can't
    // be decoded, the plain one stays. has_filename tells an empty filename from none.
    if (const std::string* f = FindParam(cd, "filename*")) {
      if (auto decoded = DecodeExtValue(*f)) {
        h.filename = std::move(*decoded);
        h.has_filename = true;
      }
    }
  }
  return h;
}

}  // namespace

Result<std::string> MultipartBoundary(std::string_view content_type) {
  ParamValue p = ParseParams(content_type);
  if (p.type != "multipart/form-data") {
    return Fail(Error::Invalid("expected multipart/form-data"));
  }
  const std::string* b = FindParam(p, "boundary");
  if (b == nullptr) return Fail(Error::Invalid("missing boundary"));
  if (b->empty() || b->size() > kMaxBoundary || b->back() == ' ') {
    return Fail(Error::Invalid("bad boundary"));
  }
  for (char c : *b) {
    if (!IsBoundaryChar(c)) return Fail(Error::Invalid("bad boundary"));
  }
  return *b;
}

Result<MultipartReader> MultipartReader::Open(std::string_view content_type, BodyReader* body,
                                              size_t window_bytes) {
  std::string boundary = ZV_TRY(MultipartBoundary(content_type));
  return MultipartReader(boundary, body, std::max(window_bytes, kMinWindowBytes));
}

MultipartReader::MultipartReader(const std::string& boundary, BodyReader* body, size_t window_bytes)
    : delimiter_("\r\n--" + boundary),
      body_(body),
      buf_(new char[window_bytes]),
      size_(window_bytes) {
  // The first boundary may start the body without a line break before it; a virtual CRLF
  // lets one search find every delimiter, and the preamble is read as a part nobody keeps.
  buf_[0] = '\r';
  buf_[1] = '\n';
  end_ = 2;
}

// Records the error as well as returning it, so the reader stays failed. Format errors found while
// reading go through here; errors from the body are stored by Fill.
Error MultipartReader::Failed(std::string message) {
  state_ = State::kFailed;
  failure_ = Error::Invalid(std::move(message));
  return *failure_;
}

Result<bool> MultipartReader::Fill() {
  if (eof_ || body_ == nullptr) {
    eof_ = true;
    return false;
  }
  // Moves the unread bytes to the front to make room behind them. This overwrites bytes that
  // earlier views point to, which is why a chunk is valid only until the next call.
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == size_) return true;  // callers never want more than the window
  auto n = body_->Read(std::span<char>(buf_.get() + end_, size_ - end_));
  if (!n) {
    state_ = State::kFailed;
    failure_ = n.error();
    return Fail(n.error());
  }
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ += *n;
  return true;
}

Result<bool> MultipartReader::Want(size_t n) {
  while (end_ - begin_ < n) {
    if (!ZV_TRY(Fill())) return false;
  }
  return true;
}

Result<std::string_view> MultipartReader::ReadChunk() {
  if (failure_) return Fail(*failure_);  // set with State::kFailed
  if (state_ != State::kInPart && state_ != State::kStart) return std::string_view();
  while (true) {
    std::string_view view(buf_.get() + begin_, end_ - begin_);
    size_t pos = view.find(delimiter_);
    if (pos == 0) {
      begin_ += delimiter_.size();
      state_ = State::kPartEnded;
      return std::string_view();
    }
    if (pos != std::string_view::npos) {
      // The delimiter itself stays unread, so the next call finds it at position 0 and reports the
      // end. A chunk with data is therefore never empty.
      begin_ += pos;
      return view.substr(0, pos);
    }
    // Hold back what could be the start of a delimiter split across reads.
    size_t safe = view.size() >= delimiter_.size() ? view.size() - (delimiter_.size() - 1) : 0;
    // For boundary X the delimiter has 5 bytes. With 12 unread bytes and no match, 8 are handed
    // out and the last 4 are kept, as they could begin a delimiter. With 4 or fewer nothing can be
    // released, so more must be read first.
    if (safe > 0) {
      begin_ += safe;
      return view.substr(0, safe);
    }
    if (!ZV_TRY(Fill())) return Fail(Failed("unexpected end of body"));
  }
}

Result<std::optional<PartHeader>> MultipartReader::NextPart() {
  if (failure_) return Fail(*failure_);  // set with State::kFailed
  if (state_ == State::kDone) return std::nullopt;
  // Reading chunks until the state changes leaves begin_ just behind a delimiter, as
  // AfterDelimiter needs. If the caller already read the part to its end, the loop doesn't run.
  while (state_ == State::kStart || state_ == State::kInPart) {
    std::string_view skipped = ZV_TRY(ReadChunk());
    (void)skipped;
  }
  return AfterDelimiter();
}

Result<std::optional<PartHeader>> MultipartReader::AfterDelimiter() {
  if (!ZV_TRY(Want(2))) return Fail(Failed("unexpected end of body"));
  if (buf_[begin_] == '-' && buf_[begin_ + 1] == '-') {
    state_ = State::kDone;
    return std::nullopt;
  }
  // Transport padding may follow a boundary before its line break.
  for (size_t pad = 0;; ++pad) {
    if (!ZV_TRY(Want(1))) return Fail(Failed("unexpected end of body"));
    char c = buf_[begin_];
    if (c != ' ' && c != '\t') break;
    // Bounds the blanks, which are consumed one by one and so would not be limited by the window.
    if (pad >= kMaxHeaderBytes) return Fail(Failed("malformed boundary line"));
    ++begin_;
  }
  if (!ZV_TRY(Want(2))) return Fail(Failed("unexpected end of body"));
  if (buf_[begin_] != '\r' || buf_[begin_ + 1] != '\n') {
    return Fail(Failed("malformed boundary line"));
  }
  begin_ += 2;
  PartHeader h = ZV_TRY(ReadHeaders());
  state_ = State::kInPart;
  return h;
}

Result<PartHeader> MultipartReader::ReadHeaders() {
  if (!ZV_TRY(Want(2))) return Fail(Failed("unexpected end of body"));
  // A part without headers has its blank line right here. The search below needs two line breaks
  // in a row and would run on into the part's content.
  if (buf_[begin_] == '\r' && buf_[begin_ + 1] == '\n') {
    begin_ += 2;
    return PartHeader{};
  }
  while (true) {
    std::string_view view(buf_.get() + begin_, end_ - begin_);
    // A block that fits ends at 16384 or earlier, so its 4-byte terminator lies within the first
    // 16388 bytes. Once that many are present without a match, the block is too large. The
    // smallest window holds more than that, so Fill has room whenever it is called here.
    size_t pos = view.find("\r\n\r\n");
    // Decided on the bytes alone, so every chunking of the body gets the same answer.
    if ((pos != std::string_view::npos && pos > kMaxHeaderBytes) ||
        (pos == std::string_view::npos && view.size() >= kMaxHeaderBytes + 4)) {
      return Fail(Failed("part headers too large"));
    }
    if (pos != std::string_view::npos) {
      auto h = ParseHeaderBlock(view.substr(0, pos + 2));
      // Passing the message through Failed stores it; returning the parser's error directly would
      // let later calls carry on in the middle of a header block.
      if (!h) return Fail(Failed(h.error().message()));
      begin_ += pos + 4;
      return h;
    }
    if (!ZV_TRY(Fill())) return Fail(Failed("unexpected end of body"));
  }
}

}  // namespace zv::http
