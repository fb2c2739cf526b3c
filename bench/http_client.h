// A small blocking HTTP/1.1 client for the benchmarks: one keep-alive connection to a
// loopback port, one request at a time, as a browser tab sends them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::bench {

struct HttpReply {
  int status = 0;  // 0 when the exchange failed (see body for why)
  std::string content_encoding;
  std::string body;  // as sent: still compressed when content_encoding says so
};

class HttpClient {
 public:
  explicit HttpClient(uint16_t port) : port_(port) {}
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole answer. `headers` are extra header lines, each
  // ending in "\r\n". Connects on first use; a connection the server closed while idle is
  // reopened once (counted in reconnects()).
  HttpReply Send(std::string_view method, std::string_view target, std::string_view headers = {},
                 std::string_view body = {});

  int reconnects() const { return reconnects_; }

 private:
  bool Connect();
  void Close();
  bool Exchange(const std::string& request, HttpReply& reply, bool& fresh_failure);
  bool Fill();  // reads more bytes into in_; false at end of stream or on error

  uint16_t port_;
  int fd_ = -1;
  std::string in_;  // bytes received and not yet consumed
  int reconnects_ = 0;
};

}  // namespace zv::bench
