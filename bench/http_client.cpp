/*
 * Sends HTTP/1.1 requests over a blocking socket and parses the replies. Send builds the request
 * text and hands it to Exchange, which writes it, then parses the reply out of in_, calling Fill
 * whenever more bytes are needed. Bytes are erased from in_ as they are consumed, so on a
 * kept-open connection the next reply starts at its front. Close resets the descriptor and the
 * buffer together, and Send reconnects when it finds no open descriptor.
 */
#include "http_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include "http/loopback.h"

namespace zv::bench {
namespace {

bool HeaderIs(std::string_view line, std::string_view name, std::string_view* value) {
  // The length test comes first so that the index is in range. Requiring the colon right after the
  // name keeps "Connection" from matching "Connection-Id: 7".
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  if (strncasecmp(line.data(), name.data(), name.size()) != 0) return false;
  std::string_view v = line.substr(name.size() + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  *value = v;
  return true;
}

}  // namespace

HttpClient::~HttpClient() { Close(); }

void HttpClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Leftover bytes of the old connection would otherwise be parsed as the start of the next reply.
  in_.clear();
}

bool HttpClient::Connect() {
  Close();
  fd_ = http::loopback::Connect(port_);
  if (fd_ < 0) return false;
  timeval limit{120, 0};  // a wedged server ends the run instead of hanging it
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return true;
}

// A receive timeout makes read fail, so callers see it as false, just like end of stream.
bool HttpClient::Fill() {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      in_.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

HttpReply HttpClient::Send(std::string_view method, std::string_view target,
                           std::string_view headers, std::string_view body) {
  std::string request;
  request.reserve(256 + headers.size() + body.size());
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:");
  request.append(std::to_string(port_)).append("\r\n").append(headers);
  // These methods announce even an empty body, as "Content-Length: 0".
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n").append(body);

  HttpReply reply;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool was_open = fd_ >= 0;
    if (!was_open && !Connect()) {
      reply.body = "connect failed";
      return reply;
    }
    bool nothing_received = false;
    if (Exchange(request, reply, nothing_received)) return reply;
    Close();
    // Only a kept-alive connection that the server had already closed is retried.
    if (!was_open || !nothing_received) break;
    ++reconnects_;
  }
  // Exchange may have stored a status before the body failed.
  reply.status = 0;
  if (reply.body.empty()) reply.body = "connection lost";
  return reply;
}

bool HttpClient::Exchange(const std::string& request, HttpReply& reply, bool& nothing_received) {
  nothing_received = true;
  for (size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  size_t head_end;
  while ((head_end = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return false;
    nothing_received = false;
  }
  nothing_received = false;
  std::string_view head(in_.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.1 200" is 12 characters: the code starts at offset 9 and takes 3.
  if (status_line.size() < 12) return false;
  reply.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  long long length = -1;
  bool chunked = false, close_after = false;
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    // head stops before the blank line, so the last header has no "\r\n" after it: line_end is
    // then npos, and the loop ends once that line is handled.
    std::string_view line = head.substr(start, line_end == head.npos ? head.npos : line_end - start);
    std::string_view v;
    if (HeaderIs(line, "Content-Length", &v)) length = std::atoll(std::string(v).c_str());
    if (HeaderIs(line, "Transfer-Encoding", &v)) chunked = v.find("chunked") != v.npos;
    if (HeaderIs(line, "Connection", &v)) close_after = strncasecmp(v.data(), "close", 5) == 0;
    if (HeaderIs(line, "Content-Encoding", &v)) reply.content_encoding = v;
  }
  // head and the views cut from it are invalid from here on; the values needed later are already
  // copied.
  in_.erase(0, head_end + 4);
  reply.body.clear();
  if (reply.status == 204 || reply.status == 304 || reply.status < 200) {
    // No body, whatever the headers say.
  } else if (chunked) {
    for (;;) {
      size_t eol;
      while ((eol = in_.find("\r\n")) == std::string::npos) {
        if (!Fill()) return false;
      }
      size_t size = std::strtoul(in_.substr(0, eol).c_str(), nullptr, 16);
      // For "5\r\nhello\r\n", eol is 1 and size 5, so 10 bytes must be buffered; the data starts
      // at offset 3.
      while (in_.size() < eol + 2 + size + 2) {
        if (!Fill()) return false;
      }
      reply.body.append(in_, eol + 2, size);
      in_.erase(0, eol + 2 + size + 2);
      if (size == 0) break;  // no trailers are sent to us
    }
  } else if (length >= 0) {
    while (in_.size() < static_cast<size_t>(length)) {
      if (!Fill()) return false;
    }
    reply.body.assign(in_, 0, static_cast<size_t>(length));
    in_.erase(0, static_cast<size_t>(length));
  } else {
    while (Fill()) {
    }
    reply.body = std::move(in_);
    // The stream's end marked the body's end, so this connection cannot carry another request.
    close_after = true;
  }
  if (close_after) Close();
  return true;
}

}  // namespace zv::bench
