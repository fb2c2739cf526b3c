// The desktop gate: in desktop mode the server is private to the desktop app that started it.
#pragma once

#include <optional>
#include <string>

#include "http/request.h"
#include "http/server.h"

namespace zv::api {

// Filled at start-up from the two launch secrets and the bound port. Never logged.
struct DesktopGate {
  std::string token;   // the first launch secret: header "X-ZV-Token" or cookie "zv_desktop"
  std::string native;  // the second: header "X-ZV-Native", the desktop app itself
  std::string host;    // the only Host header accepted, "127.0.0.1:<port>"
};

// Passes a request whose Host equals gate.host and whose token matches; answers 403
// "forbidden" (plain text) otherwise, with a warning log line.
http::Handler WithDesktopGate(const DesktopGate& gate, http::Handler next);

// True when the request comes from the desktop app itself: desktop mode, a native secret was
// given, and "X-ZV-Native" equals it (constant-time).
bool NativeRequest(const std::optional<DesktopGate>& gate, const http::Request& req);

// Constant-time equality of two texts (the length is not secret).
bool SecretEquals(std::string_view a, std::string_view b);

}  // namespace zv::api
