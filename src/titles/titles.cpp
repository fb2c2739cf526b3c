/*
 * Derives a readable title from a file name by a fixed chain of rewrites. FromFilename cuts off
 * the directories and Clean does the rest: patterns strip the extension, release tail, brackets
 * and technical tokens, a filter keeps only permitted characters, then TidyTokens and FixCase
 * settle words and letter case. The order matters, since later steps rely on separators already
 * being spaces. The compiled patterns are shared by the calls and are only read after first use.
 */
#include "titles/titles.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::titles {
namespace {

// Compiled once, on first use; RE2 objects are safe to share between threads.
struct Patterns {
  RE2 extension{R"((?i)\.(mp4|m4v|mov|mkv|webm|avi|wmv|flv|mpe?g|ts|m2ts|mts|3gp|ogv|vob)$)"};
  RE2 bracketed{R"(\[[^\]]*\]|\{[^}]*\}|【[^】]*】)"};
  RE2 parenthesised{R"(\(([^)]*)\))"};
  RE2 copy_suffix{R"((?i)(\s*\((\d{1,2}|copy)\)|\s+copy(\s+\d+)?|\s*-\s*copy)$)"};
  RE2 release_tail{
      R"((?i)[\s._-](x26[45]|h\.?26[45]|hevc|xvid|web-?dl|web-?rip|blu-?ray|bd-?rip|aac|ac3|dts|\d{3,4}p)[-.@][a-z0-9]+$)"};
  RE2 junk{
      R"((?i)\b(\d{3,4}p|[48]k|uhd|fhd|qhd|x26[45]|h\.?26[45]|hevc|avc|aac(2\.0)?|ac3|e?ac-?3|dts|)"
      R"(web-?dl|web-?rip|blu-?ray|br-?rip|bd-?rip|hd-?rip|dvd-?rip|hdtv|1[02]-?bit|8-?bit|hdr(10)?|)"
      R"(sdr|\d{2,3}fps|proper|repack|remux|yify|rarbg|xvid|divx|mp4|mkv)\b)"};
  RE2 empty_parens{R"(\(\s*\))"};
  RE2 inner_dot{R"(\.(\S))"};
  RE2 dash_run{R"(\s*-\s*-+\s*)"};
};

const Patterns& P() {
  static const Patterns* patterns = new Patterns();  // lives until the process ends
  return *patterns;
}

constexpr std::string_view kSmallWords[] = {"a",  "an", "and", "as", "at", "but", "by", "for", "in",
                                            "of", "on", "or",  "the", "to", "vs",  "via", "with"};

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string Trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return std::string(s.substr(b, e - b + 1));
}

constexpr std::string_view kWhite = " \t\n\r\f\v";

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsAsciiSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsAsciiSpace(s[i])) ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Calls `each` for every code point of `s`; an invalid byte is handed over as -1 with length 1.
void ForEachCodePoint(std::string_view s, const std::function<void(int32_t, std::string_view)>& each) {
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // The decoder reports a bad sequence with a negative result; stepping a single byte keeps the
    // loop moving and lets the following bytes be tried afresh.
    if (n <= 0) {
      cp = -1;
      n = 1;
    }
    each(cp, s.substr(i, n));
    i += n;
  }
}

void AppendCodePoint(std::string& out, int32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), n);
}

