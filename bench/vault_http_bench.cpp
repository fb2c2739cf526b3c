// Helper program for bench/vault_http_bench.sh.
//
//   vault_http_bench serve <data folder> <plain file>
//       Encrypts <plain file> as the ".zvenc" video of one video in <data folder>/library with
//       a fresh data key, unlocks that key, serves the API's media route on a free loopback
//       port, prints "video <id>" and "port <n>" on standard output and runs until standard
//       input closes.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "api/encrypted_media.h"
#include "api/server.h"
#include "base/file.h"
#include "db/open.h"
#include "events/broker.h"
#include "http/server.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "media/tools.h"
#include "must.h"
#include "store/store.h"
#include "vault/encrypted_file.h"
#include "vault/keys.h"
#include "vault/state.h"

namespace {

using namespace zv;
using zv::bench::Must;

constexpr std::string_view kVideo = "encvideo";

int Serve(const std::string& data, const std::string& plain) {
  auto lib = Must(library::Library::New(data), "library");
  Must(lib.EnsureDir(kVideo), "video folder");
  vault::SecretBytes dek = vault::NewDataKey();
  const std::string file = lib.VideoFile(kVideo);
  Must(vault::EncryptFile(dek, "video.mp4", plain, file + ".zvenc"), "encrypt");
  auto db = Must(db::Open(data + "/zv.db"), "catalogue");
  vault::State keys;
  keys.Put(std::string(kVideo), std::move(dek));
  store::Store store(*db, keys, store::Desktop::kNo);
  events::Broker broker;
  api::ServerOptions opt;
  opt.version = "bench";
  opt.dev = true;
  opt.library = &lib;
  opt.store = &store;
  opt.broker = &broker;
  media::Tools tools("ffmpeg", "ffprobe");
  jobs::Manager manager(store, tools, lib, broker);  // never started: no job runs here
  opt.jobs = &manager;
  api::Server api(std::move(opt));
  api.SetEncryptedOpener(api::EncryptedMediaOpener(keys));
  http::Server server;
  auto l = Must(server.Listen("127.0.0.1:0"), "listen");
  server.Serve(l.id, api.Handler());
  std::cout << "video " << kVideo << "\nport " << l.port << std::endl;
  char buf[256];
  while (read(0, buf, sizeof buf) > 0) {
  }
  server.Shutdown(std::chrono::seconds(1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "serve") return Serve(args[1], args[2]);
  std::cerr << "usage: vault_http_bench serve <data folder> <plain file>\n";
  return 2;
}
