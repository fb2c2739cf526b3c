/*
 * Converts between system-clock times and HTTP date text, in UTC and whole seconds. Formatting
 * writes one form; parsing tries three in turn and returns nullopt when none fits.
 */
#include "http/date.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace zv::http {

std::string FormatHttpDate(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  // Fixed English names, indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), keep the
  // output independent of the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view s) {
  std::string text(s);
  static constexpr const char* kFormats[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %e %H:%M:%S %Y",       // asctime
  };
  for (const char* fmt : kFormats) {
    // Zeroed for each format, so fields set by a failed attempt don't leak into the next.
    struct tm tm {};
    const char* end = strptime(text.c_str(), fmt, &tm);
    // A match must use up the whole text; trailing characters reject the format.
    if (end == nullptr || *end != '\0') continue;
    time_t secs = timegm(&tm);
    if (secs == static_cast<time_t>(-1)) continue;
    return std::chrono::system_clock::from_time_t(secs);
  }
  return std::nullopt;
}

}  // namespace zv::http
