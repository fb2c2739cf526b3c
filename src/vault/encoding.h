// The text encodings of keys and wrappings: base64 (standard or URL-safe, with or without
// padding) and unpadded base32 with the standard alphabet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::vault {

enum class B64 { kStd, kStdRaw, kUrlRaw };

std::string Base64Encode(std::string_view bytes, B64 form);
// nullopt for a character outside the alphabet, wrong padding or a length no encoding gives.
std::optional<std::string> Base64Decode(std::string_view text, B64 form);

std::string Base32Encode(std::string_view bytes);
// Unpadded, upper-case standard alphabet only.
std::optional<std::string> Base32Decode(std::string_view text);

std::string Hex(std::string_view bytes);

}  // namespace zv::vault
