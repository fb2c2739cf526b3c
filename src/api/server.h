// The HTTP API: the route table, the middleware chains and the state the endpoints share.
//
// Start-up uses it like this (see http/server.h for the network side):
//
//   api::ServerOptions opt;
//   opt.version = "0.1.0";  opt.dev = cfg.dev;  opt.share_addr = cfg.share_addr;
//   opt.store = &store;  opt.library = &lib;  opt.broker = &broker;
//   api::Server api(std::move(opt));
//   http::Server http;
//   auto l = http.Listen(cfg.addr);                       // Result<http::Listening>
//   if (desktop) api.SetDesktopGate({token, native, "127.0.0.1:" + std::to_string(l->port)});
//   http.Serve(l->id, api.Handler(desktop ? api::Listener::kDesktop : api::Listener::kLocal),
//              on_serve_end);
//   ...
//   http.Shutdown(std::chrono::seconds(1));
//
// Adding routes: each area has a function returning its rows (see router.h), called from
// Server::BuildRouter; the order of rows does not decide matches, specificity does. Every row
// names its access (router.h); the listener's handler judges it before the endpoint runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lock/auth.h"
#include "api/desktop_gate.h"
#include "api/intake.h"
#include "api/router.h"
#include "api/processing.h"
#include "sharing/share_net.h"
#include "http/server.h"
#include "jobs/control.h"

namespace zv::events {
class Broker;
}
namespace zv::library {
class Library;
}
namespace zv::store {
class Store;
}

namespace zv::sharing {
class Sharing;
}

namespace zv::api {

class Assets;
struct OpenedContent;

// What the media routes need to know about a video. Supplied by the catalogue.
struct DownloadInfo {
  std::string title;
  std::string original_ext;  // without the dot; "" when no original was kept
  bool encrypted = false;    // its files are served only from their encrypted companions
};
// Looks a video up by id; kNotFound when there is none.
using VideoLookup = std::function<Result<DownloadInfo>(std::string_view id)>;

// Opens the encrypted companion of a media file that is missing in the clear (see media.h).
using EncryptedOpener =
    std::function<Result<OpenedContent>(std::string_view video_id, const std::string& plain_path)>;

struct ServerOptions {
  std::string version;     // the server's version text
  bool dev = false;        // development mode: the embedded web client is not served
  bool desktop = false;    // desktop mode: media answers carry "no-store"
  std::string share_addr;  // listen address for LAN sharing
  // Required: media files come from its videos folder; imports and uploads go into it.
  const library::Library* library = nullptr;
  events::Broker* broker = nullptr;
  // Required: the catalogue, also where the lock keeps its state.
  store::Store* store = nullptr;
  // The job engine (the one jobs::Manager); required with a catalogue.
  jobs::Control* jobs = nullptr;
  // What the processing endpoints need besides queueing (see processing.h).
  std::string ffmpeg;      // the configured ffmpeg program, for the system report
  int64_t started_at = 0;  // Unix ms when the process started
  // Whether ffmpeg offers the encoder "libx264" (Tools::HasEncoder). A function, because
  // asking ffmpeg takes a noticeable time that start-up should not wait for.
  std::function<bool()> x264;
  // For download names and whether a video is encrypted; unset: downloads answer 404 and
  // media files are served without asking the catalogue.
  VideoLookup video_lookup;
  // The web client's files; null means the tree embedded at build time.
  const Assets* assets = nullptr;
  std::chrono::milliseconds event_ping_interval{25'000};
  // The lock's clock and throttle waits; null: the system clock.
  const lock::AuthClock* auth_clock = nullptr;
  // The machine's host name and interfaces as LAN sharing sees them; unset: the real ones.
  std::function<sharing::HostNetwork()> host_network;
};

// The listeners the server answers on, each with its own handler over the one router.
enum class Listener {
  kLocal,    // a server on its own: sessions when locked; native routes are refused
  kDesktop,  // the desktop app's private listener: the desktop gate first, native routes too
  kShare,    // LAN sharing: the remote gate first; paired devices, never the Mac-only routes
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The seam for encrypted companions of media files; set before Handler().
  void SetEncryptedOpener(EncryptedOpener opener) { open_encrypted_ = std::move(opener); }

  // Desktop mode: attach the gate before Handler() is called.
  void SetDesktopGate(DesktopGate gate) { desktop_gate_ = std::move(gate); }

  // The HTTP server that LAN sharing adds its listener to; before Handler() is called.
  void SetHttpServer(http::Server* http) { http_ = http; }
  // Start-up: turns sharing on when it was on before (desktop mode only); after Handler().
  void RestoreSharing();
  // Shutdown: turns sharing off, waiting at most 1 s for its requests. Safe to repeat.
  void StopSharing();
  // Whether a paired device was active in the last two minutes.
  bool RemoteActive();

  // The handler of one listener: privacy headers → recover → desktop gate (kDesktop) or
  // remote gate (kShare) → request log → cross-site guard → the router, which judges the
  // row's access before the endpoint runs. The first call builds the router and loads the lock's state (replacing
  // the session secret first in desktop mode). kDesktop needs the desktop gate. The Server
  // must outlive every use of the returned handler.
  http::Handler Handler(Listener listener);
  // The main listener's: kDesktop when a desktop gate is set, else kLocal.
  http::Handler Handler();

  // Why `listener` may not reach `route` with `req`, as the answer; nullopt when it may.
  std::optional<http::Response> Refusal(Listener listener, const Route& route,
                                        const http::Request& req);

  // The whole route table, built on first use.
  std::vector<const Route*> Routes();

  const ServerOptions& options() const { return options_; }
  // LAN sharing's state; built with the router.
  sharing::Sharing& sharing();
  const std::optional<DesktopGate>& desktop_gate() const { return desktop_gate_; }
  lock::AuthState& auth() { return auth_; }

 private:
  void Build();
  void BuildRouter();
  http::Handler Chain(Listener listener);
  bool Desktop() const { return options_.desktop || desktop_gate_.has_value(); }

  // Constant after construction (the gate: after SetDesktopGate, before Handler).
  ServerOptions options_;
  std::optional<DesktopGate> desktop_gate_;
  EncryptedOpener open_encrypted_;
  http::Server* http_ = nullptr;
  std::unique_ptr<Assets> own_assets_;
  std::once_flag built_;
  Router router_;  // constant once built
  // Carry their own locks.
  lock::AuthState auth_;
  std::unique_ptr<sharing::Sharing> share_;  // built with the router
};

}  // namespace zv::api
