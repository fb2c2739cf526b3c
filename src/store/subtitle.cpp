/*
 * Stores subtitle text for searching and finds the line of it that best answers a query. A track's
 * text is kept as a body with one line per cue and a comma-separated list of start times; FindLine
 * pairs the two by position, so both must keep the same order. Query words are folded before
 * matching, and lines are reduced to a comparable form in Hits. The track rows themselves are
 * loaded and turned into JSON separately.
 */
#include "store/subtitle.h"

#include <utf8proc.h>

#include <charconv>
#include <cstdlib>

#include "store/words.h"

namespace zv::store {
namespace {

// Lower case without accents, as the index compares words ("Crème" finds "creme").
std::string Fold(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  // The length is passed explicitly, so the text need not end in a zero byte. utf8proc allocates
  // the result, which is freed once it has been copied.
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK |
                                                  UTF8PROC_CASEFOLD));
  // A negative result is an error, such as text that is not valid UTF-8; plain lower case is used
  // instead.
  if (n < 0) return Lower(text);
  std::string folded(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return folded;
}

bool Ascii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// Upper case is left out because the line has been lowered before this is asked.
bool AsciiWordChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

// How many of `words` (folded) begin a word of `line`. Most lines are ASCII: those are
// searched in place rather than split into words.
size_t Hits(const std::vector<std::string>& words, std::string_view line) {
  size_t hits = 0;
  if (Ascii(line)) {
    std::string lower(line);
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    for (const std::string& w : words) {
      // Tries later occurrences until one begins a word: in "party art", "art" at 1 follows a
      // letter and is passed over, and the one at 6 counts. Each word scores at most once a line.
      for (size_t at = lower.find(w); at != std::string::npos; at = lower.find(w, at + 1)) {
        if (at == 0 || !AsciiWordChar(lower[at - 1])) {
          ++hits;
          break;
        }
      }
    }
    return hits;
  }
  const std::vector<std::string> tokens = SearchTokens(Fold(line));
  for (const std::string& w : words) {
    for (const std::string& t : tokens) {
      if (t.starts_with(w)) {
        ++hits;
        break;
      }
    }
  }
  return hits;
}

}  // namespace

Result<std::vector<SubtitleTrack>> SelectSubtitleTracks(db::Conn& c, std::string_view video_id) {
  auto s = ZV_TRY(c.Prepare(
      "SELECT id, video_id, file, original_file, language, label, source, is_default, forced, "
      "cue_count, charset, base_offset FROM subtitle_tracks WHERE video_id = ? ORDER BY id"));
  s.BindAll(video_id);
  std::vector<SubtitleTrack> out;
  while (ZV_TRY(s.Step())) {
    // Values are taken by column number, so the order of the SELECT, these indexes and the fields
    // of SubtitleTrack must change together.
    out.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5), s.Text(6),
                   s.Int(7) != 0, s.Int(8) != 0, s.Int(9), s.Text(10), s.Double(11)});
  }
  return out;
}

Result<void> IndexSubtitleText(db::Conn& c, int64_t track_id, const SubtitleText& text) {
  std::string starts;
  for (int64_t ms : text.starts_ms) {
    if (!starts.empty()) starts += ',';
    starts += std::to_string(ms);
  }
  // Removes the old row first, so indexing again replaces it. For an encrypted video the insert
  // then selects nothing: its text is gone from the index and the call still succeeds.
  ZV_TRY(c.Run("DELETE FROM subtitle_text WHERE track_id = ?", track_id));
  return c.Run(
      "INSERT INTO subtitle_text(track_id, video_n, starts, body) SELECT t.id, v.n, ?, ? FROM "
      "subtitle_tracks t JOIN videos v ON v.id = t.video_id WHERE t.id = ? AND v.encrypted = 0",
      starts, text.body, track_id);
}

std::optional<SubtitleMatch> FindLine(const std::vector<std::string>& words,
                                      std::string_view starts, std::string_view body) {
  std::vector<std::string> folded;
  for (const std::string& w : words) {
    // A word that folds to nothing is dropped, because an empty string would match at the start of
    // any line.
    if (std::string f = Fold(w); !f.empty()) folded.push_back(std::move(f));
  }
  if (folded.empty()) return std::nullopt;
  size_t best_hits = 0;
  std::string_view best_line;
  size_t best_index = 0;
  size_t index = 0;
  for (size_t from = 0; from <= body.size(); ++index) {
    size_t end = body.find('\n', from);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(from, end - from);
    // Only a higher score replaces the best line, so the earliest wins a tie; a line with all the
    // words ends the search.
    if (const size_t hits = Hits(folded, line); hits > best_hits) {
      best_hits = hits;
      best_line = line;
      best_index = index;
      if (hits == folded.size()) break;
    }
    from = end + 1;
  }
  if (best_hits == 0) return std::nullopt;
  // The start of line best_index.
  int64_t ms = 0;
  size_t at = 0;
  // Walks to the same position in the list: index 2 of "0,1500,4200" gives 4200, or 4.2 seconds.
  // If the list is shorter than that, the time stays 0.
  for (size_t i = 0; i <= best_index && at <= starts.size(); ++i) {
    size_t end = starts.find(',', at);
    if (end == std::string_view::npos) end = starts.size();
    if (i == best_index) std::from_chars(starts.data() + at, starts.data() + end, ms);
    at = end + 1;
  }
  return SubtitleMatch{std::string(best_line), static_cast<double>(ms) / 1000.0, best_hits};
}

nlohmann::ordered_json ToJson(const SubtitleTrack& t) {
  nlohmann::ordered_json o;
  o["id"] = t.id;
  o["language"] = t.language;
  o["label"] = t.label;
  o["source"] = t.source;
  o["default"] = t.is_default;
  o["forced"] = t.forced;
  o["cues"] = t.cue_count;
  o["charset"] = t.charset;
  o["url"] = "/media/" + t.video_id + "/" + t.file;
  return o;
}

}  // namespace zv::store
