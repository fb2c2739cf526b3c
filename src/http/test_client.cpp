/*
 * Drives one TCP connection to a loopback server with blocking calls. Requests go out as text
 * built by Head and sent through WriteRaw, and Beast parses the replies. Parsing may read past
 * what it needs, and the surplus stays in the shared buf, which the next parse or Drain uses
 * before the socket. Connecting throws on failure, while the send and read methods return an Error
 * for the I/O failures they report.
 */
#include "http/test_client.h"

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zv::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

struct TestClient::Impl {
  net::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buf;

  // What the parser buffered, then what arrives until there are `min_bytes`, the peer closes
  // the connection (or it fails) or `wait` has passed. `closed` tells whether it ended.
  std::string Drain(size_t min_bytes, std::chrono::milliseconds wait, bool* closed) {
    // Bytes that came in together with a parsed head are only here, no longer on the socket, so
    // they must come first. They are raw: a chunked body still shows its chunk sizes.
    std::string out(static_cast<const char*>(buf.data().data()), buf.size());
    buf.consume(buf.size());
    *closed = false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Non-blocking mode lets the loop watch the deadline; a blocking read_some could wait forever
    // on a silent peer.
    socket.non_blocking(true);
    while (out.size() < min_bytes && std::chrono::steady_clock::now() < deadline) {
      char tmp[8192];
      beast::error_code ec;
      size_t n = socket.read_some(net::buffer(tmp), ec);
      if (ec == net::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      // End of stream and real failures both count as closed; bytes gathered before them are still
      // returned.
      if (ec) {
        *closed = true;
        break;
      }
      out.append(tmp, n);
    }
    // Send and SendHeadOnly need blocking mode back, or their reads would fail with would_block
    // when no data is ready.
    socket.non_blocking(false);
    return out;
  }
};

TestClient::TestClient(uint16_t port) : impl_(std::make_unique<Impl>()), port_(port) {
  impl_->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  impl_->socket.set_option(tcp::no_delay(true));
}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
TestClient::~TestClient() = default;
TestClient::TestClient(TestClient&&) noexcept = default;

namespace {

Error IoError(std::string_view what, const beast::error_code& ec) {
  return Error(ErrorKind::kIo, std::string(what) + ": " + ec.message());
}

std::string Head(std::string_view method, std::string_view target, uint16_t port,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 std::optional<size_t> body_size) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& [k, v] : headers) {
    host = host || EqualsIgnoreCase(k, "Host");
    out.append(k).append(": ").append(v).append("\r\n");
  }
  if (!host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (body_size) out += "Content-Length: " + std::to_string(*body_size) + "\r\n";
  out += "\r\n";
  return out;
}

}  // namespace

Result<ClientResponse> TestClient::Send(std::string_view method, std::string_view target,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view body) {
  // A POST, PUT or PATCH with an empty body still sends "Content-Length: 0"; a GET without a body
  // sends no length.
  bool has_body = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  std::string req = Head(method, target, port_, headers,
                         has_body ? std::optional<size_t>(body.size()) : std::nullopt);
  req += body;
  ZV_TRY(WriteRaw(req));
  bhttp::response_parser<bhttp::string_body> p;
  p.body_limit(boost::none);
  // A HEAD response may announce a Content-Length yet carries no body, so without this the read
  // would wait for bytes that never come.
  if (method == "HEAD") p.skip(true);
  beast::error_code ec;
  bhttp::read(impl_->socket, impl_->buf, p, ec);
  if (ec) return Fail(IoError("read response", ec));
  ClientResponse out;
  out.status = static_cast<int>(p.get().result_int());
  for (const auto& f : p.get()) out.headers.Add(f.name_string(), f.value());
  out.body = std::move(p.get().body());
  return out;
}

Result<ClientResponse> TestClient::SendHeadOnly(
    std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  ZV_TRY(WriteRaw(Head(method, target, port_, headers, std::nullopt)));
  // Only the head is parsed. Body bytes read along with it remain in buf for ReadSome or
  // ReadUntilClose.
  bhttp::response_parser<bhttp::empty_body> p;
  beast::error_code ec;
  bhttp::read_header(impl_->socket, impl_->buf, p, ec);
  if (ec) return Fail(IoError("read response head", ec));
  ClientResponse out;
  out.status = static_cast<int>(p.get().result_int());
  for (const auto& f : p.get()) out.headers.Add(f.name_string(), f.value());
  return out;
}

Result<void> TestClient::WriteRaw(std::string_view bytes) {
  beast::error_code ec;
  net::write(impl_->socket, net::buffer(bytes.data(), bytes.size()), ec);
  if (ec) return Fail(IoError("write", ec));
  return {};
}

Result<std::string> TestClient::ReadSome(size_t min_bytes, std::chrono::milliseconds wait) {
  bool closed = false;
  return impl_->Drain(min_bytes, wait, &closed);
}

Result<std::string> TestClient::ReadUntilClose(std::chrono::milliseconds wait) {
  bool closed = false;
  // npos is a size that no string reaches, so only a close, an error or the deadline ends the
  // drain.
  std::string out = impl_->Drain(std::string::npos, wait, &closed);
  if (!closed) return Fail(Error::Deadline("connection still open"));
  return out;
}

void TestClient::Close() {
  beast::error_code ec;
  (void)impl_->socket.close(ec);
}

}  // namespace zv::http
