// Subtitle files come in whatever encoding the tool that wrote them used: UTF-8, UTF-16 with a
// byte-order mark, or a single-byte code page chosen by the writer's locale. This turns their
// bytes into UTF-8 and says which encoding it read, so a wrong guess is visible, not silent.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zv::subtitles {

struct Decoded {
  std::string text;     // UTF-8, without a byte-order mark
  std::string charset;  // what the bytes were read as: "UTF-8", "UTF-16LE", "WINDOWS-1251", ...
};

// UTF-8 or UTF-16 by their byte-order marks, then UTF-8 when the bytes are valid UTF-8, then
// the single-byte code page a statistical detector (uchardet) finds likeliest. An ISO-8859 guess
// whose bytes use the range 0x80-0x9F is read as the matching Windows code page, which fills
// that range with letters where ISO has only control codes. kInvalid "not a text file" for
// bytes with NUL characters outside UTF-16, or that no candidate decodes.
Result<Decoded> DecodeText(std::string_view bytes);

}  // namespace zv::subtitles
