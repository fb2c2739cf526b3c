// Encryption jobs against their baselines, anchor and project alternating (A B A B), medians
// compared:
// - the "encrypt" job of a 1 GiB video, from Enqueue to its "done" event, against a bare loop
//   that reads the same file, runs OpenSSL's AES-256-GCM over each chunk (same chunk size, same
//   additional-data length, tag appended) and writes and syncs the records;
// - the "decrypt" job of that video against the bare loop the other way round;
// - the "thumbs" job of an encrypted 10-minute 1080p video (decrypted into a secure scratch
//   space, the new images encrypted back) against the same job of the same video unencrypted.
//
// Usage: encryption_bench <work folder> [pairs]
// The 10-minute fixture is made on the first run and kept in <work folder>/fixtures; the 1 GiB
// file is made in the data folder and removed at the end.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/subprocess.h"
#include "jobs/handlers.h"
#include "jobs_bench_env.h"
#include "media/probe.h"
#include "random_bytes.h"
#include "vault/encoding.h"
#include "vault/encrypted_file.h"
#include "vault/keys.h"

namespace zv::jobs::bench {
namespace {

constexpr uint64_t kFileSize = uint64_t{1} << 30;

struct Row {
  std::string name;
  int pairs;
  double anchor, project;
  double goal;
  bool throughput;  // the ratio is anchor time / project time (at least `goal`), else the inverse
};
std::vector<Row> rows;

// Runs anchor and project alternately after one warm-up run of each; `prepare` runs before each
// side, outside the clock, and each side starts with nothing dirty waiting to be written back.
void Pairs(const std::string& name, int pairs, double goal, bool throughput,
           const std::function<void()>& prepare, const std::function<void()>& anchor,
           const std::function<void()>& project) {
  auto settle = [&] {
    prepare();
    ::sync();
  };
  settle();
  anchor();
  settle();
  project();
  std::vector<double> a, p;
  for (int i = 0; i < pairs; ++i) {
    settle();
    a.push_back(Measure(anchor).wall);
    settle();
    p.push_back(Measure(project).wall);
    fmt::print(stderr, "  {} pair {}: anchor {:.3f}s, project {:.3f}s\n", name, i + 1, a.back(),
               p.back());
  }
  rows.push_back({name, pairs, Median(a), Median(p), goal, throughput});
}

// ---- the bare AES-256-GCM loops --------------------------------------------------------------

// The file format's record layout with the cipher alone: no key derivation from a header, no
// nonce bookkeeping beyond the chunk counter.
class BareCipher {
 public:
  BareCipher() : ctx_(EVP_CIPHER_CTX_new()), in_(vault::kRecordSize), out_(vault::kRecordSize) {
    std::fill(std::begin(key_), std::end(key_), 0x5a);
  }
  ~BareCipher() { EVP_CIPHER_CTX_free(ctx_); }

  // Plain file → records, written and synced.
  void Encrypt(const std::string& from, const std::string& to) {
    const int in = Open(from, O_RDONLY);
    const int out = Open(to, O_WRONLY | O_CREAT | O_TRUNC);
    Write(out, std::string(vault::kHeaderSize, '\0').data(), vault::kHeaderSize);
    uint8_t nonce[12] = {};
    for (uint64_t c = 0;; ++c) {
      const ssize_t n = ReadFull(in, in_.data(), vault::kChunkSize);
      if (n == 0) break;
      std::memcpy(nonce + 4, &c, 8);
      int len = 0;
      EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key_, nonce);
      EVP_EncryptUpdate(ctx_, nullptr, &len, ad_, sizeof ad_);
      EVP_EncryptUpdate(ctx_, out_.data(), &len, in_.data(), static_cast<int>(n));
      EVP_EncryptFinal_ex(ctx_, out_.data() + len, &len);
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, vault::kTagSize, out_.data() + n);
      Write(out, out_.data(), static_cast<size_t>(n) + vault::kTagSize);
    }
    Finish(in, out);
  }

