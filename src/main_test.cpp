// End-to-end tests of the server program: start-up, the desktop hand-shake, the exit statuses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// One HTTP/1.1 request on a fresh connection; returns the raw response.
std::string HttpGet(uint16_t port, const std::string& path) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return {};
  }
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!write(s, req.data(), req.size());
  std::string resp;
  char buf[4096];
  ssize_t n;
  while ((n = read(s, buf, sizeof buf)) > 0) resp.append(buf, n);
  close(s);
  return resp;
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
    if (c.status == 1) EXPECT_NE(zv.err().find("level=ERROR msg=fatal"), std::string::npos);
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

TEST_F(ServerProgramTest, DesktopRefusesShortSecrets) {
  ServerProcess zv({"-desktop"}, Env(0));
  zv.WriteStdin(std::string(31, 'T') + "\n" + std::string(40, 'N') + "\n");
  EXPECT_EQ(zv.Wait(), 1);
  EXPECT_NE(zv.err().find("desktop: expected two launch secrets on stdin"), std::string::npos);
  EXPECT_TRUE(zv.out().empty());
  EXPECT_FALSE(fs::exists(data_));  // nothing touched before the secrets
}

}  // namespace
}  // namespace zv
