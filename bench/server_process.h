// The programs a benchmark starts: tools such as ffmpeg, run to their end, and the zv server
// itself, with its own data folder on a free loopback port, stopped with SIGTERM when its object
// goes (and killed by the kernel should the benchmark die first). Output goes to log files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::bench {

// Runs argv (looked up in $PATH) to its end with its output appended to `log`; true on exit
// status 0.
bool RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& log);

class ServerProcess {
 public:
  // Starts `binary` and waits until GET /api/videos answers 200, then one more second for the
  // start-up work (the encoder probe, the scheduler's first pass) to finish before anything is
  // measured. Ends the program with a message when the server dies or does not answer within
  // `limit`.
  ServerProcess(const std::string& binary, const std::filesystem::path& data,
                const std::filesystem::path& log,
                std::chrono::seconds limit = std::chrono::seconds(120));
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // From the start to the first answer.
  double start_ms() const { return start_ms_; }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
  double start_ms_ = 0;
};

}  // namespace zv::bench
