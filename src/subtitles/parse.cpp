/*
 * Turns the bytes of a subtitle file into cues ordered by start time. ReadSubtitleFile checks the
 * size, decodes to UTF-8, picks a format and hands the text to that format's reader. The readers
 * split the text into lines, read times with Timestamp, bring the payload into WebVTT form and
 * pass it to a CueList, which filters, counts and finally sorts. Lines are views into the decoded
 * text, which must outlive the parse, while cues own their strings. What does not read as a cue is
 * skipped; a file left with no cues is an error.
 */
#include "subtitles/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "subtitles/charset.h"
#include "subtitles/webvtt.h"

namespace zv::subtitles {
namespace {

constexpr std::string_view kBlank = " \t";

// The result is a view into `s`; input of nothing but spaces and tabs gives an empty view, which
// the readers use as their test for a blank line.
std::string_view TrimView(std::string_view s) {
  size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           // The casts matter because tolower is undefined for negative values, which UTF-8 bytes
           // above 0x7F become where char is signed.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The lines of `text`, whatever its line endings ("\r\n", "\n" or a lone "\r").
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      // Text that ends in a line break gets no extra empty line: "a\n" gives one line, "a\n\n"
      // gives "a" and "".
      if (i < text.size()) lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, end - i));
    // "\r\n" must count as one break; taken as two, it would put a blank line after each line and
    // end cues early.
    i = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

// Reads a run of at most `max_digits` decimal digits at `pos`; nullopt when there is none.
std::optional<int64_t> Digits(std::string_view s, size_t& pos, size_t max_digits,
                              size_t* count = nullptr) {
  size_t start = pos;
  int64_t value = 0;
  // The digit cap also keeps `value` from overflowing. When no digit is found, `pos` stays where
  // it was.
  while (pos < s.size() && pos - start < max_digits &&
         std::isdigit(static_cast<unsigned char>(s[pos]))) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  if (count) *count = pos - start;
  return value;
}

// A timestamp "[h:]mm:ss[,.]fff" at `pos` in milliseconds. Hours may have any number of digits
// up to nine, the fraction one to three (",5" is half a second); SubRip's comma and WebVTT's
// and ASS's dot are both taken.
std::optional<int64_t> Timestamp(std::string_view s, size_t& pos) {
  std::array<int64_t, 3> parts{};
  size_t n = 0;
  for (;;) {
    // The first part may turn out to be hours, so it gets nine digits; later parts get two.
    // Nine-digit hours in milliseconds still fit easily in 64 bits.
    auto part = Digits(s, pos, n == 0 ? 9 : 2);
    if (!part) return std::nullopt;
    parts[n++] = *part;
    if (n == 3 || pos >= s.size() || s[pos] != ':') break;
    ++pos;
  }
  if (n < 2) return std::nullopt;
  int64_t hours = n == 3 ? parts[0] : 0;
  // Counting from the end makes "01:02" one minute and two seconds, while "01:02:03" has hours in
  // front.
  int64_t minutes = parts[n - 2];
  int64_t seconds = parts[n - 1];
  if (minutes > 59 || seconds > 59) return std::nullopt;
  int64_t millis = 0;
  if (pos < s.size() && (s[pos] == ',' || s[pos] == '.')) {
    ++pos;
    size_t digits = 0;
    auto fraction = Digits(s, pos, 3, &digits);
    if (!fraction) return std::nullopt;
    // Scales by the digits read: "5" is 500, "75" is 750, "250" stays 250. Digits past the third
    // are skipped, not rounded.
    millis = *fraction * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  return ((hours * 60 + minutes) * 60 + seconds) * 1000 + millis;
}

// The end may lie before the start here; CueList::Add drops such cues.
struct Timing {
  int64_t start_ms;
  int64_t end_ms;
};

// "start --> end" with anything after the end (WebVTT settings, SubRip coordinates).
std::optional<Timing> TimingLine(std::string_view line) {
  size_t arrow = line.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  std::string_view left = TrimView(line.substr(0, arrow));
  size_t pos = 0;
  auto start = Timestamp(left, pos);
  // The start time must fill everything left of the arrow, so a sentence that happens to contain
  // "-->" is not taken for a timing line.
  if (!start || pos != left.size()) return std::nullopt;
  std::string_view right = line.substr(arrow + 3);
  pos = right.find_first_not_of(kBlank);
  if (pos == std::string_view::npos) return std::nullopt;
  auto end = Timestamp(right, pos);
  if (!end) return std::nullopt;
  return Timing{*start, *end};
}

// Callers pass single bytes, which is sound for UTF-8 because the three escaped characters are
// ASCII and never occur inside a multi-byte sequence.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// SubRip text as a WebVTT payload line: <i>, <b> and <u> stay, every other tag (<font ...>)
// and ASS-style override blocks ("{\an8}") go, and the rest is escaped.
std::string SubRipLine(std::string_view line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // A brace without a backslash after it, or one that is never closed, is ordinary text and
    // stays.
    if (c == '{' && i + 1 < line.size() && line[i + 1] == '\\') {
      size_t close = line.find('}', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    if (c == '<') {
      size_t close = line.find('>', i);
      if (close != std::string_view::npos) {
        std::string_view tag = line.substr(i + 1, close - i - 1);
        bool closing = tag.starts_with('/');
        if (closing) tag.remove_prefix(1);
        // Style tags are rewritten in lower case, so "<I>" becomes "<i>". The match needs exactly
        // one letter, with no attributes.
        if (tag.size() == 1 && std::string_view("ibuIBU").find(tag[0]) != std::string_view::npos) {
          out += closing ? "</" : "<";
          out += static_cast<char>(std::tolower(static_cast<unsigned char>(tag[0])));
          out += '>';
          i = close + 1;
          continue;
        }
        // The slash was removed above, so this takes both "<font color=...>" and "</font>".
        if (StartsWithNoCase(tag, "font")) {
          i = close + 1;
          continue;
        }
      }
    }
    // A "<" that opened none of the tags above ends up here as text: "<3" becomes "&lt;3".
    AppendEscaped(out, std::string_view(&c, 1));
    ++i;
  }
  return out;
}

// Collects the cues of one file for all three readers, so that the same filter, limit and order
// apply to each format. Call Add per cue, then Finish once.
class CueList {
 public:
  Result<> Add(int64_t start_ms, int64_t end_ms, std::string text) {
    // Cleaning comes before the empty test, so a payload of blank lines is dropped too.
    text = CleanPayload(text);
    if (end_ms <= start_ms || text.empty()) return {};
    // Cues dropped above do not count; the first kept cue beyond the limit fails the whole file.
    if (cues_.size() == kMaxCues) {
      return Fail(Error::Invalid(fmt::format("subtitle file has more than {} cues", kMaxCues)));
    }
    cues_.push_back({start_ms, end_ms, std::move(text)});
    return {};
  }

  // Callable only on an rvalue, because it moves the cues out and leaves the list spent.
  Result<std::vector<Cue>> Finish(std::string_view format_name) && {
    if (cues_.empty()) {
      return Fail(Error::Invalid(fmt::format("not a subtitle file: no {} cue found", format_name)));
    }
    // Stable, so cues with the same start keep their order in the file.
    std::stable_sort(cues_.begin(), cues_.end(),
                     [](const Cue& a, const Cue& b) { return a.start_ms < b.start_ms; });
    return std::move(cues_);
  }

 private:
  std::vector<Cue> cues_;
};

// Searches for timing lines and ignores what stands between cues, so index numbers may be missing
// or wrong.
Result<std::vector<Cue>> ParseSubRip(std::string_view text) {
  std::vector<std::string_view> lines = Lines(text);
  CueList cues;
  size_t i = 0;
  while (i < lines.size()) {
    auto timing = TimingLine(lines[i]);
    ++i;
    if (!timing) continue;
    std::string payload;
    size_t first = i;
    while (i < lines.size() && !TrimView(lines[i]).empty()) {
      // A file that forgot the blank line between cues: the next timing line starts a cue, and
      // the number above it was that cue's index.
      if (TimingLine(lines[i])) {
        std::string_view prev = TrimView(lines[i - 1]);
        // With "One", "2" and then a timing line, the payload is "One\n2" and is cut back to
        // "One". A number that was the whole payload leaves it empty. `i > first` makes sure the
        // previous line belongs to this payload and is not the cue's own timing line.
        if (i > first && prev.find_first_not_of("0123456789") == std::string_view::npos) {
          size_t cut = payload.rfind('\n');
          payload.resize(cut == std::string::npos ? 0 : cut);
        }
        // `i` still points at the timing line, so the outer loop reads it as the next cue.
        break;
      }
      if (!payload.empty()) payload += '\n';
      payload += SubRipLine(lines[i]);
      ++i;
    }
    ZV_TRY(cues.Add(timing->start_ms, timing->end_ms, std::move(payload)));
  }
  return std::move(cues).Finish("SubRip");
}

Result<std::vector<Cue>> ParseWebVtt(std::string_view text) {
  std::vector<std::string_view> lines = Lines(text);
  // The signature must end the line or be followed by a space or tab, so "WEBVTTX" is refused.
  if (lines.empty() || !lines[0].starts_with("WEBVTT") ||
      (lines[0].size() > 6 && lines[0][6] != ' ' && lines[0][6] != '\t')) {
    return Fail(Error::Invalid("not a subtitle file: no WEBVTT header"));
  }
  CueList cues;
  size_t i = 1;
  while (i < lines.size()) {
    // One block per run of non-blank lines; a cue's timing line is its first or second.
    while (i < lines.size() && TrimView(lines[i]).empty()) ++i;
    size_t begin = i;
    while (i < lines.size() && !TrimView(lines[i]).empty()) ++i;
    if (begin == i) break;
    std::string_view head = lines[begin];
    // These blocks are passed over before looking for times, so an arrow inside a note cannot
    // start a cue.
    if (head.starts_with("NOTE") || head.starts_with("STYLE") || head.starts_with("REGION")) {
      continue;
    }
    size_t at = begin;
    auto timing = TimingLine(lines[at]);
    // A first line without an arrow may be a cue identifier, such as "intro", so the second line
    // is tried. `at` then marks the timing line, and the payload begins after it.
    if (!timing && at + 1 < i && lines[at].find("-->") == std::string_view::npos) {
      timing = TimingLine(lines[++at]);
    }
    if (!timing) continue;
    std::string payload;
    for (size_t k = at + 1; k < i; ++k) {
      if (!payload.empty()) payload += '\n';
      // Copied without escaping, since the text is already WebVTT and escaping would break its
      // tags.
      payload += lines[k];
    }
    ZV_TRY(cues.Add(timing->start_ms, timing->end_ms, std::move(payload)));
  }
  return std::move(cues).Finish("WebVTT");
}

// ASS dialogue text as a WebVTT payload: "\N" breaks lines, "\h" is a hard space, override
// blocks go except their italic, bold and underline switches, and a drawing ("\p1") is not text.
std::optional<std::string> AssText(std::string_view text) {
  std::string out;
  // Remembers which styles are on, so a repeated "{\i1}" does not write a second "<i>".
  std::array<bool, 3> open{};  // i, b, u
  constexpr std::string_view kStyles = "ibu";
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '{') {
      size_t close = text.find('}', i);
      // An override block that is never closed swallows the rest of the text.
      if (close == std::string_view::npos) close = text.size();
      std::string_view block = text.substr(i + 1, close - i - 1);
      for (size_t k = block.find('\\'); k != std::string_view::npos; k = block.find('\\', k + 1)) {
        std::string_view tag = block.substr(k + 1);
        // The digit test tells a drawing from other tags in p: "\p1" discards the whole cue,
        // "\pos(1,2)" does not, and "\p0" is ignored.
        if (tag.size() >= 2 && tag[0] == 'p' && tag[1] >= '1' && tag[1] <= '9') return std::nullopt;
        size_t style = tag.empty() ? std::string_view::npos : kStyles.find(tag[0]);
        // A 0 or 1 must follow the letter directly, so "\bord2" is not read as bold.
        if (style == std::string_view::npos || tag.size() < 2 || (tag[1] != '0' && tag[1] != '1')) {
          continue;
        }
        bool on = tag[1] == '1';
        if (on != open[style]) {
          out += on ? "<" : "</";
          out += kStyles[style];
          out += '>';
          open[style] = on;
        }
      }
      i = close + 1;
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == 'N' || n == 'n') {
        out += '\n';
        i += 2;
        continue;
      }
      if (n == 'h') {
        out += "\u00a0";
        i += 2;
        continue;
      }
    }
    AppendEscaped(out, std::string_view(&c, 1));
    ++i;
  }
  // Closes what the text left on, underline first and italic last: "{\b1}never closed" becomes
  // "<b>never closed</b>".
  for (size_t s = kStyles.size(); s-- > 0;) {
    if (open[s]) out += fmt::format("</{}>", kStyles[s]);
  }
  return out;
}

