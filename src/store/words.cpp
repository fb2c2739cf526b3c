/*
 * Splits, cleans and measures UTF-8 text one code point at a time. Every scanning loop takes its
 * step from Decode, which moves forward even on malformed bytes, so the loops end on any input.
 * Words and SearchTokens share one splitter and differ only in lower-casing, and MatchesAll
 * compares prefixes against the latter. Character classes come from utf8proc's Unicode categories,
 * not from the locale.
 */
#include "store/words.h"

#include <utf8proc.h>

namespace zv::store {
namespace {

// Decodes the code point at `pos`; returns its length in bytes and -1 in `cp` for a byte that
// is not valid UTF-8 (which then counts as one separating byte).
size_t Decode(std::string_view text, size_t pos, utf8proc_int32_t& cp) {
  // The length is bounded by what remains, so a sequence cut off at the end is reported as an
  // error and not read past the view. Callers keep pos below the size.
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) {
    cp = -1;
    return 1;
  }
  return static_cast<size_t>(n);
}

// Combining marks are not in the list, so a letter followed by a separate accent ends its word
// there.
bool IsWordRune(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

// The control characters and 0x85 are listed by hand because their category is not a separator
// one.
bool IsSpaceRune(utf8proc_int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
      return true;
    default:
      break;
  }
  if (cp < 0x100) return false;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
         cat == UTF8PROC_CATEGORY_ZP;
}

void AppendRune(std::string& out, utf8proc_int32_t cp) {
  // UTF-8 needs at most four bytes per code point.
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::vector<std::string> Split(std::string_view text, bool lower) {
  std::vector<std::string> words;
  std::string cur;
  for (size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t cp;
    size_t n = Decode(text, pos, cp);
    if (IsWordRune(cp)) {
      if (lower) {
        AppendRune(cur, utf8proc_tolower(cp));
      } else {
        // Copies the original bytes; the lower-cased branch re-encodes, and its length may differ.
        cur.append(text.substr(pos, n));
      }
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      cur.clear();
    }
    pos += n;
  }
  // A word that reaches the end of the text has no separator to flush it.
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

}  // namespace

std::vector<std::string> Words(std::string_view text) { return Split(text, false); }

std::vector<std::string> SearchTokens(std::string_view text) { return Split(text, true); }

// Order is free and one text word may serve several entries: "ca" and "do" both match "Dog cats",
// but "og" does not.
bool MatchesAll(const std::vector<std::string>& words, std::string_view text) {
  if (words.empty()) return true;
  auto have = SearchTokens(text);
  for (const auto& w : words) {
    bool found = false;
    for (const auto& h : have) {
      if (h.starts_with(w)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::string CleanName(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t cp;
    size_t n = Decode(text, pos, cp);
    if (cp >= 0 && IsSpaceRune(cp)) {
      // A space is only remembered here and written before the next visible rune, so leading and
      // trailing white space vanish.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t cp;
    size_t n = Decode(text, pos, cp);
    if (cp < 0) {
      out.append(text.substr(pos, n));
    } else {
      AppendRune(out, utf8proc_tolower(cp));
    }
    pos += n;
  }
  return out;
}

// The result is a view into the caller's buffer and must not outlive it.
std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;  // one past the last rune that is not white space
  bool seen = false;
  for (size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t cp;
    size_t n = Decode(text, pos, cp);
    if (cp < 0 || !IsSpaceRune(cp)) {
      if (!seen) begin = pos;
      seen = true;
      // Moves on with every visible rune, so inner white space is kept and only the tail is
      // dropped.
      end = pos + n;
    }
    pos += n;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t cp;
    pos += Decode(text, pos, cp);
    if (cp < 0 || utf8proc_category(cp) != UTF8PROC_CATEGORY_ND) return false;
  }
  return true;
}

// An invalid byte counts as one.
size_t RuneCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    utf8proc_int32_t cp;
    pos += Decode(text, pos, cp);
  }
  return count;
}

}  // namespace zv::store
