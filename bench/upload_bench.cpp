// Upload throughput and memory: POST /api/upload to the real zv server over loopback.
//
// Case 1 times the upload of a 411 MiB video, from the first byte sent until the answer is
// read (multipart parsing, writing the staging file, fingerprint, move into the library; the
// ingest job it queues is not waited for), against `cp` of the same file into the same
// filesystem (anchor and project alternately, A B A B, medians). Each upload goes to a fresh
// data folder, so duplicate detection never short-circuits it; each copy is deleted after it
// is timed. Both read the source from the page cache and leave their output unsynced.
//
// Case 2 streams a 2 GiB file part generated on the fly and samples the server's RssAnon
// (heap and stacks, not page cache) every 50 ms: it must stay flat and under 64 MiB.
//
// Usage: upload_bench <zv binary> <work folder> [pairs]
// The generated video is kept in the work folder and reused by later runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/loopback.h"
#include "server_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace zv::bench {
namespace {

using http::loopback::Connect;
using http::loopback::ReadToEnd;
using http::loopback::SendAll;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kVideoBytes = 411 * kMiB;
constexpr int64_t kStreamBytes = 2048 * kMiB;
constexpr int64_t kRssLimit = 64 * kMiB;
constexpr double kTimeGoal = 3.0;  // upload ≤ 3 × cp
constexpr std::string_view kBoundary = "----zvUploadBenchBoundary7MA4YWxkTrZu0gW";

[[noreturn]] void Die(const std::string& why) {
  fmt::print(stderr, "upload_bench: {}\n", why);
  std::exit(1);
}

double Since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Resident anonymous memory of `pid` in bytes; -1 when unreadable.
int64_t RssAnon(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::stoll(line.substr(8)) * 1024;
  }
  return -1;
}

// Flushes what earlier runs left dirty on the work folder's filesystem, so every timed run
// starts from the same writeback state.
void SyncFs(const fs::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

struct Answer {
  int status = 0;  // 0 when no answer came
  std::string body;
};

// Reads a whole answer sent with "Connection: close" and closes `fd`.
Answer ReadAnswer(int fd) {
  const std::string in = ReadToEnd(fd);
  close(fd);
  Answer ans;
  if (in.starts_with("HTTP/1.1 ") && in.size() >= 12) ans.status = std::atoi(in.c_str() + 9);
  if (size_t end = in.find("\r\n\r\n"); end != std::string::npos) ans.body = in.substr(end + 4);
  return ans;
}

// ---- the upload client -------------------------------------------------------------------

// Sends a multipart body with one file part of `size` bytes named `name`, produced by
// `send_content` (which writes exactly `size` bytes to the socket), and reads the answer.
Answer Upload(uint16_t port, std::string_view name, int64_t size,
              const std::function<bool(int fd)>& send_content) {
  int fd = Connect(port);
  if (fd < 0) Die("connect failed");
  std::string part = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"files\"; filename=\"{}\"\r\n"
      "Content-Type: video/mp4\r\n\r\n",
      kBoundary, name);
  std::string tail = fmt::format("\r\n--{}--\r\n", kBoundary);
  std::string head = fmt::format(
      "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: multipart/form-data; boundary={}\r\nContent-Length: {}\r\n\r\n",
      kBoundary, static_cast<int64_t>(part.size() + tail.size()) + size);
  bool sent = SendAll(fd, head + part) && send_content(fd) && SendAll(fd, tail);
  Answer ans = ReadAnswer(fd);
  if (!sent && ans.status == 0) Die("the server stopped reading the upload");
  return ans;
}

// Checks the answer is one new video of `size` bytes.
void ExpectAdded(const Answer& ans, int64_t size) {
  if (ans.status != 201) Die(fmt::format("upload answered {}: {}", ans.status, ans.body));
  auto j = nlohmann::json::parse(ans.body, nullptr, false);
  if (j.is_discarded() || j["videos"].size() != 1 || j["videos"][0]["size"] != size) {
    Die("unexpected upload answer: " + ans.body);
  }
}

bool SendFile(int fd, const fs::path& path, int64_t size) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  off_t off = 0;
  while (off < size) {
    ssize_t n = sendfile(fd, in, &off, static_cast<size_t>(std::min<int64_t>(size - off, 1 << 30)));
    if (n <= 0) break;
  }
  close(in);
  return off == size;
}

// ---- the fixture -------------------------------------------------------------------------

// A 411 MiB H.264 video: four seconds encoded losslessly (a high bitrate), looped without
// re-encoding and cut at the size.
fs::path MakeVideo(const fs::path& work) {
  fs::path video = work / "upload-411.mp4";
  std::error_code ec;
  if (fs::exists(video, ec) && fs::file_size(video, ec) >= static_cast<uintmax_t>(kVideoBytes)) {
    return video;
  }
  fs::path seg = work / "upload-segment.mp4";
  fs::path log = work / "ffmpeg.log";
  if (!RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "libx264",
                   "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-c:a", "aac",
                   "-shortest", seg.string()},
                  log)) {
    Die("ffmpeg failed to encode the segment; see " + log.string());
  }
  int64_t seg_size = static_cast<int64_t>(fs::file_size(seg));
  int64_t loops = kVideoBytes / std::max<int64_t>(seg_size, 1) + 2;
  fs::path part = work / "upload-411.part.mp4";
  if (!RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-y", "-stream_loop",
                   std::to_string(loops), "-i", seg.string(), "-c", "copy", "-fs",
                   std::to_string(kVideoBytes), part.string()},
                  log)) {
    Die("ffmpeg failed to loop the segment; see " + log.string());
  }
  fs::remove(seg);
  fs::rename(part, video);
  return video;
}

