// Vault overhead, anchor and project alternating (A B A B), medians compared:
// - reading a 1 GiB ".zvenc" file through the decrypting Reader against a bare loop that
//   reads the same records with pread and runs OpenSSL's AES-256-GCM over each (same chunk,
//   same additional-data length, tag checked; its verdict is not looked at, since the bare loop
//   does not derive the file's key);
// - listing 1,000 encrypted videos with every key unlocked (each record unsealed)
//   against the same listing of the same videos unencrypted, both as listings repeat (records
//   kept opened beside the keys) and as the first listing after unlocking.
//
// Both cases run on the calling thread, so beside wall time each also reports the thread's CPU
// time: on a machine shared with other work, that ratio is the steadier one.
//
// Usage: vault_bench <work folder> [pairs]
#include <fcntl.h>
#include <openssl/evp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "db/open.h"
#include "ids/ids.h"
#include "must.h"
#include "random_bytes.h"
#include "store/sealed_meta.h"
#include "store/store.h"
#include "vault/crypto.h"
#include "vault/encrypted_file.h"
#include "vault/keys.h"
#include "vault/state.h"

namespace zv::bench {
namespace {

constexpr uint64_t kFileSize = uint64_t{1} << 30;
constexpr int kVideos = 1000;
constexpr int kPage = 200;  // the largest page the listing gives

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Took {
  double wall, cpu;
};

Took Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = ThreadCpu();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
          ThreadCpu() - c0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Row {
  std::string name;
  double anchor, project;
  double anchor_cpu, project_cpu;
  double goal;  // project/anchor bound
  bool higher_is_better;  // the ratio is anchor time / project time
};
std::vector<Row> g_rows;

// `prepare`, when given, runs untimed before each run of the project.
void Pairs(const std::string& name, int pairs, double goal, bool throughput,
           const std::function<void()>& anchor, const std::function<void()>& project,
           const std::function<void()>& prepare = {}) {
  anchor();
  if (prepare) prepare();
  project();
  std::vector<double> a, p, ac, pc;
  for (int i = 0; i < pairs; ++i) {
    Took ta = Seconds(anchor);
    if (prepare) prepare();
    Took tp = Seconds(project);
    a.push_back(ta.wall), ac.push_back(ta.cpu);
    p.push_back(tp.wall), pc.push_back(tp.cpu);
    fmt::print(stderr, "  {} pair {}: anchor {:.4f}s ({:.4f}s cpu), project {:.4f}s ({:.4f}s cpu)\n",
               name, i + 1, ta.wall, ta.cpu, tp.wall, tp.cpu);
  }
  g_rows.push_back({name, Median(a), Median(p), Median(ac), Median(pc), goal, throughput});
}

// ---- the decrypting reader -------------------------------------------------------------------

// The plain source is made of random-looking bytes once and kept; the encrypted file too.
void MakeFiles(const std::string& dir, const vault::SecretBytes& key, std::string* encrypted) {
  Must(MakeDirs(dir, 0700), "work folder");
  *encrypted = JoinPath(dir, "video.mp4.zvenc");
  const std::string plain = JoinPath(dir, "video.mp4");
  if (!Exists(plain)) {
    fmt::print(stderr, "making a 1 GiB file\n");
    File f = Must(File::Open(plain + ".part", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                  "create plain file");
    Must(WriteRandomBytes(f, kFileSize), "write plain file");
    Must(f.Close(), "close plain file");
    Must(Rename(plain + ".part", plain), "rename plain file");
  }
  fmt::print(stderr, "encrypting it\n");
  (void)RemoveFile(*encrypted);
  Must(vault::EncryptFile(key, "video.mp4", plain, *encrypted), "encrypt");
  Must(RemoveFile(plain), "remove plain file");
}

void ReaderCase(const std::string& dir, int pairs) {
  const vault::SecretBytes key = vault::NewDataKey();
  std::string path;
  MakeFiles(dir, key, &path);

  std::vector<char> out(1 << 20);
  auto project = [&] {
    auto reader = Must(vault::Reader::Open(key, "video.mp4", path), "open");
    uint64_t total = 0;
    for (;;) {
      size_t n = Must(reader->Read(std::span<char>(out)), "read");
      if (n == 0) break;
      total += n;
    }
    if (total != kFileSize) {
      fmt::print(stderr, "read {} bytes\n", total);
      std::exit(1);
    }
  };

  // The bare loop: the same records, the same cipher, nothing else.
  uint8_t raw_key[32];
  std::memcpy(raw_key, key.bytes().data(), 32);
  std::vector<uint8_t> record(vault::kRecordSize), plain(vault::kChunkSize);
  uint8_t ad[vault::kHeaderSize + 9] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto anchor = [&] {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(1);
    const uint64_t chunks = (kFileSize + vault::kChunkSize - 1) / vault::kChunkSize;
    uint8_t nonce[12] = {};
    for (uint64_t c = 0; c < chunks; ++c) {
      ssize_t n = ::pread(fd, record.data(), record.size(),
                          static_cast<off_t>(vault::kHeaderSize + c * vault::kRecordSize));
      if (n < static_cast<ssize_t>(vault::kTagSize)) std::exit(1);
      std::memcpy(nonce + 4, &c, 8);
      int len = 0;
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, raw_key, nonce);
      EVP_DecryptUpdate(ctx, nullptr, &len, ad, sizeof ad);
      EVP_DecryptUpdate(ctx, plain.data(), &len, record.data(),
                        static_cast<int>(n - vault::kTagSize));
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, vault::kTagSize,
                          record.data() + n - vault::kTagSize);
      (void)EVP_DecryptFinal_ex(ctx, plain.data() + len, &len);
    }
    ::close(fd);
  };
  Pairs("read 1 GiB: Reader vs bare AES-256-GCM loop", pairs, 0.90, true, anchor, project);
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(raw_key, sizeof raw_key);
}

// ---- listing sealed records ------------------------------------------------------------------

struct Catalogue {
  std::unique_ptr<db::Pool> pool;
  vault::State keys;
  std::unique_ptr<store::Store> store;
  std::vector<std::pair<std::string, vault::SecretBytes>> deks;  // to unlock again
};

std::unique_ptr<Catalogue> MakeCatalogue(const std::string& path, bool encrypted) {
  (void)RemoveFile(path);
  auto c = std::make_unique<Catalogue>();
  c->pool = Must(db::Open(path), "open catalogue");
  c->store = std::make_unique<store::Store>(*c->pool, c->keys, store::Desktop::kNo);
  store::Store& s = *c->store;
  const std::string pub = vault::NewMasterKey().public_key;
  for (int i = 0; i < kVideos; ++i) {
    store::NewVideo nv;
    nv.id = ids::NewN(ids::kIdLength);
    nv.title = fmt::format("Summer evening by the lake, part {}", i);
    nv.original_name = fmt::format("lake-{:04}.mov", i);
    Must(s.CreateVideo({}, nv), "create video");
    Must(s.UpdateVideo({}, nv.id,
                       {{"status", std::string("ready")},
                        {"duration", 600.0},
                        {"width", 1920},
                        {"height", 1080},
                        {"description", std::string("A walk along the shore at dusk.")}}),
         "ready");
    if (!encrypted) continue;
    vault::SecretBytes dek = vault::NewDataKey();
    store::SealedMeta meta{nv.title, "A walk along the shore at dusk.", nv.original_name,
                           std::nullopt, {}};
    const std::string sealed = vault::SealMeta(dek, store::ToJson(meta));
    const std::string wrapped = Must(vault::WrapDataKey(pub, dek), "wrap key");
    Must(s.MarkEncrypted({}, nv.id, wrapped, sealed, std::nullopt), "mark encrypted");
    c->keys.Put(nv.id, dek.Copy());
    c->deks.emplace_back(nv.id, std::move(dek));
  }
  return c;
}

void ListingCase(const std::string& dir, int pairs) {
  Must(MakeDirs(dir, 0700), "catalogue folder");
  auto plain = MakeCatalogue(JoinPath(dir, "plain.db"), false);
  auto sealed = MakeCatalogue(JoinPath(dir, "sealed.db"), true);
  auto list_all = [](store::Store& s, bool check_titles) {
    int64_t seen = 0;
    for (int64_t off = 0; off < kVideos; off += kPage) {
      store::VideoPage page = Must(s.ListVideos({}, off, kPage, store::Query{}), "list");
      for (const auto& v : page.items) {
        if (check_titles && v.title.empty()) {
          fmt::print(stderr, "a sealed title was not opened\n");
          std::exit(1);
        }
      }
      seen += static_cast<int64_t>(page.items.size());
    }
    if (seen != kVideos) {
      fmt::print(stderr, "listed {} videos\n", seen);
      std::exit(1);
    }
  };
  // The first listing after unlocking opens and parses every record; later ones find them
  // kept beside the keys.
  Pairs(fmt::format("list {} videos, first after unlock: sealed vs plain", kVideos), pairs, 1.5,
        false, [&] { list_all(*plain->store, true); }, [&] { list_all(*sealed->store, true); },
        [&] {
          sealed->keys.Lock();
          for (const auto& [id, dek] : sealed->deks) sealed->keys.Put(id, dek.Copy());
        });
  Pairs(fmt::format("list {} videos: all sealed and unlocked vs plain", kVideos), pairs, 1.5,
        false, [&] { list_all(*plain->store, true); }, [&] { list_all(*sealed->store, true); });
}

int Main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: vault_bench <work folder> [pairs]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int pairs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
  const std::string load = Load();
  ListingCase(JoinPath(dir, "catalogue"), pairs * 4);
  ReaderCase(JoinPath(dir, "file"), pairs);

  fmt::print("vault benchmark: load {} at start, {} at end\n", load, Load());
  fmt::print("{:<58} {:>10} {:>10} {:>7} {:>9}  {:<8} {}\n", "case", "anchor s", "project s",
             "ratio", "cpu ratio", "goal", "result");
  for (const Row& r : g_rows) {
    // Throughput rows compare speeds (anchor time / project time), the others times.
    auto ratio_of = [&](double a, double p) { return r.higher_is_better ? a / p : p / a; };
    const double ratio = ratio_of(r.anchor, r.project);
    const bool met = r.higher_is_better ? ratio >= r.goal : ratio <= r.goal;
    fmt::print("{:<58} {:>10.4f} {:>10.4f} {:>7.3f} {:>9.3f}  {}{:<6.2f} {}\n", r.name, r.anchor,
               r.project, ratio, ratio_of(r.anchor_cpu, r.project_cpu),
               r.higher_is_better ? ">=" : "<=", r.goal, met ? "met" : "MISSED");
  }
  return 0;
}

}  // namespace
}  // namespace zv::bench

int main(int argc, char** argv) { return zv::bench::Main(argc, argv); }