Result<std::vector<Cue>> ParseAss(std::string_view text) {
  // SSA and ASS both name ten fields, Text last; a Format line may order them otherwise.
  std::vector<std::string> fields = {"layer",   "start",   "end",     "style",  "name",
                                     "marginl", "marginr", "marginv", "effect", "text"};
  bool in_events = false;
  CueList cues;
  for (std::string_view raw : Lines(text)) {
    std::string_view line = TrimView(raw);
    if (line.starts_with('[')) {
      in_events = StartsWithNoCase(line, "[events]");
      continue;
    }
    // Style sections have Format lines of their own, which must not replace the field order used
    // for dialogue.
    if (!in_events) continue;
    if (StartsWithNoCase(line, "format:")) {
      fields.clear();
      std::string_view rest = line.substr(7);
      while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string name(TrimView(rest.substr(0, comma)));
        // Lower case, because the names are compared below with "start", "end" and "text".
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        fields.push_back(std::move(name));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      continue;
    }
    if (!StartsWithNoCase(line, "dialogue:") || fields.empty()) continue;
    std::string_view rest = line.substr(9);
    std::optional<int64_t> start, end;
    std::optional<std::string> payload;
    for (size_t f = 0; f < fields.size(); ++f) {
      // The last listed field takes the rest of the line, commas included, so "Second, with a
      // comma" stays whole.
      size_t comma = f + 1 == fields.size() ? std::string_view::npos : rest.find(',');
      std::string_view value = rest.substr(0, comma);
      size_t pos = 0;
      std::string_view trimmed = TrimView(value);
      if (fields[f] == "start") start = Timestamp(trimmed, pos);
      if (fields[f] == "end") end = Timestamp(trimmed, pos);
      if (fields[f] == "text") payload = AssText(value);
      // A line with too few commas stops here; a start, end or text not reached stays unset, and
      // the line is skipped below.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!start || !end || !payload) continue;
    ZV_TRY(cues.Add(*start, *end, std::move(*payload)));
  }
  return std::move(cues).Finish("ASS");
}

}  // namespace