bool IsLetter(int32_t cp) {
  if (cp < 0) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(int32_t cp) { return cp >= 0 && utf8proc_category(cp) == UTF8PROC_CATEGORY_ND; }

// Invalid bytes, handed over as -1, are refused, and so are combining marks, which are not in the
// letter categories. The range check must come before the cast to char, or a large code point
// could be cut down to an allowed ASCII character.
bool Allowed(int32_t cp) {
  if (IsLetter(cp) || IsDigit(cp)) return true;
  return cp >= 0 && cp < 128 && std::string_view(" -&,!?':().#+").find(char(cp)) != std::string_view::npos;
}

// Replaces every match of `re` in `s` by what `replace` makes of its capture groups (group 0
// is the whole match).
std::string ReplaceEach(const std::string& s, const RE2& re,
                        const std::function<std::string(const std::vector<re2::StringPiece>&)>& replace) {
  // One slot more than the pattern has groups, for the whole match. The slots point into `s` and
  // are not copies.
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(n);
  std::string out;
  size_t pos = 0;
  while (pos <= s.size() && re.Match(s, pos, s.size(), RE2::UNANCHORED, groups.data(), n)) {
    size_t start = groups[0].data() - s.data();
    size_t end = start + groups[0].size();
    out.append(s, pos, start - pos);
    out += replace(groups);
    if (end == start) {  // an empty match: keep one character and move on
      if (end < s.size()) out += s[end];
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (pos < s.size()) out.append(s, pos);
  return out;
}

void ReplaceAll(std::string& s, const RE2& re, std::string_view rewrite) {
  RE2::GlobalReplace(&s, re, re2::StringPiece(rewrite.data(), rewrite.size()));
}

// Composed forms, so that a name in decomposed form (as macOS file systems give them) keeps its
// accented letters instead of losing their combining marks in the character filter.
std::string Composed(std::string_view s) {
  // utf8proc_NFC reads up to a terminating NUL, which a string_view need not have, so it gets a
  // copy. Its result comes from malloc and is released with free.
  std::string in(s);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> nfc(
      utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(in.c_str())), &std::free);
  if (!nfc) return in;  // not valid UTF-8: the character filter deals with it
  return std::string(reinterpret_cast<const char*>(nfc.get()));
}

std::string WithoutExtension(std::string s) {
  RE2::Replace(&s, P().extension, "");
  return s;
}

}  // namespace

std::string FromFilename(std::string_view path) {
  size_t slash = path.rfind('/');
  return Clean(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Clean(std::string_view name) {
  const Patterns& p = P();
  // The trimmed name is kept, since the last line falls back to it when the steps below remove
  // everything.
  const std::string n = Trim(Composed(name), kWhite);
  std::string s = WithoutExtension(n);

  // Puts back only the technical token, so ".x264-GROUP" becomes " x264", which the junk pass then
  // removes. Without this step "GROUP" would stay in the title, as no other pattern knows it.
  RE2::Replace(&s, p.release_tail, " \\1");
  ReplaceAll(s, p.bracketed, " ");
  // A parenthesis goes when nothing but technical tokens is inside, as in "(1080p)"; otherwise it
  // stays, as in "(2010)" or "(Live)".
  s = ReplaceEach(s, p.parenthesised, [&](const std::vector<re2::StringPiece>& g) {
    std::string inner(g[1].data(), g[1].size());
    ReplaceAll(inner, p.junk, "");
    if (Trim(inner, kWhite).empty()) return std::string(" ");
    return std::string(g[0].data(), g[0].size());
  });
  ReplaceAll(s, p.junk, " ");
  for (char& c : s) {
    if (c == '_') c = ' ';
  }

  // With no space inside, dots and dashes are taken as the separators and all become spaces.
  // Otherwise only a dot directly followed by a character does, so "Dr. Jones - Part 1" keeps both
  // its dot and its dash.
  if (Trim(s, kWhite).find(' ') == std::string::npos) {
    for (char& c : s) {
      if (c == '.' || c == '-') c = ' ';
    }
  } else {
    ReplaceAll(s, p.inner_dot, " \\1");
  }

  // Second pass: an underscore counts as a word character, so in "2019___DVDRip" the first pass
  // found no word boundary before "DVDRip". Now that underscores are spaces, it matches.
  ReplaceAll(s, p.junk, " ");
  std::string filtered;
  ForEachCodePoint(s, [&](int32_t cp, std::string_view bytes) {
    if (Allowed(cp)) {
      filtered += bytes;
    } else {
      filtered += ' ';
    }
  });
  s = std::move(filtered);

  ReplaceAll(s, p.empty_parens, " ");
  s = TidyTokens(s);
  // The suffix pattern matches only at the very end, so it has to run after TidyTokens has dropped
  // trailing white space and dashes.
  RE2::Replace(&s, p.copy_suffix, "");
  ReplaceAll(s, p.dash_run, " - ");
  s = FixCase(Trim(s, " -.,:#+&"));

  if (!s.empty()) return s;
  return Trim(WithoutExtension(n), kWhite);
}

std::string TidyTokens(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string w : Words(text)) {
    if (w.find_first_not_of(".,:;#+&'") == std::string::npos) continue;
    if (w.find_first_not_of('-') == std::string::npos) {
      // A dash is kept only between words, and a run of them counts once: "- a -- b -" gives "a -
      // b".
      if (!kept.empty() && kept.back() != "-") kept.emplace_back("-");
      continue;
    }
    size_t last = w.find_last_not_of('.');
    // Trailing dots go only after pure digits: "2019." becomes "2019" while "Mr." keeps its dot.
    if (last + 1 < w.size()) {
      std::string_view stem(w.data(), last + 1);
      if (stem.find_first_not_of("0123456789") == std::string_view::npos) w.resize(last + 1);
    }
    // Words of dashes alone were handled above, so a character other than a dash is sure to be
    // found.
    w.erase(0, w.find_first_not_of('-'));
    kept.push_back(std::move(w));
  }
  while (!kept.empty() && kept.back() == "-") kept.pop_back();
  return Join(kept);
}

std::string FixCase(std::string_view text) {
  std::vector<std::string> words = Words(text);
  // One word with a leading capital and a later lower-case letter is taken as a sign that the text
  // has its own casing, and all of it is returned as it came: "Tour" protects "eBike".
  for (const std::string& w : words) {
    int index = 0;
    bool upper_first = false, lower_after = false;
    ForEachCodePoint(w, [&](int32_t cp, std::string_view) {
      if (index == 0) upper_first = cp >= 0 && utf8proc_isupper(cp);
      if (index > 0 && cp >= 0 && utf8proc_islower(cp)) lower_after = true;
      ++index;
    });
    if (index >= 2 && upper_first && lower_after) return std::string(text);
  }

  for (size_t i = 0; i < words.size(); ++i) {
    std::string lower;
    ForEachCodePoint(words[i], [&](int32_t cp, std::string_view bytes) {
      if (cp < 0) {
        lower += bytes;
      } else {
        AppendCodePoint(lower, utf8proc_tolower(cp));
      }
    });
    bool small = false;
    // Small words stay in lower case only between other words; the first and last word are
    // capitalised regardless.
    if (i > 0 && i + 1 < words.size()) {
      for (std::string_view sw : kSmallWords) small = small || lower == sw;
    }
    if (!small) {
      std::string cased;
      bool done = false;
      ForEachCodePoint(lower, [&](int32_t cp, std::string_view bytes) {
        // Looks for the first letter, not the first character, so "(live" becomes "(Live" and
        // "2nd" becomes "2Nd".
        if (!done && IsLetter(cp)) {
          AppendCodePoint(cased, utf8proc_toupper(cp));
          done = true;
        } else {
          cased += bytes;
        }
      });
      lower = std::move(cased);
    }
    words[i] = std::move(lower);
  }
  return Join(words);
}

}  // namespace zv::titles
