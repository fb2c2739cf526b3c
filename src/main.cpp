// zv: start-up and shutdown of the server program.
//
// Exit status: 0 after an orderly stop (signal, or end of standard input in desktop mode);
// 1 on any other error; 2 for an invalid option; 3 when the library folder or the catalogue
// file was moved or deleted.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file.h"
#include "base/log.h"
#include "base/signals.h"
#include "base/subprocess.h"
#include "config/config.h"
#include "config/launch_secrets.h"
#include "config/options.h"
#include "api/encrypted_media.h"
#include "api/server.h"
#include "db/open.h"
#include "events/broker.h"
#include "http/server.h"
#include "jobs/edit.h"
#include "jobs/encryption.h"
#include "jobs/housekeeping.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "library/watcher.h"
#include "media/scene.h"
#include "media/tools.h"
#include "securetmp/space.h"
#include "store/store.h"
#include "vault/state.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHttpShutdownGrace = std::chrono::seconds(1);
constexpr auto kJobsShutdownLimit = std::chrono::seconds(10);

// Why serving ends: whichever comes first of a stop request, the loss of the library, or the
// HTTP server failing.
class StopReasons {
 public:
  enum class Reason { kNone, kStop, kLibraryLost, kServeFailed };

  void Stop() { Set(Reason::kStop, std::nullopt); }
  void LibraryLost() { Set(Reason::kLibraryLost, std::nullopt); }
  void ServeEnded(Result<void> r) {
    if (!r) Set(Reason::kServeFailed, std::move(r).error());
  }

  // Blocks until the first reason arrives.
  Reason Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return reason_ != Reason::kNone; });
    return reason_;
  }
  Error serve_error() {
    std::lock_guard lock(mu_);
    return *serve_error_;
  }

 private:
  void Set(Reason reason, std::optional<Error> err) {
    std::lock_guard lock(mu_);
    if (reason_ != Reason::kNone) return;
    reason_ = reason;
    serve_error_ = std::move(err);
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Reason reason_ = Reason::kNone;      // guarded by mu_
  std::optional<Error> serve_error_;  // guarded by mu_
};

// The one line the desktop app reads: {"data":…,"port":…,"version":…}, with <, > and &
// escaped so the line is safe to embed anywhere.
std::string HandshakeLine(const std::string& data_dir, uint16_t port) {
  nlohmann::ordered_json j;
  j["data"] = data_dir;
  j["port"] = port;
  j["version"] = config::kVersion;
  std::string out;
  for (char c : j.dump()) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out + "\n";
}

// Ends the process at once, without destroying what running job threads still use; logs `err`
// as the fatal error first.
[[noreturn]] void EndNow(const std::optional<Error>& err, int status) {
  if (err) log::Error("fatal", {{"err", err->message()}});
  std::fflush(nullptr);
  std::_Exit(status);
}

