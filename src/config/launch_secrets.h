// The desktop hand-shake's input side: two launch secrets on standard input, and the reader
// that keeps draining it afterwards.
#pragma once

#include <stop_token>
#include <string>

#include "base/error.h"

namespace zv::config {

struct LaunchSecrets {
  std::string token;   // the desktop token (X-ZV-Token, zv_desktop cookie)
  std::string native;  // the native secret (X-ZV-Native)
};

// A buffered reader over one file descriptor (4096-byte buffer).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its newline; an error at end of input before a newline.
  Result<std::string> ReadLine();
  // Reads and discards until end of input or a read error (returns true), or until `stop`
  // is requested (returns false).
  bool Drain(const std::stop_token& stop);

 private:
  int fd_;
  char buf_[4096];
  size_t start_ = 0;
  size_t end_ = 0;
};

// Reads two lines, each trimmed of white space and at least 32 characters long; else the error
// "desktop: expected two launch secrets on stdin".
Result<LaunchSecrets> ReadLaunchSecrets(LineReader& reader);

}  // namespace zv::config