  // Records → plain file, written and synced (the tags are checked; the verdict is not looked
  // at, since this loop does not derive the file's own key).
  void Decrypt(const std::string& from, const std::string& to) {
    const int in = Open(from, O_RDONLY);
    const int out = Open(to, O_WRONLY | O_CREAT | O_TRUNC);
    uint8_t nonce[12] = {};
    for (uint64_t c = 0;; ++c) {
      const ssize_t n = ::pread(in, in_.data(), vault::kRecordSize,
                                static_cast<off_t>(vault::kHeaderSize + c * vault::kRecordSize));
      if (n <= 0) break;
      if (n < static_cast<ssize_t>(vault::kTagSize)) Die("short record");
      std::memcpy(nonce + 4, &c, 8);
      int len = 0;
      EVP_DecryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key_, nonce);
      EVP_DecryptUpdate(ctx_, nullptr, &len, ad_, sizeof ad_);
      EVP_DecryptUpdate(ctx_, out_.data(), &len, in_.data(),
                        static_cast<int>(n - vault::kTagSize));
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, vault::kTagSize,
                          in_.data() + n - vault::kTagSize);
      (void)EVP_DecryptFinal_ex(ctx_, out_.data() + len, &len);
      Write(out, out_.data(), static_cast<size_t>(n) - vault::kTagSize);
    }
    Finish(in, out);
  }

 private:
  static int Open(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) Die("open " + path);
    return fd;
  }
  static ssize_t ReadFull(int fd, uint8_t* buf, size_t want) {
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(fd, buf + got, want - got);
      if (n < 0) Die("read");
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }
  static void Write(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd, p, size);
      if (n <= 0) Die("write");
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
  static void Finish(int in, int out) {
    if (::fsync(out) != 0) Die("fsync");
    ::close(out);
    ::close(in);
  }

  EVP_CIPHER_CTX* ctx_;
  uint8_t key_[32];
  uint8_t ad_[vault::kHeaderSize + 9] = {};
  std::vector<uint8_t> in_, out_;
};

// ---- fixtures and videos ---------------------------------------------------------------------

void Make(const std::string& out, const media::Args& argv) {
  if (Exists(out)) return;
  fmt::print(stderr, "making {}\n", out);
  media::Args args = argv;
  args.insert(args.end(), {"-f", "mp4", out + ".part"});
  ProcessResult r = RunProcess(args, {});
  if (!r.status) Die("make " + out + ": " + r.err);
  Must(Rename(out + ".part", out), "rename fixture");
}

// 10 minutes of 1080p30 H.264 at 2 Mbit/s with AAC, its index first: one 10-second segment
// repeated by stream copy.
std::string TenMinutes(const std::string& dir) {
  Must(MakeDirs(dir), "fixture folder");
  const std::string seg = JoinPath(dir, "seg1080.mp4");
  Make(seg, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
             "ultrafast", "-b:v", "2M", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
             "128k", "-movflags", "+faststart"});
  const std::string out = JoinPath(dir, "10min.mp4");
  Make(out, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-stream_loop", "59", "-i",
             seg, "-c", "copy", "-movflags", "+faststart"});
  return out;
}

// A ready video whose video.mp4 is `file` (a hard link, or random bytes of kFileSize when
// empty), with the metadata an ingest would record when it is a real video.
std::string AddReady(Engine& e, const std::string& id, const std::string& file) {
  store::NewVideo nv;
  nv.id = id;
  nv.title = "Benchmark " + id;
  Must(e.St().CreateVideo({}, nv), "create video");
  Must(e.Lib().EnsureDir(id), "video folder");
  const std::string video = e.Lib().VideoFile(id);
  std::vector<store::Change> changes = {{"status", std::string("ready")}};
  if (file.empty()) {
    File f = Must(File::Open(video, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), "create");
    Must(zv::bench::WriteRandomBytes(f, kFileSize), "write");
    Must(f.Close(), "close");
  } else {
    if (::link(file.c_str(), video.c_str()) != 0) Die("link " + video);
    const media::Probe probe = Must(media::ProbeFile(e.Tools(), {}, video), "probe");
    for (store::Change& c : MetaSet(probe, video)) changes.push_back(std::move(c));
  }
  Must(e.St().UpdateVideo({}, id, changes), "ready");
  return id;
}

void RunJob(Engine& e, const std::string& id, const std::string& kind) {
  e.Drain();
  store::Job j = Must(e.M().Enqueue({}, id, kind, nullptr, 40), "enqueue " + kind);
  e.WaitJob(j.id);
}

// ---- cases -----------------------------------------------------------------------------------

