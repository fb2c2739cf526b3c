/*
 * Turns a level, a message and key=value attributes into one text line and delivers it to standard
 * error or to a replacement sink. Write stamps the current time and lets FormatLine build the line
 * before it takes sink_mu, so the lock covers delivery and not formatting. The Attr constructors
 * store plain text; FormatLine does the quoting, so a value is escaped once.
 */
#include "base/log.h"

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace zv::log {
namespace {

std::mutex sink_mu;
std::function<void(std::string_view)> sink;  // guarded by sink_mu

const char* LevelName(Level level) {
  switch (level) {
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

bool NeedsQuoting(std::string_view v) {
  if (v.empty()) return true;
  // Unsigned, because a UTF-8 byte such as 0xC3 would be negative as a signed char and pass the c
  // <= ' ' test.
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) return true;
  }
  return false;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log
    }
    // write may accept only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Attr::Attr(std::string_view k, double v) : key(k), value(fmt::format("{}", v)) {}
Attr::Attr(std::string_view k, std::chrono::nanoseconds v) : key(k), value(FormatDuration(v)) {}

std::string QuoteValue(std::string_view v) {
  if (!NeedsQuoting(v)) return std::string(v);
  std::string out = "\"";
  for (unsigned char c : v) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Rounding comes before the unit is chosen, so 999.6 ms becomes 1000 and prints as "1s", not
  // "1000ms".
  long long ms = llround(duration<double, std::milli>(d).count());
  if (ms == 0) return "0s";
  std::string sign = ms < 0 ? "-" : "";
  ms = std::llabs(ms);
  if (ms < 1000) return fmt::format("{}{}ms", sign, ms);
  long long minutes = ms / 60000;
  long long rest = ms % 60000;
  // 123500 ms leaves 2 minutes and a rest of 3500, so "3.500" is trimmed to "3.5" and the result
  // is "2m3.5s". The point stops the trimming: "10.000" ends as "10", not "1".
  std::string secs = fmt::format("{}.{:03d}", rest / 1000, rest % 1000);
  while (secs.back() == '0') secs.pop_back();
  if (secs.back() == '.') secs.pop_back();
  if (minutes > 0) return fmt::format("{}{}m{}s", sign, minutes, secs);
  return fmt::format("{}{}s", sign, secs);
}

std::string FormatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view msg, std::initializer_list<Attr> attrs) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string line = fmt::format("time={:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z level={} msg=",
                                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                 tm.tm_min, tm.tm_sec, ms % 1000, LevelName(level));
  line += QuoteValue(msg);
  for (const Attr& a : attrs) {
    line += ' ';
    line += NeedsQuoting(a.key) ? QuoteValue(a.key) : std::string(a.key);
    line += '=';
    line += QuoteValue(a.value);
  }
  return line;
}

void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string line = FormatLine(std::chrono::system_clock::now(), level, msg, attrs);
  std::lock_guard lock(sink_mu);
  if (sink) {
    // The sink runs with sink_mu held, so it must not log or replace the sink itself.
    sink(line);
    return;
  }
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

void SetSinkForTesting(std::function<void(std::string_view)> s) {
  std::lock_guard lock(sink_mu);
  sink = std::move(s);
}

}  // namespace zv::log
