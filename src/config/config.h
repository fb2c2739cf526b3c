// The server's configuration: one command-line option and six environment variables, read
// once at start and never changed.
#pragma once

#include <string>
#include <string_view>

namespace zv::config {

// The program's version, reported by the system endpoint and the desktop hand-shake.
inline constexpr std::string_view kVersion = "0.1.0";

enum class Mode { kServer, kDesktop };

struct Config {
  std::string addr;         // host:port to listen on
  std::string data_dir;     // absolute data folder (library folders and the catalogue)
  std::string ffmpeg;       // bare name looked up on PATH, or a path
  std::string ffprobe;
  bool dev = false;         // a separate development server serves the web client
  bool desktop = false;     // private back end of the desktop app
  std::string share_addr;   // LAN sharing listen address; empty for the default
};

// Reads ZV_ADDR, ZV_DATA_DIR, ZV_FFMPEG, ZV_FFPROBE, ZV_DEV and ZV_SHARE_ADDR. Unset and empty
// variables count as absent; values are used as they stand.
Config Load(Mode mode);

// The address as the "zv listening" line shows it: "localhost" for an empty or wildcard host,
// IPv6 hosts in brackets; the text unchanged when it is not host:port.
std::string DisplayAddr(std::string_view addr);

}  // namespace zv::config
