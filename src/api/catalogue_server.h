// For this folder's end-to-end tests: a real catalogue and library folder in a temporary
// folder, the API server over them on a loopback port, and an open event stream that
// collects event types.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/events_endpoint.h"
#include "api/server.h"
#include "events/broker.h"
#include "http/server.h"
#include "http/test_client.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/catalogue_fixture.h"

namespace zv::api::testing {

class CatalogueServerTest : public store::CatalogueTest {
 protected:
  void SetUp() override {
    store::CatalogueTest::SetUp();
    if (HasFatalFailure()) return;
    auto lib = library::Library::New(dir_.string());
    ASSERT_TRUE(lib) << lib.error().message();
    lib_.emplace(std::move(*lib));
    // The real job engine, never started: jobs are queued and steered by its own rules, and
    // none of them runs.
    manager_ = std::make_unique<jobs::Manager>(*store_, tools_, *lib_, broker_);
    ServerOptions opt;
    opt.dev = true;
    opt.broker = &broker_;
    opt.store = store_.get();
    opt.library = &*lib_;
    opt.jobs = manager_.get();
    Configure(opt);
    api_ = std::make_unique<Server>(std::move(opt));
    auto l = http_.Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    port_ = l->port;
    Prepare(*api_);
    http_.Serve(l->id, api_->Handler());
    client_ = std::make_unique<http::TestClient>(port_);
  }
  void TearDown() override {
    events_.reset();
    client_.reset();
    http_.Shutdown(std::chrono::seconds(1));
    api_.reset();
    manager_.reset();
    store::CatalogueTest::TearDown();
  }
  // Lets a test fixture set more options before the server is built.
  virtual void Configure(ServerOptions&) {}
  // Runs before Handler() (a desktop gate, say); port_ is known by then.
  virtual void Prepare(Server&) {}

  struct Answer {
    int status = 0;
    nlohmann::ordered_json body;  // null when empty or not JSON
    std::string text;
  };
  Answer Call(std::string_view method, std::string_view target, std::string_view body = {},
              std::string_view content_type = "application/json") {
    auto headers = headers_;
    headers.emplace_back("Content-Type", std::string(content_type));
    auto r = client_->Send(method, target, std::move(headers), body);
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    Answer a{r->status, nullptr, r->body};
    a.body = nlohmann::ordered_json::parse(r->body, nullptr, false);
    if (a.body.is_discarded()) a.body = nullptr;
    return a;
  }

  // Opens /api/events and waits until the broker counts the new subscriber.
  void OpenEvents() {
    events_ = std::make_unique<http::TestClient>(port_);
    auto head = events_->SendHeadOnly("GET", "/api/events");
    ASSERT_TRUE(head && head->status == 200);
    for (int i = 0; i < 300 && broker_.SubscriberCount() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(broker_.SubscriberCount(), 1u);
    seen_.clear();
  }
  // The types of the events that arrived on the stream so far (waits briefly for them).
  std::multiset<std::string> SeenEvents() {
    auto got = events_->ReadSome(1, std::chrono::milliseconds(300));
    if (got) raw_ += *got;
    for (;;) {
      auto more = events_->ReadSome(1, std::chrono::milliseconds(50));
      if (!more || more->empty()) break;
      raw_ += *more;
    }
    std::multiset<std::string> types;
    size_t pos = 0;
    while ((pos = raw_.find("data: ", pos)) != std::string::npos) {
      size_t end = raw_.find('\n', pos);
      auto j = nlohmann::json::parse(raw_.substr(pos + 6, end - pos - 6), nullptr, false);
      if (!j.is_discarded() && j.contains("type") && j["type"] != "hello") {
        types.insert(j["type"].get<std::string>());
      }
      pos = end;
    }
    raw_.clear();
    return types;
  }

  std::optional<library::Library> lib_;
  events::Broker broker_;
  media::Tools tools_{"ffmpeg", "ffprobe"};
  std::unique_ptr<jobs::Manager> manager_;
  std::unique_ptr<Server> api_;
  http::Server http_{http::ServerOptions{.inline_handlers = true}};
  uint16_t port_ = 0;
  std::unique_ptr<http::TestClient> client_;
  std::vector<std::pair<std::string, std::string>> headers_;  // sent with every Call
  std::unique_ptr<http::TestClient> events_;
  std::string raw_;
  std::multiset<std::string> seen_;
};

}  // namespace zv::api::testing
