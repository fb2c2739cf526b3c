/*
 * Streams broker events to a client as server-sent events. The route handler subscribes, repeats
 * the session check and puts the subscription inside a stream object that becomes the response
 * body. Each poll drains the subscription's queue into the output, and the waker installed on that
 * queue signals when there is more to fetch.
 */
#include "api/events_endpoint.h"

#include <memory>

#include "http/stream.h"

namespace zv::api {
namespace {

// Adapts a broker subscription to a streamed response. The subscription is cancelled when the
// network side lets go of the stream (client gone, write failed, server stopping).
class EventStream final : public http::Stream {
 public:
  EventStream(events::Subscription sub, std::chrono::milliseconds ping)
      : sub_(std::move(sub)), ping_(ping) {}

  State Poll(std::string& out) override {
    if (!hello_sent_) {
      out += kEventsHello;
      hello_sent_ = true;
    }
    while (auto m = sub_.queue().TryPop()) {
      // A message {"type":"x"} goes out as one data line, and the blank line after it ends the
      // event. A message must therefore hold no line break of its own.
      out += "data: ";
      out += *m;
      out += "\n\n";
    }
    // Checked after the drain, so messages queued before the close are still written.
    return sub_.queue().closed() ? State::kEnded : State::kOpen;
  }

  void SetWaker(std::function<void()> wake) override { sub_.queue().SetNotify(std::move(wake)); }
  std::chrono::milliseconds HeartbeatInterval() const override { return ping_; }
  std::string_view HeartbeatText() const override { return ": ping\n\n"; }

 private:
  events::Subscription sub_;
  std::chrono::milliseconds ping_;
  bool hello_sent_ = false;
};

}  // namespace

std::vector<Route> EventRoutes(events::Broker* broker, std::chrono::milliseconds ping_interval,
                               std::function<bool(const http::Request&)> authed) {
  return {{"GET /api/events", Access::kSession,
           [broker, ping_interval, authed = std::move(authed)](
               const http::Request& req, std::stop_token) -> Result<http::Response> {
             if (broker == nullptr) return http::Response::Text(500, "streaming unsupported");
             events::Subscription sub = broker->Subscribe();
             if (authed && !authed(req)) return Fail(Error::Unauthorized());
             http::Response r;
             r.headers.Set("Content-Type", "text/event-stream");
             r.headers.Set("Cache-Control", "no-store");
             r.headers.Set("Connection", "keep-alive");
             // Tells an nginx proxy not to buffer, which would hold events back.
             r.headers.Set("X-Accel-Buffering", "no");
             r.body = std::make_shared<EventStream>(std::move(sub), ping_interval);
             return r;
           }}};
}

}  // namespace zv::api
