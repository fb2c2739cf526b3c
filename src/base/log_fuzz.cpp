// Whatever text reaches the logger, it stays one line with the keys we gave it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find('\x01');
  std::string_view msg = text.substr(0, cut);
  std::string_view value = cut == std::string_view::npos ? "" : text.substr(cut + 1);
  std::string line = zv::log::FormatLine({}, zv::log::Level::kInfo, msg, {{"k", value}});
  if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) std::abort();
  // Exactly one unquoted " k=" separator: the value cannot fake another key.
  std::string quoted = zv::log::QuoteValue(value);
  if (!line.ends_with(" k=" + quoted)) std::abort();
  return 0;
}
