// Helpers shared by the multipart tests and its fuzz target: a body delivered in chosen chunk
// sizes, and a whole-body parse into plain values that can be compared.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/multipart.h"

namespace zv::http::testing {

// Hands out `data` in reads of the given sizes, cycling through them (0 counts as 1).
class ChunkedBody final : public BodyReader {
 public:
  ChunkedBody(std::string data, std::vector<size_t> sizes)
      : data_(std::move(data)), sizes_(std::move(sizes)) {
    if (sizes_.empty()) sizes_.push_back(data_.size() + 1);
  }
  Result<size_t> Read(std::span<char> buf) override {
    size_t want = std::max<size_t>(sizes_[next_++ % sizes_.size()], 1);
    size_t n = std::min({buf.size(), want, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::vector<size_t> sizes_;
  size_t next_ = 0;
  size_t pos_ = 0;
};

struct ParsedPart {
  std::string name;
  std::string filename;
  bool has_filename = false;
  std::string content_type;
  std::string data;
  bool operator==(const ParsedPart&) const = default;
};

struct Parsed {
  std::vector<ParsedPart> parts;
  std::optional<std::string> error;  // the first failure's message
  bool operator==(const Parsed&) const = default;
};

// Reads every part into memory; with `skip_odd_parts` the second, fourth... are left unread
// for NextPart to skip.
inline Parsed ParseAll(std::string_view content_type, std::string body, std::vector<size_t> sizes,
                       bool skip_odd_parts = false,
                       size_t window_bytes = MultipartReader::kWindowBytes) {
  Parsed out;
  ChunkedBody reader(std::move(body), std::move(sizes));
  auto mp = MultipartReader::Open(content_type, &reader, window_bytes);
  if (!mp) {
    out.error = mp.error().message();
    return out;
  }
  while (true) {
    auto next = mp->NextPart();
    if (!next) {
      out.error = next.error().message();
      return out;
    }
    if (!*next) return out;
    ParsedPart p{(*next)->name, (*next)->filename, (*next)->has_filename, (*next)->content_type,
                 ""};
    bool skip = skip_odd_parts && out.parts.size() % 2 == 1;
    while (!skip) {
      auto chunk = mp->ReadChunk();
      if (!chunk) {
        out.parts.push_back(std::move(p));
        out.error = chunk.error().message();
        return out;
      }
      if (chunk->empty()) break;
      p.data.append(*chunk);
    }
    out.parts.push_back(std::move(p));
  }
}

}  // namespace zv::http::testing
