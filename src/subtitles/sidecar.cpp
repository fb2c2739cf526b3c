/*
 * Decides whether a subtitle file belongs to a video by its name, and reads the track's tags from
 * the words between the video's name and the extension. MatchSidecar first checks the extension
 * and the shared stem, then takes the dot-separated words one by one; words it does not recognise
 * are gathered into the label.
 */
#include "subtitles/sidecar.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "subtitles/parse.h"

namespace zv::subtitles {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The language names people write into file names, with their two-letter codes.
std::string_view CodeOfName(std::string_view lower) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"english", "en"},  {"french", "fr"},     {"german", "de"},    {"spanish", "es"},
      {"italian", "it"},  {"portuguese", "pt"}, {"dutch", "nl"},     {"swedish", "sv"},
      {"danish", "da"},   {"norwegian", "no"},  {"finnish", "fi"},   {"polish", "pl"},
      {"czech", "cs"},    {"russian", "ru"},    {"ukrainian", "uk"}, {"greek", "el"},
      {"turkish", "tr"},  {"arabic", "ar"},     {"hebrew", "he"},    {"hindi", "hi"},
      {"japanese", "ja"}, {"korean", "ko"},     {"chinese", "zh"},   {"hungarian", "hu"},
      {"romanian", "ro"}, {"vietnamese", "vi"}, {"thai", "th"},      {"indonesian", "id"},
  };
  for (auto [name, code] : kNames) {
    if (lower == name) return code;
  }
  return "";
}

bool AllLetters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c); });
}

}  // namespace

std::optional<SidecarTags> MatchSidecar(std::string_view file_name, std::string_view video_stem) {
  if (!FormatFromName(file_name) || video_stem.empty()) return std::nullopt;
  // The dot is sure to exist, because FormatFromName has just found an extension.
  std::string_view rest = file_name.substr(0, file_name.rfind('.'));
  if (rest.size() < video_stem.size() ||
      Lower(rest.substr(0, video_stem.size())) != Lower(video_stem)) {
    return std::nullopt;
  }
  rest.remove_prefix(video_stem.size());
  if (!rest.empty() && rest[0] != '.') return std::nullopt;  // "trip2.srt" is not trip's
  SidecarTags tags;
  std::string label;
  while (!rest.empty()) {
    // `rest` starts with a dot on each round; removing it guarantees progress, even for
    // "trip..srt".
    rest.remove_prefix(1);
    size_t dot = rest.find('.');
    std::string_view word = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
    // The order of these tests matters. "cc" would pass as a two-letter language, so it is tested
    // earlier. "hi" is Hindi as the first language word, as in "trip.hi.srt", but means hearing
    // impaired in "trip.en.hi.srt".
    std::string lower = Lower(word);
    if (lower.empty()) continue;
    if (lower == "forced") {
      tags.forced = Forced::kYes;
    } else if (lower == "sdh" || lower == "cc" || (lower == "hi" && !tags.language.empty())) {
      tags.hearing_impaired = true;
    } else if (tags.language.empty() && (lower.size() == 2 || lower.size() == 3) &&
               AllLetters(lower)) {
      tags.language = lower;
    } else if (tags.language.empty() && !CodeOfName(lower).empty()) {
      tags.language = CodeOfName(lower);
    } else {
      if (!label.empty()) label += ' ';
      // Takes the word as written, so a label keeps its capitals.
      label += word;
    }
  }
  tags.label = std::move(label);
  return tags;
}

}  // namespace zv::subtitles
