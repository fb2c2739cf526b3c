// Plain blocking sockets to a server on 127.0.0.1, for the tests and benchmarks that talk to
// a running zv from outside: a free port to start it on, a connection, whole writes and reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::http::loopback {

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreePort();

// A connected socket (close-on-exec, Nagle off), or -1.
int Connect(uint16_t port);

// Writes all of `data`; false when the peer stopped reading (it answered early or went away).
bool SendAll(int fd, std::string_view data);

// Reads until the peer closes the connection.
std::string ReadToEnd(int fd);

}  // namespace zv::http::loopback
