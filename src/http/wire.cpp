/*
 * Turns a Response into the bytes of an HTTP/1.x head and wraps body data as chunks. SerializeHead
 * decides the framing from HeadOptions, not from the handler's own headers. The Date text is
 * shared by all threads behind a mutex.
 */
#include "http/wire.h"

#include <boost/beast/http/status.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "http/date.h"

namespace zv::http {
namespace {

// The Date header changes once a second; formatting it per response would be wasted work.
std::string CurrentDate() {
  static std::mutex mu;
  static time_t cached_second = 0;
  static std::string cached;
  auto now = std::chrono::system_clock::now();
  time_t sec = std::chrono::system_clock::to_time_t(now);
  std::lock_guard lock(mu);
  if (sec != cached_second) {
    cached_second = sec;
    cached = FormatHttpDate(now);
  }
  // The copy is made before the lock is released, so another thread cannot change the text
  // meanwhile.
  return cached;
}

}  // namespace

std::string SerializeHead(const Response& res, const HeadOptions& opt) {
  std::string out;
  out.reserve(512);
  out += opt.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  auto reason = boost::beast::http::obsolete_reason(
      static_cast<boost::beast::http::status>(res.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [k, v] : res.headers.fields()) {
    // These fields are written below from opt and the clock; copying them too could send
    // duplicates or contradictory framing.
    if (EqualsIgnoreCase(k, "Content-Length") || EqualsIgnoreCase(k, "Transfer-Encoding") ||
        EqualsIgnoreCase(k, "Connection") || EqualsIgnoreCase(k, "Date")) {
      continue;
    }
    out += k;
    out += ": ";
    // A CR or LF inside a value would let a handler's input forge headers; drop them.
    for (char c : v) {
      if (c != '\r' && c != '\n') out.push_back(c);
    }
    out += "\r\n";
  }
  out += "Date: ";
  out += CurrentDate();
  out += "\r\n";
  if (!StatusHasNoBody(res.status)) {
    if (opt.content_length) {
      out += "Content-Length: ";
      out += std::to_string(*opt.content_length);
      out += "\r\n";
    } else if (opt.version == 11) {
      out += "Transfer-Encoding: chunked\r\n";
    }
  }
  if (!opt.keep_alive) {
    // 1.1 connections persist by default, so keep-alive is spelled out only for 1.0 or when the
    // handler set exactly that value.
    out += "Connection: close\r\n";
  } else if (opt.version == 10 || res.headers.Get("Connection") == "keep-alive") {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

// "hello" becomes "5\r\nhello\r\n". Empty data gives "0\r\n\r\n", which ends a chunked body, so
// pass it only as the last chunk.
std::string Chunk(std::string_view data) {
  char size[32];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out;
  out.reserve(static_cast<size_t>(n) + data.size() + 2);
  out.append(size, static_cast<size_t>(n));
  out.append(data);
  out += "\r\n";
  return out;
}

}  // namespace zv::http