std::string_view FormatName(Format format) {
  switch (format) {
    case Format::kSubRip:
      return "srt";
    case Format::kWebVtt:
      return "vtt";
    case Format::kAss:
      return "ass";
  }
  return "srt";
}

std::optional<Format> FormatFromName(std::string_view file_name) {
  // The last dot counts, so "trip.en.srt" is SubRip; a name ending in a dot has no known
  // extension.
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(file_name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  if (ext == "srt") return Format::kSubRip;
  if (ext == "vtt") return Format::kWebVtt;
  if (ext == "ass" || ext == "ssa") return Format::kAss;
  return std::nullopt;
}

Format SniffFormat(std::string_view text, std::optional<Format> hint) {
  // Looks at the first line alone, or at the whole text if it has no line break.
  std::string_view head = TrimView(text.substr(0, text.find_first_of("\r\n")));
  if (head.starts_with("WEBVTT")) return Format::kWebVtt;
  if (StartsWithNoCase(head, "[script info]")) return Format::kAss;
  return hint.value_or(Format::kSubRip);
}

Result<std::vector<Cue>> ParseCues(std::string_view text, Format format) {
  switch (format) {
    case Format::kSubRip:
      return ParseSubRip(text);
    case Format::kWebVtt:
      return ParseWebVtt(text);
    case Format::kAss:
      return ParseAss(text);
  }
  return ParseSubRip(text);
}

Result<ReadFile> ReadSubtitleFile(std::string_view bytes, std::string_view file_name) {
  // Comes first, so an oversized file costs no decoding or parsing.
  if (bytes.size() > kMaxFileBytes) {
    return Fail(
        Error::Invalid(fmt::format("subtitle file is larger than {} MiB", kMaxFileBytes >> 20)));
  }
  Decoded decoded = ZV_TRY(DecodeText(bytes));
  Format format = SniffFormat(decoded.text, FormatFromName(file_name));
  std::vector<Cue> cues = ZV_TRY(ParseCues(decoded.text, format));
  return ReadFile{std::move(cues), format, std::move(decoded.charset)};
}

}  // namespace zv::subtitles
