// A small blocking HTTP/1.1 client for tests of this server (loopback only). One object is one
// keep-alive connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/headers.h"

namespace zv::http {

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

class TestClient {
 public:
  explicit TestClient(uint16_t port);
  ~TestClient();
  TestClient(TestClient&&) noexcept;

  // Sends one request and reads the whole response. "Host: 127.0.0.1:<port>" is added unless
  // `headers` names a Host.
  Result<ClientResponse> Send(std::string_view method, std::string_view target,
                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                              std::string_view body = {});
  Result<ClientResponse> Get(std::string_view target,
                             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Send("GET", target, headers);
  }

  // Writes raw bytes.
  Result<void> WriteRaw(std::string_view bytes);
  // Reads whatever arrives within `wait` (at least `min_bytes` if they come), or until EOF.
  Result<std::string> ReadSome(size_t min_bytes, std::chrono::milliseconds wait);
  // Reads until the peer closes; the text read. Gives up after `wait`.
  Result<std::string> ReadUntilClose(std::chrono::milliseconds wait);
  // Sends the head of a request and reads the response head only, leaving the body on the
  // socket (event streams).
  Result<ClientResponse> SendHeadOnly(
      std::string_view method, std::string_view target,
      const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Closes the connection.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_;
};

}  // namespace zv::http
