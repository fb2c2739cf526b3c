// Checking text that comes from outside (file names, subtitle files) for UTF-8.
#pragma once

#include <string_view>

namespace zv {

// Whether `s` is well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsUtf8(std::string_view s);

}  // namespace zv
