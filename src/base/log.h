// Structured log lines on standard error:
//   time=2026-12-15T12:00:00.123Z level=INFO msg="zv listening" addr=http://localhost:8420
// Values that are empty or contain spaces, quotes, '=' or control characters are quoted and
// escaped, so text from outside can never forge a second line or a key of its own.
// Thread-safe: each line is written with one call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zv::log {

enum class Level { kInfo, kWarn, kError };

// One key=value pair. Converting constructors keep call sites short:
//   log::Info("job failed, retrying", {{"id", job.id}, {"err", e.message()}});
struct Attr {
  Attr(std::string_view k, std::string_view v) : key(k), value(v) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, const char* v) : key(k), value(v) {}
  Attr(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  Attr(std::string_view k, int v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, long v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, long long v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, unsigned v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, unsigned long v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, double v);
  Attr(std::string_view k, std::chrono::nanoseconds v);

  std::string_view key;
  std::string value;
};

void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kInfo, msg, attrs);
}
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kWarn, msg, attrs);
}
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kError, msg, attrs);
}

// Formats one line without its newline (exposed for tests).
std::string FormatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view msg, std::initializer_list<Attr> attrs);

// Quotes a value if it needs quoting (exposed for tests).
std::string QuoteValue(std::string_view v);

// Duration text rounded to the millisecond: "12ms", "1.204s", "2m3.5s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Replaces where lines go (nullptr restores standard error). For tests.
void SetSinkForTesting(std::function<void(std::string_view line)> sink);

}  // namespace zv::log
