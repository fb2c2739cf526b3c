/*
 * Turns cues into WebVTT text and cue payloads into plain words. CleanPayload makes text fit to
 * stand inside a cue; WriteWebVtt copies cue text unchanged, so that cleaning has to come before
 * it. PlainText serves readers instead and drops the markup.
 */
#include "subtitles/webvtt.h"

#include <fmt/format.h>

#include <utility>

namespace zv::subtitles {

std::string CleanPayload(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    size_t last = line.find_last_not_of(" \t");
    // Skipping blank lines also swallows the empty piece between the "\r" and "\n" of a CRLF.
    if (last != std::string_view::npos) {
      if (!out.empty()) out += '\n';
      out += line.substr(0, last + 1);
    }
    i = end + 1;
  }
  for (size_t at = out.find("-->"); at != std::string::npos; at = out.find("-->", at)) {
    out.replace(at + 2, 1, "&gt;");
  }
  return out;
}

// Hours are not wrapped and grow past two digits when needed; 3723004 ms gives "01:02:03.004", and
// a negative time counts as zero.
std::string VttTimestamp(int64_t ms) {
  if (ms < 0) ms = 0;
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                     ms % 1000);
}

std::string WriteWebVtt(std::span<const Cue> cues) {
  std::string out = "WEBVTT\n";
  for (const Cue& cue : cues) {
    out += '\n';
    out += VttTimestamp(cue.start_ms);
    out += " --> ";
    out += VttTimestamp(cue.end_ms);
    out += '\n';
    out += cue.text;
    out += '\n';
  }
  return out;
}

std::string PlainText(std::string_view payload) {
  static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "}, {"&lrm;", ""}, {"&rlm;", ""},
  };
  std::string out;
  size_t i = 0;
  while (i < payload.size()) {
    char c = payload[i];
    if (c == '<') {
      size_t close = payload.find('>', i);
      // A tag that is never closed takes the rest of the payload with it.
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (c == '&') {
      bool matched = false;
      // Each reference is decoded once and stepped over, so "&amp;lt;" comes out as "&lt;" and not
      // as "<".
      for (auto [ref, text] : kReferences) {
        if (payload.substr(i).starts_with(ref)) {
          out += text;
          i += ref.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    if (c == '\n' || c == '\r') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) {
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // A hard space from ASS reads as a space too.
  for (size_t at = out.find("\u00a0"); at != std::string::npos; at = out.find("\u00a0", at)) {
    // The hard space is two bytes in UTF-8, hence the length 2.
    out.replace(at, 2, " ");
  }
  return out;
}

}  // namespace zv::subtitles
