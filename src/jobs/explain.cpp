/*
 * Turns an error into the text a user reads, and replaces data folder paths in such text. Explain
 * goes by the error's kind first and searches the message for known phrases only when the kind
 * doesn't settle it. HidePaths stands apart: it copies the text from left to right and swaps each
 * path as it meets it. Neither calls the other, and the phrase table is constant once built.
 */
#include "jobs/explain.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace zv::jobs {
namespace {

struct Row {
  std::vector<std::string_view> patterns;
  std::string_view explanation;
};

// Row order matters: Explain takes the first row with a match, so "hdiutil: No space left on
// device" is explained as a full disk, not as a workspace failure. Patterns must be lower-case,
// because they are searched in lower-cased text. The timeout row must stay last, since Explain
// fetches it with back() for deadlines.
const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
      {{"no space left on device", "disk full", "not enough space"},
       "The disk is full. Free up some space, then retry."},
      {{"permission denied", "operation not permitted", "read-only file system"},
       "zv couldn't read or write one of the files (permission denied). Check the library "
       "folder's permissions, then retry."},
      {{"hdiutil", "secure.sparseimage"},
       "The encrypted workspace couldn't be opened. Make sure there's free disk space, then "
       "retry."},
      {{"vault: encrypted file is damaged"},
       "An encrypted file is damaged or was changed, so it can't be decrypted."},
      {{"moov atom not found", "invalid data found when processing input",
        "could not find codec parameters", "unknown duration", "end of file", "truncat",
        "corrupt", "error while decoding", "invalid nal unit"},
       "The video file looks damaged or incomplete, so it can't be read."},
      {{"decoder not found", "decoder (codec", "unknown decoder", "no decoder",
        "unsupported codec", "codec not currently supported", "could not open decoder"},
       "This video uses a format zv can't decode."},
      {{"error while opening encoder", "videotoolbox", "vtcompressionsession", "encoder not found",
        "unknown encoder", "error initializing output stream"},
       "The video couldn't be encoded. Retry, or choose another encoder or quality in Settings "
       "→ Processing."},
      {{"no such file or directory", "video file not ready", "is missing", "file not found"},
       "A file this job needs is missing. Reprocess the video, or check that the library folder "
       "is still there."},
      {{"signal: killed", "deadline exceeded", "timed out", "timeout"},
       "The job was stopped before it finished (it may have run out of time or memory). Retry "
       "it."},
  };
  return rows;
}

constexpr std::string_view kGeneric =
    "Something went wrong. Retry it, and if it fails again the details below say more.";

// A blank string has to return early, as there is no first character to count from. For "  a b \n"
// the bounds are 2 and 4, which keeps the 3 characters "a b".
std::string Trim(std::string_view s) {
  constexpr std::string_view kWhite = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(kWhite) - b + 1));
}

std::string With(std::string_view explanation, const std::string& text) {
  return std::string(explanation) + "\n\n" + text;
}

}  // namespace

std::string HidePaths(std::string_view text, std::string_view root, std::string_view own_name) {
  // The names zv gives inside its data folder hold no blanks, colons, quotes or commas.
  constexpr std::string_view kEnds = " :'\",\n\t";
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  // An empty root would match at every position without moving `at` forward, and "/" would match
  // every absolute path.
  if (root.empty() || root == "/") return std::string(text);
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = text.find(root, at)) != std::string_view::npos;) {
    size_t end = hit + root.size();
    // Only the root itself or a path below it: "/data2" is not inside "/data".
    if (end < text.size() && text[end] != '/' && kEnds.find(text[end]) == std::string_view::npos) {
      out.append(text.substr(at, end - at));
      at = end;
      continue;
    }
    // The search starts after the root, so a blank within the root itself doesn't cut the path
    // short.
    size_t stop = text.find_first_of(kEnds, end);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view path = text.substr(hit, stop - hit);
    out.append(text.substr(at, hit - at));
    if (!own_name.empty()) {
      out.append(own_name);
    } else {
      out.append(path.substr(path.rfind('/') + 1));
    }
    at = stop;
  }
  out.append(text.substr(at));
  return out;
}

std::string Explain(const Error& err) {
  std::string text = Trim(err.message());
  if (err.Is(ErrorKind::kInvalid)) return text;
  // The kind is enough here: "took too long" holds none of the phrases.
  if (err.Is(ErrorKind::kDeadline)) return With(Table().back().explanation, text);
  std::string lower = text;
  // Only this copy is lowered; the user sees `text` in its own case. The unsigned char parameter
  // matters because tolower is undefined for negative values, which UTF-8 bytes can give as plain
  // char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const Row& row : Table()) {
    for (std::string_view p : row.patterns) {
      if (lower.find(p) != std::string::npos) return With(row.explanation, text);
    }
  }
  return With(kGeneric, text);
}

}  // namespace zv::jobs
