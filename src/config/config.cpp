/*
 * Builds the configuration from the environment, with defaults that depend on the mode, and
 * formats a listening address for display. Load passes each variable through Env, then turns the
 * data folder into an absolute, normalised path.
 */
#include "config/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zv::config {
namespace {

std::string Env(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::string(fallback);
  return v;
}

// Falls back to the password database when HOME is unset or empty; an empty result makes Load keep
// "./data".
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

}  // namespace

Config Load(Mode mode) {
  const bool desktop = mode == Mode::kDesktop;
  Config c;
  c.desktop = desktop;
  c.addr = Env("ZV_ADDR", desktop ? "127.0.0.1:0" : "0.0.0.0:8420");
  std::string default_data = "./data";
  if (desktop) {
    if (std::string home = HomeDir(); !home.empty()) default_data = home + "/.zv";
  }
  c.data_dir = Env("ZV_DATA_DIR", default_data);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(c.data_dir, ec);
  // If the path cannot be made absolute, the folder stays as it was given.
  if (!ec) c.data_dir = absolute.lexically_normal().string();
  // Normalising keeps a trailing slash: "/srv/zv/" becomes "/srv/zv", while the root "/" stays.
  if (c.data_dir.size() > 1 && c.data_dir.back() == '/') c.data_dir.pop_back();
  c.ffmpeg = Env("ZV_FFMPEG", "ffmpeg");
  c.ffprobe = Env("ZV_FFPROBE", "ffprobe");
  c.dev = Env("ZV_DEV", "") == "1";
  c.share_addr = Env("ZV_SHARE_ADDR", "");
  return c;
}

std::string DisplayAddr(std::string_view addr) {
  // The last colon, since a bracketed IPv6 host has colons of its own.
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::string(addr);
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::string(addr);  // an IPv6 address without brackets has no port to split off
  }
  std::string shown(host);
  if (host.empty() || host == "0.0.0.0" || host == "::") shown = "localhost";
  // Puts back the brackets stripped above: "::1" with port 80 gives "[::1]:80".
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  return shown + ":" + std::string(port);
}

}  // namespace zv::config