void EncryptDecryptCase(Engine& e, int pairs) {
  const std::string id = AddReady(e, "bench1gib01", "");
  const std::string plain = e.Lib().VideoFile(id);
  const std::string sealed = plain + ".zvenc";
  // The anchors' own files sit beside the job's, on the same file system.
  const std::string anchor_sealed = JoinPath(e.Lib().Dir(id), ".anchor.zvenc");
  const std::string anchor_plain = JoinPath(e.Lib().Dir(id), ".anchor.mp4");
  BareCipher bare;
  auto drop_anchor_files = [&] {
    (void)RemoveFile(anchor_sealed);
    (void)RemoveFile(anchor_plain);
  };

  // Encrypt: the plain video is there before each side; the job's run is undone outside the
  // clock by a decrypt job.
  auto plain_again = [&] {
    drop_anchor_files();
    if (Must(e.St().GetVideo({}, id), "video").encrypted) RunJob(e, id, "decrypt");
  };
  Pairs("encrypt job 1 GiB vs bare AES-256-GCM loop", pairs, 0.80, true, plain_again,
        [&] { bare.Encrypt(plain, anchor_sealed); }, [&] { RunJob(e, id, "encrypt"); });

  // Decrypt: the encrypted video is there before each side, and the anchor reads a file of the
  // same size and layout.
  auto sealed_again = [&] {
    drop_anchor_files();
    if (!Must(e.St().GetVideo({}, id), "video").encrypted) RunJob(e, id, "encrypt");
  };
  Pairs("decrypt job 1 GiB vs bare AES-256-GCM loop", pairs, 0.80, true, sealed_again,
        [&] { bare.Decrypt(sealed, anchor_plain); }, [&] { RunJob(e, id, "decrypt"); });
  drop_anchor_files();
  Must(e.Lib().RemoveVideo(id), "remove the 1 GiB video");
}

void ThumbsCase(Engine& e, const std::string& fixture, int pairs) {
  const std::string plain = AddReady(e, "benchplain1", fixture);
  const std::string sealed = AddReady(e, "benchsealed", fixture);
  RunJob(e, sealed, "encrypt");
  Pairs("thumbs job 10min 1080p: encrypted vs unencrypted", pairs, 1.5, false, [] {},
        [&] { RunJob(e, plain, "thumbs"); }, [&] { RunJob(e, sealed, "thumbs"); });
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int Main(int argc, char** argv) {
  if (argc < 2) Die("usage: encryption_bench <work folder> [pairs]");
  const std::string dir = argv[1];
  const int pairs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
  const std::string fixture = TenMinutes(JoinPath(dir, "fixtures"));
  const std::string load = Load();
  const std::string root = JoinPath(dir, "data");
  Must(RemoveAll(root), "clear data folder");
  {
    Engine e(root);
    const vault::MasterKey master = vault::NewMasterKey();
    store::VaultKV kv;
    kv.pub = vault::Base64Encode(master.public_key, vault::B64::kStd);
    kv.recovery = "unused";
    Must(e.St().SetVaultKV({}, kv), "set up the vault");
    EncryptDecryptCase(e, pairs);
    ThumbsCase(e, fixture, pairs);
  }
  Must(RemoveAll(root), "clear data folder");

  fmt::print("encryption benchmark: load {} at start, {} at end\n", load, Load());
  fmt::print("{:<52} {:>5} {:>10} {:>10} {:>7}  {:<7} {}\n", "case", "pairs", "anchor s",
             "project s", "ratio", "goal", "result");
  for (const Row& r : rows) {
    // Throughput rows compare speeds (anchor time / project time), the others times.
    const double ratio = r.throughput ? r.anchor / r.project : r.project / r.anchor;
    const bool met = r.throughput ? ratio >= r.goal : ratio <= r.goal;
    fmt::print("{:<52} {:>5} {:>10.3f} {:>10.3f} {:>7.3f}  {}{:<5.2f} {}\n", r.name, r.pairs,
               r.anchor, r.project, ratio, r.throughput ? ">=" : "<=", r.goal,
               met ? "met" : "MISSED");
  }
  return 0;
}

}  // namespace
}  // namespace zv::jobs::bench

int main(int argc, char** argv) { return zv::jobs::bench::Main(argc, argv); }
