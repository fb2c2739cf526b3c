/*
 * Runs the event stream over real connections to a catalogue server and reads the raw chunked
 * bytes. The tests follow a stream through its life: greeting, event and ping, then an end brought
 * about by the client, then one brought about by the server. The broker's subscriber count is the
 * sign that a stream has opened or gone, so tests wait for it before they emit or shut down.
 */
#include "api/events_endpoint.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/server.h"
#include "api/catalogue_server.h"
#include "http/test_client.h"

namespace zv::api {
namespace {

using namespace std::chrono_literals;

// Removes chunked framing from what arrived so far (whole chunks only).
std::string Dechunk(std::string_view raw) {
  std::string out;
  while (!raw.empty()) {
    // For "5\r\nhello\r\n" eol is 1 and n is 5, so 1 + 2 + 5 + 2 = 10 bytes must be there. A
    // shorter rest is an unfinished chunk and is left out.
    size_t eol = raw.find("\r\n");
    if (eol == std::string_view::npos) break;
    size_t n = std::stoul(std::string(raw.substr(0, eol)), nullptr, 16);
    if (raw.size() < eol + 2 + n + 2) break;
    out.append(raw.substr(eol + 2, n));
    raw.remove_prefix(eol + 2 + n + 2);
  }
  return out;
}

class EventsTest : public testing::CatalogueServerTest {
 protected:
  void Configure(ServerOptions& opt) override { opt.event_ping_interval = 300ms; }

  bool WaitSubscribers(size_t n) {
    // Polls for about three seconds at most, because streams open and close on the server's own
    // time.
    for (int i = 0; i < 300; ++i) {
      if (broker_.SubscriberCount() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(EventsTest, HelloFirstThenEventsThenPings) {
  http::TestClient c(port_);
  auto head = c.SendHeadOnly("GET", "/api/events");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(head->headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(head->headers.Get("X-Accel-Buffering"), "no");
  EXPECT_EQ(head->headers.Get("Connection"), "keep-alive");
  EXPECT_EQ(head->headers.Get("X-Frame-Options"), "DENY");
  // The greeting is 36 bytes, 24 in hex, so its framing is two digits and two CRLF pairs: 6 bytes
  // more.
  auto first = c.ReadSome(kEventsHello.size() + 6, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(Dechunk(*first), kEventsHello);
  ASSERT_TRUE(WaitSubscribers(1));
  broker_.Emit("video_removed", {{"id", "abcdef"}});
  auto ev = c.ReadSome(40, 2s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(Dechunk(*ev), "data: {\"id\":\"abcdef\",\"type\":\"video_removed\"}\n\n");
  auto ping = c.ReadSome(12, 2s);
  ASSERT_TRUE(ping);
  EXPECT_EQ(Dechunk(*ping), ": ping\n\n");
}

TEST_F(EventsTest, ClosingTheStreamUnsubscribes) {
  {
    http::TestClient c(port_);
    ASSERT_TRUE(c.SendHeadOnly("GET", "/api/events"));
    ASSERT_TRUE(c.ReadSome(kEventsHello.size(), 2s));
    ASSERT_TRUE(WaitSubscribers(1));
  }
  // The client went out of scope above, which drops the connection.
  EXPECT_TRUE(WaitSubscribers(0));
  broker_.Emit("sharing");  // nobody is left to queue it for
}

TEST_F(EventsTest, ShutdownEndsOpenStreams) {
  std::vector<std::unique_ptr<http::TestClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<http::TestClient>(port_));
    ASSERT_TRUE(clients.back()->SendHeadOnly("GET", "/api/events"));
  }
  // Without this wait the shutdown could come before some streams had subscribed.
  ASSERT_TRUE(WaitSubscribers(20));
  auto start = std::chrono::steady_clock::now();
  http_.Shutdown(1s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(broker_.SubscriberCount(), 0u);
  for (auto& c : clients) {
    auto rest = c->ReadUntilClose(2s);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->ends_with("0\r\n\r\n"));  // a clean end of the chunked body
  }
}

}  // namespace
}  // namespace zv::api
