// Words of titles and searches: maximal runs of Unicode letters and decimal digits; every
// other character (and any byte that is not valid UTF-8) separates words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zv::store {

// The words of `text` as written.
std::vector<std::string> Words(std::string_view text);
// The words of `text`, lower-cased.
std::vector<std::string> SearchTokens(std::string_view text);
// True when every word is the beginning of some word of SearchTokens(text); an empty list
// matches anything. `words` must already be lower-case.
bool MatchesAll(const std::vector<std::string>& words, std::string_view text);
// The text split at white space and joined with single spaces.
std::string CleanName(std::string_view text);
// Lower-cased rune by rune; bytes that are not valid UTF-8 are kept.
std::string Lower(std::string_view text);
// Without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);
// True for a non-empty text made only of decimal digits (of any script).
bool AllDigits(std::string_view text);
// The number of code points of valid UTF-8 text.
size_t RuneCount(std::string_view text);

}  // namespace zv::store