Result<void> Run(const config::Options& options) {
  const config::Config cfg = config::Load(options.mode);

  // Desktop mode: the launch secrets come first, before any tool, file or folder is touched.
  config::LineReader stdin_reader(STDIN_FILENO);
  std::optional<config::LaunchSecrets> secrets;
  if (cfg.desktop) secrets = ZV_TRY(config::ReadLaunchSecrets(stdin_reader));

  for (const std::string* tool : {&cfg.ffmpeg, &cfg.ffprobe}) {
    if (!FindExecutable(*tool)) {
      return Fail(Error::Internal(
          *tool + " not found (set ZV_FFMPEG / ZV_FFPROBE, or build desktop/ffmpeg)"));
    }
  }

  ZV_TRY(MakeDirs(cfg.data_dir, 0755));
  // One server per data folder. Taken before anything inside the folder changes.
  auto folder_lock = LockExclusive(cfg.data_dir);
  if (!folder_lock) {
    if (folder_lock.error().Is(ErrorKind::kConflict)) {
      return Fail(Error::Internal("data folder in use by another zv"));
    }
    return Fail(std::move(folder_lock).error());
  }
  const library::Library lib = ZV_TRY(library::Library::New(cfg.data_dir));
  // Spaces a killed run left for its jobs go before the scratch folder they belong to.
  securetmp::DetachStale(lib.Tmp());
  lib.CleanScratch();

  const std::string db_path = JoinPath(cfg.data_dir, "zv.db");
  std::unique_ptr<db::Pool> db = ZV_TRY_WRAP(db::Open(db_path), "open database");
  const FileIdentity db_identity = ZV_TRY(IdentityOf(db_path));

  // The long-lived objects, each holding references to the ones before it.
  vault::State keys;
  store::Store store(*db, keys, cfg.desktop ? store::Desktop::kYes : store::Desktop::kNo);
  events::Broker broker;
  media::Tools tools(cfg.ffmpeg, cfg.ffprobe);
  // Held by pointer, so that the API can be handed it before serving starts.
  auto manager = std::make_unique<jobs::Manager>(store, tools, lib, broker);

  StopReasons reasons;
  SignalWatch signal_watch([&] { reasons.Stop(); });

  // Running jobs end with this context; on every way out of Run it is cancelled.
  std::stop_source jobs_stop;
  struct CancelJobs {
    std::stop_source& jobs;
    ~CancelJobs() { jobs.request_stop(); }
  } cancel_jobs_on_exit{jobs_stop};
  manager->Start(jobs_stop.get_token());

  api::ServerOptions api_options;
  api_options.version = config::kVersion;
  api_options.dev = cfg.dev;
  api_options.desktop = cfg.desktop;
  api_options.share_addr = cfg.share_addr;
  api_options.library = &lib;
  api_options.broker = &broker;
  api_options.store = &store;
  api_options.jobs = manager.get();
  api_options.x264 = [&tools] { return tools.HasEncoder("libx264"); };
  api_options.ffmpeg = cfg.ffmpeg;
  api_options.started_at = store::Store::Now();
  api_options.video_lookup = api::CatalogueLookup(store);
  api::Server api_server(std::move(api_options));
  api_server.SetEncryptedOpener(api::EncryptedMediaOpener(keys));

  http::Server http_server(http::ServerOptions{.inline_handlers = true});
  auto listening = http_server.Listen(cfg.addr);
  if (!listening && cfg.desktop) {
    log::Warn("desktop: port taken, using another", {{"addr", cfg.addr}});
    listening = http_server.Listen("127.0.0.1:0");
  }
  if (!listening) return Fail(std::move(listening).error());
  if (secrets) {
    api_server.SetDesktopGate({.token = secrets->token,
                               .native = secrets->native,
                               .host = "127.0.0.1:" + std::to_string(listening->port)});
  }
  api_server.SetHttpServer(&http_server);
  // On every way out, sharing's listener closes before the HTTP server goes.
  struct StopSharing {
    api::Server& api;
    ~StopSharing() { api.StopSharing(); }
  } stop_sharing_on_exit{api_server};

  log::Info("zv listening", {{"addr", "http://" + config::DisplayAddr(cfg.addr)},
                             {"data", cfg.data_dir},
                             {"dev", cfg.dev}});
  http::Handler main_handler =
      api_server.Handler(secrets ? api::Listener::kDesktop : api::Listener::kLocal);
  api_server.RestoreSharing();
  http_server.Serve(listening->id, std::move(main_handler),
                    [&](Result<void> r) { reasons.ServeEnded(std::move(r)); });

  std::optional<std::jthread> stdin_drain;
  if (cfg.desktop) {
    std::string line = HandshakeLine(cfg.data_dir, listening->port);
    ZV_TRY(File(dup(STDOUT_FILENO)).WriteAll(line));
    stdin_drain.emplace([&](std::stop_token stop) {
      if (stdin_reader.Drain(stop)) reasons.Stop();
    });
  }

  library::Watcher watcher(lib, db_path, db_identity, [&] { reasons.LibraryLost(); });
  // Ask ffmpeg for its encoders now, off the start-up path, so no request waits for it later.
  std::jthread encoder_probe([&tools] { (void)tools.HasEncoder("libx264"); });

  StopReasons::Reason reason = reasons.Wait();
  if (reason == StopReasons::Reason::kServeFailed) {
    // Running jobs (an import's copy cannot be interrupted) still use the store, the pool and
    // the tools of this frame: end the process here rather than destroy them under the jobs.
    jobs_stop.request_stop();
    api_server.StopSharing();
    http_server.Shutdown(std::chrono::milliseconds(0));
    EndNow(reasons.serve_error(), 1);
  }

  log::Info("shutting down");
  const auto shutdown_start = Clock::now();
  jobs_stop.request_stop();
  api_server.StopSharing();
  http_server.Shutdown(kHttpShutdownGrace);
  const bool library_lost = reason == StopReasons::Reason::kLibraryLost;
  const bool jobs_ended = manager->Wait(kJobsShutdownLimit);
  if (!jobs_ended) log::Warn("jobs did not stop in time");
  log::Info("stopped", {{"took", std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     Clock::now() - shutdown_start)}});
  if (!jobs_ended) {
    // Job threads are still inside a job and use the store, pool and tools of this frame:
    // end the process now instead of destroying them under those threads.
    EndNow(library_lost ? std::optional<Error>(library::LibraryGone()) : std::nullopt,
           library_lost ? 3 : 0);
  }
  if (library_lost) return Fail(library::LibraryGone());
  return {};
}

}  // namespace
}  // namespace zv

int main(int argc, char** argv) {
  zv::BlockStopSignals();
  // Every open connection and event stream holds a descriptor; the default soft limit of 1024
  // is far below what a household's devices can open.
  zv::RaiseOpenFileLimit();
  auto parsed = zv::config::ParseOptions(argc, argv);
  if (!parsed.options) return parsed.exit_status;
  auto result = zv::Run(*parsed.options);
  if (!result) {
    zv::log::Error("fatal", {{"err", result.error().message()}});
    return result.error().Is(zv::ErrorKind::kLibraryGone) ? 3 : 1;
  }
  return 0;
}
