// End-to-end tests of the server program: start-up, the desktop hand-shake, the exit statuses,
// and uploads streamed over a real socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/loopback.h"

extern char** environ;

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::loopback::Connect;
using http::loopback::FreePort;
using http::loopback::ReadToEnd;
using http::loopback::SendAll;

// The server binary running as a child with its three standard streams on pipes.
class ServerProcess {
 public:
  ServerProcess(std::vector<std::string> args, std::map<std::string, std::string> env) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      if (!kv.starts_with("ZV_")) envs.push_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> argv{const_cast<char*>(ZV_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, ZV_BINARY, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseStdin();
    close(stdout_);
    close(stderr_);
  }

  void WriteStdin(const std::string& s) {
    ASSERT_EQ(write(stdin_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void CloseStdin() {
    if (stdin_ >= 0) close(std::exchange(stdin_, -1));
  }
  void Signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  // Waits for the exit status; -1 on timeout.
  int Wait(std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      Pump();
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        Pump();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // Waits until standard error (or output) contains `text`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 15s,
               bool on_stdout = false) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      Pump();
      if ((on_stdout ? out_ : err_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  const std::string& out() {
    Pump();
    return out_;
  }
  const std::string& err() {
    Pump();
    return err_;
  }

 private:
  void Pump() {
    for (auto [fd, buf] : {std::pair{stdout_, &out_}, std::pair{stderr_, &err_}}) {
      pollfd p{fd, POLLIN, 0};
      while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char tmp[4096];
        ssize_t n = read(fd, tmp, sizeof tmp);
        if (n <= 0) break;
        buf->append(tmp, n);
      }
    }
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_, err_;
};

// One HTTP/1.1 request on a fresh connection; returns the raw response.
std::string HttpGet(uint16_t port, const std::string& path) {
  int s = Connect(port);
  if (s < 0) return {};
  SendAll(s, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string resp = ReadToEnd(s);
  close(s);
  return resp;
}

// The process's resident anonymous memory (heap, stacks) in bytes; -1 when unreadable.
int64_t RssAnon(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::stoll(line.substr(8)) * 1024;
  }
  return -1;
}

// Samples RssAnon of `pid` every 20 ms until destroyed; max() is the highest value seen.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid)
      : thread_([this, pid](std::stop_token st) {
          while (!st.stop_requested()) {
            int64_t v = RssAnon(pid);
            if (v > max_.load()) max_ = v;
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  int64_t max() const { return max_.load(); }

 private:
  std::atomic<int64_t> max_{-1};
  std::jthread thread_;
};

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  return out;
}

class ServerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zv-main-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    data_ = (dir_ / "data").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::map<std::string, std::string> Env(uint16_t port) {
    return {{"ZV_DATA_DIR", data_}, {"ZV_ADDR", "127.0.0.1:" + std::to_string(port)}};
  }

  static std::string Secrets() { return std::string(32, 'T') + "\n" + std::string(40, 'N') + "\n"; }

  fs::path dir_;
  std::string data_;
};

TEST_F(ServerProgramTest, ServesAndStopsInOrderOnSigterm) {
  uint16_t port = FreePort();
  ServerProcess zv({}, Env(port));
  ASSERT_TRUE(zv.WaitFor("msg=\"zv listening\"")) << zv.err();
  EXPECT_NE(zv.err().find("addr=http://127.0.0.1:" + std::to_string(port)), std::string::npos);
  std::string resp = HttpGet(port, "/api/nothing-here");
  EXPECT_NE(resp.find("404"), std::string::npos) << resp;
  EXPECT_NE(resp.find("{\"error\":\"no such endpoint\"}"), std::string::npos) << resp;
  for (const char* sub : {"library", "incoming", "tmp", "zv.db"}) {
    EXPECT_TRUE(fs::exists(fs::path(data_) / sub)) << sub;
  }
  // A second server on the same folder refuses to start and changes nothing.
  fs::create_directories(fs::path(data_) / "incoming/upload-in-progress");
  ServerProcess second({}, Env(FreePort()));
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.err().find("data folder in use by another zv"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::path(data_) / "incoming/upload-in-progress"));

  zv.Signal(SIGTERM);
  EXPECT_EQ(zv.Wait(), 0) << zv.err();
  EXPECT_NE(zv.err().find("msg=\"shutting down\""), std::string::npos);
  EXPECT_NE(zv.err().find("msg=stopped took="), std::string::npos) << zv.err();
  EXPECT_TRUE(zv.out().empty());
}

TEST_F(ServerProgramTest, StartupFailuresAndOptions) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> extra_env;
    int status;
    std::string message;
  };
  const uint16_t taken_port = FreePort();
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(taken_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  for (const Case& c : std::vector<Case>{
           {{"-bogus"}, {}, 2, "flag provided but not defined: -bogus"},
           {{"--help"}, {}, 0, "Usage of zv:"},
           {{}, {{"ZV_FFMPEG", "no-such-ffmpeg-here"}}, 1,
            "no-such-ffmpeg-here not found (set ZV_FFMPEG / ZV_FFPROBE, or build desktop/ffmpeg)"},
           {{}, {{"ZV_FFPROBE", "/nonexistent/ffprobe"}}, 1, "/nonexistent/ffprobe not found"},
           {{}, {{"ZV_ADDR", "127.0.0.1:" + std::to_string(taken_port)}}, 1, "Address already in use"},
       }) {
    auto env = Env(FreePort());
    for (auto& [k, v] : c.extra_env) env[k] = v;
    ServerProcess zv(c.args, env);
    EXPECT_EQ(zv.Wait(), c.status) << c.message << "\n" << zv.err();
    EXPECT_NE(zv.err().find(c.message), std::string::npos) << zv.err();
    if (c.status == 1) {
      EXPECT_NE(zv.err().find("level=ERROR msg=fatal"), std::string::npos);
    }
  }
  close(blocker);
}

TEST_F(ServerProgramTest, LosingTheLibraryEndsWithStatusThree) {
  for (const char* how : {"rename folder", "replace database"}) {
    fs::remove_all(dir_ / "moved");
    fs::remove_all(data_);
    ServerProcess zv({}, Env(FreePort()));
    ASSERT_TRUE(zv.WaitFor("zv listening")) << zv.err();
    auto start = std::chrono::steady_clock::now();
    if (std::string(how) == "rename folder") {
      fs::rename(data_, dir_ / "moved");
    } else {
      fs::path db = fs::path(data_) / "zv.db";
      fs::copy_file(db, dir_ / "other.db");
      fs::rename(dir_ / "other.db", db);
    }
    EXPECT_EQ(zv.Wait(), 3) << how << "\n" << zv.err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << how;
    EXPECT_NE(zv.err().find("level=ERROR msg=\"stopping: the library folder was moved or deleted\""),
              std::string::npos)
        << zv.err();
    EXPECT_NE(zv.err().find("msg=\"shutting down\""), std::string::npos) << how;
    EXPECT_NE(zv.err().find("err=\"the library folder was moved or deleted\""), std::string::npos);
  }
}

TEST_F(ServerProgramTest, DesktopHandshakeAndStopOnEndOfInput) {
  // The configured port is taken: the desktop server picks another and says so.
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t len = sizeof a;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t taken = ntohs(a.sin_port);

  ServerProcess zv({"-desktop"}, Env(taken));
  zv.WriteStdin(Secrets());
  ASSERT_TRUE(zv.WaitFor("\n", 15s, /*on_stdout=*/true)) << zv.err();
  auto line = nlohmann::ordered_json::parse(zv.out());
  std::vector<std::string> keys;
  for (auto& [k, v] : line.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "port", "version"}));
  EXPECT_EQ(line["data"], data_);
  EXPECT_EQ(line["version"], "0.1.0");
  EXPECT_NE(line["port"].get<int>(), taken);
  EXPECT_NE(zv.err().find("desktop: port taken, using another"), std::string::npos);
  close(blocker);

  zv.WriteStdin("anything the app sends is ignored\n");
  zv.CloseStdin();
  EXPECT_EQ(zv.Wait(), 0) << zv.err();
  EXPECT_NE(zv.err().find("msg=stopped"), std::string::npos);
  // The secrets are never logged.
  EXPECT_EQ(zv.err().find(std::string(32, 'T')), std::string::npos);
}

// Sharing that was on comes back with the desktop server, on its own loopback port here, and
// goes off before the server stops.
TEST_F(ServerProgramTest, DesktopRestoresSharingAndStopsItFirst) {
  {
    ServerProcess first({"-desktop"}, Env(0));
    first.WriteStdin(Secrets());
    ASSERT_TRUE(first.WaitFor("\n", 15s, /*on_stdout=*/true)) << first.err();
    first.CloseStdin();
    ASSERT_EQ(first.Wait(), 0) << first.err();
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fs::path(data_) / "zv.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO settings(key, value) VALUES ('share_lan', '1')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  uint16_t share = FreePort();
  auto env = Env(0);
  env["ZV_SHARE_ADDR"] = "127.0.0.1:" + std::to_string(share);
  ServerProcess zv({"-desktop"}, env);
  zv.WriteStdin(Secrets());
  ASSERT_TRUE(zv.WaitFor("\n", 15s, /*on_stdout=*/true)) << zv.err();
  EXPECT_NE(zv.err().find("msg=\"sharing: on\""), std::string::npos) << zv.err();
  std::string resp = HttpGet(share, "/api/auth");
  EXPECT_NE(resp.find("\"remote\":true"), std::string::npos) << resp;
  EXPECT_NE(HttpGet(share, "/api/videos").find("401"), std::string::npos);
  zv.CloseStdin();
  EXPECT_EQ(zv.Wait(), 0) << zv.err();
  size_t off = zv.err().find("msg=\"sharing: off\"");
  ASSERT_NE(off, std::string::npos) << zv.err();
  EXPECT_LT(off, zv.err().find("msg=stopped"));
  EXPECT_GT(off, zv.err().find("msg=\"shutting down\""));
}

TEST_F(ServerProgramTest, DesktopRefusesShortSecrets) {
  ServerProcess zv({"-desktop"}, Env(0));
  zv.WriteStdin(std::string(31, 'T') + "\n" + std::string(40, 'N') + "\n");
  EXPECT_EQ(zv.Wait(), 1);
  EXPECT_NE(zv.err().find("desktop: expected two launch secrets on stdin"), std::string::npos);
  EXPECT_TRUE(zv.out().empty());
  EXPECT_FALSE(fs::exists(data_));  // nothing touched before the secrets
}

// Uploads go straight from the socket to the staging file: the server's heap must not grow
// with the size of the body.
constexpr int64_t kRssLimit = 64 << 20;
constexpr std::string_view kBoundary = "zv-e2e-boundary";

std::string UploadHead(std::string_view framing_header) {
  return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) + "\r\n" +
         std::string(framing_header) + "\r\n\r\n";
}

std::string FilePartHead(std::string_view filename) {
  return "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"; " +
         "filename=\"" + std::string(filename) + "\"\r\nContent-Type: video/mp4\r\n\r\n";
}

// One MiB of repetitive bytes that never contain a delimiter.
std::string Filler() {
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = "zv upload filler "[i % 17];
  return block;
}

TEST_F(ServerProgramTest, LargeUploadStreamsToDiskInBoundedMemory) {
  uint16_t port = FreePort();
  ServerProcess zv({}, Env(port));
  ASSERT_TRUE(zv.WaitFor("zv listening")) << zv.err();
  const int64_t start_rss = RssAnon(zv.pid());
  ASSERT_GT(start_rss, 0);

  constexpr int kMiB = 256;
  constexpr int64_t kSize = int64_t{kMiB} << 20;
  const std::string part = FilePartHead("big.mp4");
  const std::string tail = "\r\n--" + std::string(kBoundary) + "--\r\n";
  const std::string filler = Filler();
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  std::string response;
  int64_t during = -1;
  {
    RssSampler sampler(zv.pid());
    const int64_t length = static_cast<int64_t>(part.size() + tail.size()) + kSize;
    ASSERT_TRUE(SendAll(fd, UploadHead("Content-Length: " + std::to_string(length)) + part));
    for (int i = 0; i < kMiB; ++i) ASSERT_TRUE(SendAll(fd, filler)) << "after " << i << " MiB";
    ASSERT_TRUE(SendAll(fd, tail));
    response = ReadToEnd(fd);
    during = sampler.max();
  }
  close(fd);
  const int64_t after = RssAnon(zv.pid());
  ASSERT_GT(after, 0) << "the server is gone\n" << zv.err();
  RecordProperty("rss_anon_start", std::to_string(start_rss));
  RecordProperty("rss_anon_max", std::to_string(during));
  RecordProperty("rss_anon_after", std::to_string(after));
  EXPECT_LT(during, kRssLimit) << "started at " << start_rss;
  EXPECT_LT(after, kRssLimit) << "started at " << start_rss;

  // Any bytes under a video name are taken in; probing them is the ingest job's business.
  ASSERT_TRUE(response.starts_with("HTTP/1.1 201 ")) << response.substr(0, 300) << zv.err();
  auto body = nlohmann::json::parse(response.substr(response.find("\r\n\r\n") + 4));
  ASSERT_EQ(body["videos"].size(), 1u) << body;
  EXPECT_EQ(body["duplicates"], nlohmann::json::array());
  const auto& video = body["videos"][0];
  EXPECT_EQ(video["size"], kSize);
  // Its ingest job is queued before the answer is written and may already have started.
  EXPECT_TRUE(video["status"] == "pending" || video["status"] == "processing") << video;
  fs::path source = fs::path(data_) / "library" / video["id"].get<std::string>() / "source.mp4";
  ASSERT_TRUE(fs::exists(source)) << source;
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(source)), kSize);
  EXPECT_EQ(Entries(fs::path(data_) / "incoming"), std::vector<std::string>{});
}

