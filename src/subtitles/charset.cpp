#include "subtitles/charset.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/utf8.h"

namespace zv::subtitles {
namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// The whole of `bytes` converted from `charset` to UTF-8; nullopt when a byte sequence has no
// meaning in that charset.
std::optional<std::string> Convert(std::string_view bytes, const std::string& charset) {
  iconv_t raw = iconv_open("UTF-8", charset.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, IconvCloser> cd(raw);
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in_ptr = const_cast<char*>(bytes.data());  // iconv's signature; it does not write
  size_t in_left = bytes.size();
  size_t done = 0;
  while (in_left > 0) {
    char* out_ptr = out.data() + done;
    size_t out_left = out.size() - done;
    size_t rc = iconv(raw, &in_ptr, &in_left, &out_ptr, &out_left);
    done = out.size() - out_left;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not this charset
    out.resize(out.size() * 2);
  }
  out.resize(done);
  return out;
}

// uchardet's likeliest charset for `bytes`, "" when it has no opinion.
std::string Detect(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> ud(uchardet_new(),
                                                                              uchardet_delete);
  if (!ud) return "";
  if (uchardet_handle_data(ud.get(), bytes.data(), bytes.size()) != 0) return "";
  uchardet_data_end(ud.get());
  const char* name = uchardet_get_charset(ud.get());
  return name ? name : "";
}

bool UsesC1Range(std::string_view bytes) {
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0x9f) return true;
  }
  return false;
}

// The Windows code page that extends an ISO-8859 set with letters in 0x80-0x9F.
std::string WindowsSuperset(const std::string& iso) {
  static constexpr std::pair<std::string_view, std::string_view> kSupersets[] = {
      {"ISO-8859-1", "WINDOWS-1252"},  {"ISO-8859-15", "WINDOWS-1252"},
      {"ISO-8859-2", "WINDOWS-1250"},  {"ISO-8859-7", "WINDOWS-1253"},
      {"ISO-8859-8", "WINDOWS-1255"},  {"ISO-8859-9", "WINDOWS-1254"},
      {"ISO-8859-13", "WINDOWS-1257"},
  };
  for (auto [from, to] : kSupersets) {
    if (iso == from) return std::string(to);
  }
  return iso;
}

}  // namespace

Result<Decoded> DecodeText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    std::string charset = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    auto text = Convert(bytes.substr(2), charset);
    if (!text || text->find('\0') != std::string::npos) {
      return Fail(Error::Invalid("not a text file: invalid " + charset));
    }
    return Decoded{std::move(*text), charset};
  }
  if (bytes.find('\0') != std::string_view::npos) {
    return Fail(Error::Invalid("not a text file: it contains NUL bytes"));
  }
  if (IsUtf8(bytes)) return Decoded{std::string(bytes), "UTF-8"};

  std::string charset = Detect(bytes);
  if (charset.starts_with("ISO-8859-") && UsesC1Range(bytes)) charset = WindowsSuperset(charset);
  // Without a usable guess the most common code page of subtitle files is the honest default;
  // the caller records which one was used.
  if (charset.empty() || charset == "ASCII" || charset.starts_with("UTF-")) {
    charset = "WINDOWS-1252";
  }
  if (auto text = Convert(bytes, charset)) return Decoded{std::move(*text), charset};
  // Windows-1252 leaves five bytes undefined; Latin-1 reads every byte.
  if (auto text = Convert(bytes, "ISO-8859-1")) return Decoded{std::move(*text), "ISO-8859-1"};
  return Fail(Error::Invalid("not a text file: no character set reads it"));
}

}  // namespace zv::subtitles
