/*
 * Puts ffmpeg command lines together, runs them with RunProcess and turns the outcome into
 * progress calls, captured output or a short error. FFmpeg splits stdout into progress lines and
 * keeps only the end of stderr in a TailBuffer, from which LastLine takes the message. FFmpegOut
 * leaves stdout to the data ffmpeg writes. HasEncoder and HasFilter ask ffmpeg for its lists once
 * and answer from the stored names.
 */
#include "media/tools.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "base/subprocess.h"

namespace zv::media {
namespace {

constexpr size_t kMaxProgressLine = 64 * 1024;
constexpr size_t kMaxLastLine = 300;

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

Args WithPrefix(std::initializer_list<std::string_view> prefix, const std::string& bin,
                const Args& args) {
  Args argv;
  argv.reserve(prefix.size() + args.size() + 1);
  argv.emplace_back(bin);
  for (std::string_view p : prefix) argv.emplace_back(p);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

// Reports the share of `duration` done: 500000 µs of 2 s gives 0.25. Values that are not whole
// positive numbers, such as "N/A", are skipped. The cap at 0.999 leaves 1.0 to FFmpeg, which sends
// it only after success.
void HandleProgressLine(std::string_view line, double duration, const ProgressFunc& progress) {
  constexpr std::string_view kKey = "out_time_us=";
  if (!progress || duration <= 0 || !line.starts_with(kKey)) return;
  std::string_view value = line.substr(kKey.size());
  int64_t us = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), us, 10);
  if (ec != std::errc() || end != value.data() + value.size() || us < 1) return;
  progress(std::min(static_cast<double>(us) / 1e6 / duration, 0.999));
}

Result<void> Tools::FFmpeg(std::stop_token stop, const ProgressFunc& progress, const Args& args,
                           double duration) const {
  Args argv = WithPrefix({"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-progress",
                          "pipe:1", "-nostats"},
                         ffmpeg_bin_, args);
  TailBuffer tail;
  std::string line;
  bool overlong = false;  // an overlong line is skipped up to its end
  // Chunks may end anywhere in a line, so `line` carries the unfinished part over to the next
  // call.
  auto on_stdout = [&](std::string_view chunk) {
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (!overlong) {
        // Bounds the memory used when no newline arrives. The whole line is dropped, since a cut
        // one could be read as a wrong value.
        if (line.size() + piece.size() > kMaxProgressLine) {
          overlong = true;
          line.clear();
        } else {
          line.append(piece);
        }
      }
      if (nl == std::string_view::npos) return;
      if (!overlong) {
        std::string_view l = line;
        if (l.ends_with('\r')) l.remove_suffix(1);
        HandleProgressLine(l, duration, progress);
      }
      line.clear();
      overlong = false;
      chunk.remove_prefix(nl + 1);
    }
  };
  auto on_stderr = [&tail](std::string_view chunk) { tail.Write(chunk); };
  Result<void> status = RunProcess(argv, stop, on_stdout, on_stderr);
  // Comes before the status check, so a stopped run counts as cancelled whatever ffmpeg's exit
  // looked like.
  if (stop.stop_requested()) return Fail(Error::Cancelled());
  if (!status) {
    const Error& e = status.error();
    // A tool that could not be started: its own error, unchanged.
    if (e.kind() != ErrorKind::kInternal) return status;
    return Fail(Error(ErrorKind::kInternal, "ffmpeg: " + LastLine(tail.Contents(), &e)));
  }
  if (progress) progress(1.0);
  return {};
}

Result<std::string> Tools::FFmpegOut(std::stop_token stop, const Args& args) const {
  // No -progress pipe:1 here, unlike in FFmpeg: progress lines would mix with the output returned
  // from stdout.
  Args argv = WithPrefix({"-hide_banner", "-nostdin", "-y", "-loglevel", "error"}, ffmpeg_bin_, args);
  ProcessResult r = RunProcess(argv, stop);
  if (r.status) return std::move(r.out);
  // A cancellation passes through as it is; any other error keeps its kind and gets ffmpeg's last
  // line as its message.
  if (r.status.error().Is(ErrorKind::kCancelled)) return Fail(std::move(r.status).error());
  return Fail(Error(r.status.error().kind(), "ffmpeg: " + LastLine(r.err, &r.status.error())));
}