// Reads the whole file once, so both sides start with it in the page cache.
void Warm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(kMiB);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
  }
}

// ---- the cases ---------------------------------------------------------------------------

double TimeCopy(const fs::path& work, const fs::path& video) {
  fs::path dst = work / "cp-copy.mp4";
  // Bytes are copied, as the upload writes them: no reflink even where the filesystem has it.
  auto t0 = Clock::now();
  if (!RunProgram({"cp", "--reflink=never", video.string(), dst.string()}, work / "cp.log")) {
    Die("cp failed");
  }
  double ms = Since(t0);
  fs::remove(dst);
  SyncFs(work);
  return ms;
}

double TimeUpload(const std::string& zv, const fs::path& work, const fs::path& video,
                  int64_t size) {
  fs::path data = work / "upload-data";
  fs::remove_all(data);
  double ms = 0;
  {
    ServerProcess server(zv, data, work / "server.log");
    auto t0 = Clock::now();
    Answer ans = Upload(server.port(), "holiday.mp4", size,
                        [&](int fd) { return SendFile(fd, video, size); });
    ms = Since(t0);
    ExpectAdded(ans, size);
  }
  fs::remove_all(data);
  SyncFs(work);
  return ms;
}

struct MemoryRun {
  int64_t start = 0, max = 0, after = 0;
  double ms = 0;
};

MemoryRun StreamLarge(const std::string& zv, const fs::path& work) {
  fs::path data = work / "upload-data";
  fs::remove_all(data);
  MemoryRun r;
  {
    ServerProcess server(zv, data, work / "server.log");
    r.start = RssAnon(server.pid());
    std::atomic<int64_t> max{r.start};
    std::jthread sampler([&](std::stop_token st) {
      while (!st.stop_requested()) {
        max = std::max(max.load(), RssAnon(server.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    std::string filler(kMiB, '\0');
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = "zv upload bench filler "[i % 23];
    auto t0 = Clock::now();
    Answer ans = Upload(server.port(), "long.mp4", kStreamBytes, [&](int fd) {
      for (int64_t sent = 0; sent < kStreamBytes; sent += kMiB) {
        if (!SendAll(fd, filler)) return false;
      }
      return true;
    });
    r.ms = Since(t0);
    sampler.request_stop();
    sampler.join();
    ExpectAdded(ans, kStreamBytes);
    r.after = RssAnon(server.pid());
    r.max = std::max(max.load(), r.after);
  }
  fs::remove_all(data);
  SyncFs(work);
  return r;
}

int Main(int argc, char** argv) {
  if (argc < 3) Die("usage: upload_bench <zv binary> <work folder> [pairs]");
  std::string zv = argv[1];
  fs::path work = fs::absolute(argv[2]);
  int pairs = argc > 3 ? std::max(3, std::atoi(argv[3])) : 3;
  fs::create_directories(work);

  fs::path video = MakeVideo(work);
  const int64_t size = static_cast<int64_t>(fs::file_size(video));
  Warm(video);
  SyncFs(work);
  fmt::print("video: {:.1f} MiB; load before: {}\n", static_cast<double>(size) / kMiB,
             LoadAverage());

  std::vector<double> anchor, project;
  for (int i = 0; i < pairs; ++i) {
    anchor.push_back(TimeCopy(work, video));
    project.push_back(TimeUpload(zv, work, video, size));
    fmt::print("  pair {}: cp {:.0f} ms, upload {:.0f} ms\n", i + 1, anchor.back(),
               project.back());
  }
  double a = Median(anchor), p = Median(project);

  MemoryRun mem = StreamLarge(zv, work);
  auto mib = [](int64_t b) { return static_cast<double>(b) / kMiB; };
  fmt::print("  2 GiB streamed in {:.0f} ms ({:.0f} MiB/s); RssAnon start {:.1f} MiB, "
             "max {:.1f} MiB, after {:.1f} MiB\n",
             mem.ms, mib(kStreamBytes) / (mem.ms / 1000), mib(mem.start), mib(mem.max),
             mib(mem.after));

  fmt::print("\n{:<28} {:>12} {:>12} {:>7} {:>10}  {}\n", "case", "anchor", "project", "ratio",
             "goal", "result");
  fmt::print("{:<28} {:>9.0f} ms {:>9.0f} ms {:>7.2f} {:>10}  {}\n", "upload 411 MiB vs cp", a, p,
             p / a, fmt::format("x{:.2f}", kTimeGoal), p <= kTimeGoal * a ? "met" : "missed");
  fmt::print("{:<28} {:>8.1f} MiB {:>8.1f} MiB {:>7.2f} {:>10}  {}\n",
             "upload 2 GiB RssAnon max", mib(mem.start), mib(mem.max),
             static_cast<double>(mem.max) / static_cast<double>(mem.start), "< 64 MiB",
             mem.max < kRssLimit ? "met" : "missed");
  fmt::print("(anchor: cp median / RssAnon at start; project: upload median / RssAnon max; "
             "{} pairs; load after: {})\n",
             pairs, LoadAverage());
  return 0;
}

}  // namespace
}  // namespace zv::bench

int main(int argc, char** argv) { return zv::bench::Main(argc, argv); }
