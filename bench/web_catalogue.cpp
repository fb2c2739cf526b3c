// Writes the browser benchmark's catalogue: the generated one of `n` videos (kept in
// <cache folder> for later runs), copied to <destination> with every video's thumbnail counter
// set, so that each card asks for its thumbnail (the benchmark puts the files in place).
//
// Usage: web_catalogue <cache folder> <destination> [n]
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "catalogue_gen.h"
#include "db/open.h"
#include "must.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3) {
    fmt::print(stderr, "usage: web_catalogue <cache folder> <destination> [n]\n");
    return 2;
  }
  const int n = argc > 3 ? std::stoi(argv[3]) : 100000;
  fs::create_directories(argv[1]);
  const std::string cached = (fs::path(argv[1]) / fmt::format("catalogue-{}.db", n)).string();
  zv::bench::EnsureCatalogue(cached, n);
  fs::remove(argv[2]);
  fs::copy_file(cached, argv[2]);
  auto pool = zv::bench::Must(zv::db::Open(argv[2]), "open copy");
  auto conn = zv::bench::Must(pool->Acquire(), "acquire");
  zv::bench::Must(conn->Run("UPDATE videos SET v_thumb = 1"), "thumbnail counters");
  return 0;
}
