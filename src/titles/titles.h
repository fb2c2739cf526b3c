// Readable titles from file names: "The.Big.Movie.2019.1080p.BluRay.x264-GROUP.mkv" becomes
// "The Big Movie 2019". Pure functions without state; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zv::titles {

// The title of the last element of `path` (after the last "/").
std::string FromFilename(std::string_view path);

// The title of one file name: extension, release-group tail, bracketed text, technical tokens
// and copy suffixes removed, separators turned into spaces, letter case fixed when the name
// has none of its own. A name made only of such tokens keeps its own text ("mkv.mkv" gives
// "mkv"); white space only gives "".
std::string Clean(std::string_view name);

// Steps of Clean, exposed for tests.
// Drops punctuation-only words and stray dashes, joins the words with single spaces.
std::string TidyTokens(std::string_view text);
// Title case for text without mixed case of its own; mixed-case text is returned unchanged.
std::string FixCase(std::string_view text);

}  // namespace zv::titles