RunResult Tools::Run(std::stop_token stop, const std::string& executable, const Args& args) const {
  Args argv;
  argv.reserve(args.size() + 1);
  argv.push_back(executable);
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = RunProcess(argv, std::move(stop));
  return RunResult{std::move(r.out), std::move(r.err), std::move(r.status)};
}

bool Tools::HasEncoder(std::string_view name) const {
  // Runs once per Tools object, also with several threads calling. If the listing fails the set
  // stays empty, and later calls answer false without asking again.
  std::call_once(encoders_once_, [this] {
    RunResult r = Run(std::stop_token(), ffmpeg_bin_, {"-hide_banner", "-encoders"});
    if (r.status) encoders_ = ParseEncoderList(r.out);
  });
  return encoders_.contains(name);
}

bool Tools::HasFilter(std::string_view name) const {
  std::call_once(filters_once_, [this] {
    RunResult r = Run(std::stop_token(), ffmpeg_bin_, {"-hide_banner", "-filters"});
    if (r.status) filters_ = ParseFilterList(r.out);
  });
  return filters_.contains(name);
}

namespace {

// The second field of every line whose first field is `flags` characters long.
std::set<std::string, std::less<>> ParseToolList(std::string_view text, size_t flags) {
  std::set<std::string, std::less<>> names;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view fields[2];
    int n = 0;
    size_t pos = 0;
    while (n < 2) {
      pos = line.find_first_not_of(" \t\r", pos);
      if (pos == std::string_view::npos) break;
      size_t end = line.find_first_of(" \t\r", pos);
      // When the field reaches the end of the line, `end` is npos and serves as the length, which
      // substr reads as "up to the end".
      fields[n++] = line.substr(pos, end == std::string_view::npos ? end : end - pos);
      if (end == std::string_view::npos) break;
      pos = end;
    }
    // The width of the flags column tells entries from headings: with 6, " V....D libx264 ..."
    // yields "libx264".
    if (n == 2 && fields[0].size() == flags) names.emplace(fields[1]);
  }
  return names;
}

}  // namespace

std::set<std::string, std::less<>> ParseEncoderList(std::string_view text) {
  return ParseToolList(text, 6);
}

std::set<std::string, std::less<>> ParseFilterList(std::string_view text) {
  return ParseToolList(text, 3);
}

std::string LastLine(std::string_view output, const Error* error) {
  // Trimmed first, as a trailing newline would otherwise make the last line empty: "a\nb\n" gives
  // "b". Blank output falls back to the error's own message.
  std::string_view s = Trim(output);
  if (!s.empty()) {
    size_t nl = s.rfind('\n');
    std::string_view last = Trim(nl == std::string_view::npos ? s : s.substr(nl + 1));
    return std::string(last.substr(0, kMaxLastLine));
  }
  if (error) return error->message();
  return "unknown error";
}

std::string Ff(double seconds) { return fmt::format("{:.3f}", seconds); }

// Keeps the newest kLimit bytes: with kLimit - 1 stored, 3 new bytes push out the oldest 2. A
// chunk of kLimit or more replaces everything, which avoids growing the buffer first.
void TailBuffer::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (bytes.size() >= kLimit) {
    data_.assign(bytes.substr(bytes.size() - kLimit));
    return;
  }
  data_.append(bytes);
  if (data_.size() > kLimit) data_.erase(0, data_.size() - kLimit);
}

std::string TailBuffer::Contents() const {
  std::lock_guard lock(mu_);
  return data_;
}

}  // namespace zv::media