enum class Framing { kLength, kChunked };

// `data` as the body expects it: as it is, or as one chunk of a chunked body.
std::string Framed(Framing f, std::string_view data) {
  if (f == Framing::kLength) return std::string(data);
  char size[20];
  snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

TEST_F(ServerProgramTest, UploadCutOffMidPartLeavesNoStagingFile) {
  uint16_t port = FreePort();
  ServerProcess zv({}, Env(port));
  ASSERT_TRUE(zv.WaitFor("zv listening")) << zv.err();
  const fs::path incoming = fs::path(data_) / "incoming";
  const std::string filler = Filler();
  for (Framing f : {Framing::kLength, Framing::kChunked}) {
    SCOPED_TRACE(f == Framing::kLength ? "Content-Length" : "chunked");
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    std::string head = UploadHead(f == Framing::kLength
                                      ? "Content-Length: " + std::to_string(int64_t{1} << 30)
                                      : "Transfer-Encoding: chunked");
    ASSERT_TRUE(SendAll(fd, head + Framed(f, FilePartHead("cut.mp4"))));
    // Keep sending until the staging file exists, then drop the connection inside the part
    // (and, when chunked, inside a chunk).
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Entries(incoming).empty() && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(SendAll(fd, Framed(f, filler)));
    }
    ASSERT_EQ(Entries(incoming).size(), 1u);
    ASSERT_TRUE(SendAll(fd, Framed(f, filler).substr(0, 1000)));
    close(fd);

    deadline = std::chrono::steady_clock::now() + 10s;
    while (!Entries(incoming).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Entries(incoming), std::vector<std::string>{});
    EXPECT_EQ(Entries(fs::path(data_) / "library"), std::vector<std::string>{});
    std::string resp = HttpGet(port, "/api/videos");
    EXPECT_TRUE(resp.starts_with("HTTP/1.1 200 ")) << resp.substr(0, 300);
  }
}
// One HTTP/1.1 POST of a JSON body on a fresh connection; returns the raw response.
std::string HttpPostJson(uint16_t port, const std::string& path, const std::string& body) {
  int s = Connect(port);
  if (s < 0) return {};
  SendAll(s, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                 "Content-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string resp = ReadToEnd(s);
  close(s);
  return resp;
}

// The rows of one query on the catalogue, each as its columns' text.
std::vector<std::vector<std::string>> Query(const std::string& db_path, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* t = sqlite3_column_text(stmt, i);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// A job that cannot be interrupted (an import's copy, here from a named pipe that sends
// nothing) outlives the shutdown limit: the process ends right after saying so, rather than
// tear down the catalogue and tools under the job, which wakes up afterwards.
TEST_F(ServerProgramTest, AJobThatIgnoresTheStopDoesNotOutliveWhatItUses) {
  signal(SIGPIPE, SIG_IGN);
  const fs::path pipe_path = dir_ / "stuck.mp4";
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
  const uint16_t port = FreePort();
  ServerProcess zv({}, Env(port));
  ASSERT_TRUE(zv.WaitFor("zv listening")) << zv.err();
  std::string resp = HttpPostJson(
      port, "/api/import",
      nlohmann::json{{"paths", {pipe_path.string()}}, {"mode", "copy"}}.dump());
  ASSERT_TRUE(resp.starts_with("HTTP/1.1 20")) << resp;
  // A writer can open the pipe only once the import has opened it for reading; from then on
  // the import waits for bytes that come only when this test sends them.
  int writer = -1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
    writer = open(pipe_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(writer, 0) << zv.err();

  zv.Signal(SIGTERM);
  ASSERT_TRUE(zv.WaitFor("jobs did not stop in time", 60s)) << zv.err();
  // Wake the job: were the process still tearing down, it would now use what is gone.
  (void)write(writer, "zv", 2);
  close(writer);
  EXPECT_EQ(zv.Wait(60s), 0) << zv.err();
}

// Imports (moving or copying) killed with SIGKILL at a seeded moment, then a restart: whatever
// the moment, every file the user picked is either still where it was or in a video with a
// row, no row lacks its file, no folder lacks its row, and every video ends ready. More trials:
// ZV_KILL_TRIALS (the kill_trials target runs 40).
TEST_F(ServerProgramTest, KilledImportsLoseNothingAndFinishAfterARestart) {
  int first = 0, trials = 3;
  if (const char* n = std::getenv("ZV_KILL_TRIALS")) trials = std::max(1, std::atoi(n));
  // Picks up a long run where it stopped: the trials are seeded by their number.
  if (const char* n = std::getenv("ZV_KILL_FIRST_TRIAL")) first = std::max(0, std::atoi(n));
  // Tiny videos that take every ingest path: renamed, remuxed, transcoded.
  const fs::path fixtures = dir_ / "fixtures";
  fs::create_directories(fixtures);
  struct Fixture {
    std::string name, source, codec;
  };
  const std::vector<Fixture> made = {
      {"a.mp4", "testsrc=size=64x48:rate=10:duration=1", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart"},
      {"b.mkv", "testsrc2=size=64x48:rate=10:duration=1", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
      {"c.avi", "smptebars=size=64x48:rate=10:duration=1", "-c:v mpeg4"},
      {"d.mp4", "rgbtestsrc=size=64x48:rate=10:duration=1", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
      {"e.mkv", "color=c=blue:size=64x48:rate=10:duration=1", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
  };
  for (const Fixture& f : made) {
    const std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i " +
                            f.source + " " + f.codec + " " + (fixtures / f.name).string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // A subtitle file beside one of them, which becomes its track.
  std::ofstream(fixtures / "a.en.srt") << "1\n00:00:00,100 --> 00:00:00,900\nkiwi line\n";

  // Where the memory file system is another volume, half the trials pick their files there:
  // a move across volumes is a copy and a delete, not a rename.
  struct OtherVolume {
    fs::path dir;
    ~OtherVolume() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  } other;
  {
    struct stat ours{}, shm{};
    if (::stat(dir_.c_str(), &ours) == 0 && ::stat("/dev/shm", &shm) == 0 &&
        ours.st_dev != shm.st_dev && ::access("/dev/shm", W_OK) == 0) {
      other.dir = fs::path("/dev/shm") / ("zv-kill-" + std::to_string(::getpid()));
      fs::create_directories(other.dir);
    }
  }

  for (int trial = first; trial < first + trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::mt19937 rng(static_cast<uint32_t>(trial));
    const bool move = rng() % 2 == 0;
    const auto kill_after = std::chrono::milliseconds(rng() % 1500);
    const bool across = !other.dir.empty() && rng() % 2 == 0;
    SCOPED_TRACE(std::string(move ? "move" : "copy") + (across ? " from another volume" : "") +
                 ", kill after " + std::to_string(kill_after.count()) + " ms");
    const fs::path pick = (across ? other.dir : dir_) / ("pick-" + std::to_string(trial));
    data_ = (dir_ / ("data-" + std::to_string(trial))).string();
    fs::create_directories(pick);
    for (const Fixture& f : made) fs::copy_file(fixtures / f.name, pick / f.name);
    fs::copy_file(fixtures / "a.en.srt", pick / "a.en.srt");

    {
      const uint16_t port = FreePort();
      ServerProcess zv({}, Env(port));
      ASSERT_TRUE(zv.WaitFor("zv listening")) << zv.err();
      const std::string body = nlohmann::json{{"paths", {pick.string()}},
                                              {"mode", move ? "move" : "copy"}}.dump();
      std::string resp = HttpPostJson(port, "/api/import", body);
      ASSERT_TRUE(resp.starts_with("HTTP/1.1 20")) << resp;
      // The moment of the kill is the trial's seeded choice, not a wait for anything.
      std::this_thread::sleep_for(kill_after);
      zv.Signal(SIGKILL);
      ASSERT_EQ(zv.Wait(), 128 + SIGKILL);
    }

    const std::string db = data_ + "/zv.db";
    {
      const uint16_t port = FreePort();
      ServerProcess zv({}, Env(port));
      ASSERT_TRUE(zv.WaitFor("zv listening")) << zv.err();
      // Run the import again (as a user would after a crash): what is in the library is
      // skipped as a duplicate, the rest comes in.
      std::string resp = HttpPostJson(
          port, "/api/import",
          nlohmann::json{{"paths", {pick.string()}}, {"mode", move ? "move" : "copy"}}.dump());
      ASSERT_TRUE(resp.starts_with("HTTP/1.1 20")) << resp;
      auto idle = [&] {
        auto busy = Query(db, "SELECT count(*) FROM jobs WHERE status IN ('queued','running')");
        auto unready = Query(db, "SELECT count(*) FROM videos WHERE status <> 'ready'");
        return !busy.empty() && busy[0][0] == "0" && !unready.empty() && unready[0][0] == "0";
      };
      // A safety net only: processing runs at a lower priority than whatever else keeps the
      // machine busy, and a loaded machine can take minutes for these five small videos.
      const auto deadline = std::chrono::steady_clock::now() + 600s;
      while (!idle() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      ASSERT_TRUE(idle()) << zv.err();
      // The video of a.mp4 has its one track, whose file is served with the cue.
      const auto tracks = Query(db, "SELECT t.video_id, t.file FROM subtitle_tracks t JOIN videos v "
                                    "ON v.id = t.video_id WHERE v.original_name = 'a.mp4'");
      ASSERT_EQ(tracks.size(), 1u) << zv.err();
      EXPECT_TRUE(fs::exists(fs::path(data_) / "library" / tracks[0][0] / tracks[0][1]));
      const std::string vtt = HttpGet(port, "/media/" + tracks[0][0] + "/" + tracks[0][1]);
      EXPECT_TRUE(vtt.starts_with("HTTP/1.1 200")) << vtt;
      EXPECT_NE(vtt.find("kiwi line"), std::string::npos) << vtt;
      zv.Signal(SIGTERM);
      ASSERT_EQ(zv.Wait(), 0) << zv.err();
    }

    // Every video is ready and has its file; every folder has its row.
    std::map<std::string, int> by_name;
    std::set<std::string> rows;
    for (const auto& row : Query(db, "SELECT id, status, original_name FROM videos")) {
      rows.insert(row[0]);
      EXPECT_EQ(row[1], "ready") << row[0];
      EXPECT_TRUE(fs::exists(fs::path(data_) / "library" / row[0] / "video.mp4")) << row[0];
      ++by_name[row[2]];
    }
    std::set<std::string> folders;
    for (const std::string& e : Entries(fs::path(data_) / "library")) folders.insert(e);
    EXPECT_EQ(folders, rows);
    // Each picked file is in exactly one video (both imports ran to their end) and, when
    // copied, still where it was.
    for (const Fixture& f : made) {
      EXPECT_EQ(by_name[f.name], 1) << f.name;
      EXPECT_EQ(fs::exists(pick / f.name), !move) << f.name;
    }
  }
}

// Encryptions and decryptions killed with SIGKILL at a seeded moment, then a restart (which
// locks every key): the video is in one complete form with nothing of the other beside it; an
// encryption's clean-up is done even when the kill came after the video was marked (no finished
// import names the file, the search index's data holds no word of the title); a decryption that
// still needs the key waits for it, saying so, and finishes by itself once the video is
// unlocked. More trials: ZV_KILL_TRIALS (the kill_trials target runs 40).
TEST_F(ServerProgramTest, KilledEncryptionsFinishCleanAfterARestart) {
  int first = 0, trials = 2;
  if (const char* n = std::getenv("ZV_KILL_TRIALS")) trials = std::max(1, std::atoi(n));
  if (const char* n = std::getenv("ZV_KILL_FIRST_TRIAL")) first = std::max(0, std::atoi(n));
  const fs::path fixture = dir_ / "zanzibar quokka.mp4";
  const std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "
                          "testsrc=size=64x48:rate=10:duration=1 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p -movflags +faststart '" + fixture.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string password = R"({"password":"trial password"})";
  const std::string unlock = R"({"password":"trial password","all":true})";

  for (int trial = first; trial < first + trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::mt19937 rng(static_cast<uint32_t>(trial));
    const bool decrypting = trial % 2 == 1;
    const auto kill_after = std::chrono::milliseconds(rng() % 400);
    SCOPED_TRACE(std::string(decrypting ? "decrypt" : "encrypt") + ", kill after " +
                 std::to_string(kill_after.count()) + " ms");
    data_ = (dir_ / ("data-enc-" + std::to_string(trial))).string();
    const std::string db = data_ + "/zv.db";
    auto one = [&](const std::string& sql) {
      auto rows = Query(db, sql);
      return rows.empty() ? std::string("(none)") : rows[0][0];
    };
    // A safety net only, as in the trials above.
    auto settle = [&](ServerProcess& zv) {
      const auto deadline = std::chrono::steady_clock::now() + 600s;
      while (one("SELECT count(*) FROM jobs WHERE status IN ('queued','running')") != "0" &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      ASSERT_EQ(one("SELECT count(*) FROM jobs WHERE status IN ('queued','running')"), "0")
          << zv.err();
    };
    auto post = [](uint16_t port, const std::string& path, const std::string& body) {
      const std::string resp = HttpPostJson(port, path, body);
      EXPECT_TRUE(resp.starts_with("HTTP/1.1 20")) << path << ": " << resp;
    };
    std::string id, title;
    {
      const uint16_t port = FreePort();
      ServerProcess zv({}, Env(port));
      ASSERT_TRUE(zv.WaitFor("zv listening")) << zv.err();
      post(port, "/api/vault/setup", password);
      post(port, "/api/import",
           nlohmann::json{{"paths", {fixture.string()}}, {"mode", "copy"}}.dump());
      settle(zv);
      id = one("SELECT id FROM videos");
      title = one("SELECT title FROM videos");
      ASSERT_EQ(one("SELECT status FROM videos"), "ready");
      post(port, "/api/videos/" + id + "/subtitles?name=a.srt&label=Kiwi",
           "1\n00:00:00,100 --> 00:00:00,900\nkiwi line\n");
      // A kept original large enough that the job takes a moment to run through.
      {
        std::ofstream big(fs::path(data_) / "library" / id / "original.mkv", std::ios::binary);
        const std::string block(1 << 20, 'z');
        for (int i = 0; i < 48; ++i) big << block;
      }
      if (decrypting) {
        post(port, "/api/vault/encrypt", nlohmann::json{{"ids", {id}}}.dump());
        settle(zv);
      }
      post(port, decrypting ? "/api/vault/decrypt" : "/api/vault/encrypt",
           nlohmann::json{{"ids", {id}}}.dump());
      // The moment of the kill is the trial's seeded choice, not a wait for anything.
      std::this_thread::sleep_for(kill_after);
      zv.Signal(SIGKILL);
      ASSERT_EQ(zv.Wait(), 128 + SIGKILL);
    }

    {
      const uint16_t port = FreePort();
      ServerProcess zv({}, Env(port));
      ASSERT_TRUE(zv.WaitFor("zv listening")) << zv.err();
      if (decrypting && one("SELECT encrypted FROM videos") == "1") {
        const auto deadline = std::chrono::steady_clock::now() + 600s;
        const std::string waiting =
            "SELECT count(*) FROM jobs WHERE kind = 'decrypt' AND status = 'queued' AND message = "
            "'waiting for the video to be unlocked'";
        while (one(waiting) != "1" && one("SELECT count(*) FROM jobs WHERE kind = 'decrypt' AND "
                                          "status IN ('done','failed')") == "0" &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(one(waiting), "1") << zv.err();
        post(port, "/api/vault/unlock", unlock);
      }
      settle(zv);
      // The track is whole in the video's form, and served with its cue once unlocked.
      if (!decrypting) post(port, "/api/vault/unlock", unlock);
      const std::string file = one("SELECT file FROM subtitle_tracks");
      EXPECT_TRUE(fs::exists(fs::path(data_) / "library" / id /
                             (decrypting ? file : file + ".zvenc")))
          << file;
      const std::string vtt = HttpGet(port, "/media/" + id + "/" + file);
      EXPECT_TRUE(vtt.starts_with("HTTP/1.1 200")) << vtt;
      EXPECT_NE(vtt.find("kiwi line"), std::string::npos) << vtt;
      zv.Signal(SIGTERM);
      ASSERT_EQ(zv.Wait(), 0) << zv.err();
    }

    EXPECT_EQ(one("SELECT group_concat(status) FROM jobs WHERE kind IN ('encrypt','decrypt')"),
              decrypting ? "done,done" : "done");
    EXPECT_EQ(one("SELECT encrypted FROM videos"), decrypting ? "0" : "1");
    for (const std::string& name : Entries(fs::path(data_) / "library" / id)) {
      EXPECT_EQ(name.ends_with(".zvenc"), !decrypting) << name;
    }
    if (decrypting) {
      EXPECT_EQ(one("SELECT title FROM videos"), title);
    } else {
      EXPECT_EQ(one("SELECT count(*) FROM jobs WHERE kind = 'import' AND params LIKE '%quokka%'"),
                "0");
      EXPECT_EQ(one("SELECT count(*) FROM videos_fts_data WHERE instr(block, "
                    "CAST('quokka' AS BLOB)) > 0"),
                "0");
    }
  }
}

}  // namespace
}  // namespace zv
