/*
 * Reads lines from a descriptor through a fixed buffer and takes the launch secrets from the first
 * two. ReadLine leaves the bytes after a newline between start_ and end_ for the next call. Drain
 * discards them, so it belongs after the secrets have been read.
 */
#include "config/launch_secrets.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv::config {
namespace {

constexpr size_t kMinSecretLength = 32;

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  size_t last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

}  // namespace

Result<std::string> LineReader::ReadLine() {
  std::string line;
  for (;;) {
    if (start_ < end_) {
      const char* nl = static_cast<const char*>(std::memchr(buf_ + start_, '\n', end_ - start_));
      if (nl != nullptr) {
        size_t n = static_cast<size_t>(nl - (buf_ + start_));
        line.append(buf_ + start_, n);
        // Steps over the newline too: for "ab\ncd" read from 0, n is 2 and start_ becomes 3, at
        // "c".
        start_ += n + 1;
        return line;
      }
      // No newline yet: keep this part and read on, so a line may be longer than the buffer.
      line.append(buf_ + start_, end_ - start_);
    }
    start_ = end_ = 0;
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::FromErrno("read", "stdin", errno));
    if (n == 0) return Fail(Error::Invalid("unexpected end of input"));
    end_ = static_cast<size_t>(n);
  }
}

bool LineReader::Drain(const std::stop_token& stop) {
  start_ = end_ = 0;
  while (!stop.stop_requested()) {
    // Wake up now and then to notice a stop: a blocked read could not be interrupted.
    pollfd pfd{fd_, POLLIN, 0};
    // The 250 ms limit bounds how long a stop request can go unnoticed.
    int ready = ::poll(&pfd, 1, 250);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;
    if (ready == 0) continue;
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
  }
  return false;
}

Result<LaunchSecrets> ReadLaunchSecrets(LineReader& reader) {
  auto fail = [] { return Fail(Error::Invalid("desktop: expected two launch secrets on stdin")); };
  LaunchSecrets s;
  for (std::string* secret : {&s.token, &s.native}) {
    auto line = reader.ReadLine();
    // A read error and an early end of input give the same message; the cause is dropped.
    if (!line) return fail();
    *secret = Trim(std::move(*line));
    if (secret->size() < kMinSecretLength) return fail();
  }
  return s;
}

}  // namespace zv::config
