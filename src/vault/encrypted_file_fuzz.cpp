// The encrypted-file reader either answers exactly the plain bytes or fails: whatever bytes a
// file holds, no read returns anything else and nothing crashes. Mode 0 reads the input as an
// encrypted file; mode 1 encrypts the input, changes one byte chosen by the input (or none),
// and reads it back through a table of seeks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "base/file.h"
#include "vault/encrypted_file.h"

namespace {

using zv::vault::Reader;
using zv::vault::SecretBytes;

const SecretBytes& Key() {
  static const SecretBytes key(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>("0123456789abcdef0123456789abcdef"), 32));
  return key;
}

std::string TempPath(const char* what) {
  return "/tmp/zv-vault-fuzz-" + std::to_string(getpid()) + "-" + what;
}

// Reads at the offsets in `seeks`; every successful read must match `plain` when given.
void ReadBack(const std::string& path, const std::string* plain, const uint8_t* seeks, size_t n) {
  auto opened = Reader::Open(Key(), "video.mp4", path);
  if (!opened) return;
  Reader& r = **opened;
  std::string buf(70'000, '\0');
  for (size_t i = 0; i + 3 <= n; i += 3) {
    uint64_t size = r.Size();
    int64_t offset = size == 0 ? seeks[i] : static_cast<int64_t>(
        (uint64_t{seeks[i]} << 16 | uint64_t{seeks[i + 1]} << 8 | seeks[i + 2]) % (size + 2));
    if (!r.Seek(offset, SEEK_SET)) std::abort();
    size_t want = 1 + seeks[i + 1] * 300u;
    auto got = r.Read({buf.data(), want});
    if (!got) continue;
    if (*got > want) std::abort();
    if (plain != nullptr) {
      if (static_cast<uint64_t>(offset) >= plain->size() ? *got != 0
                                                         : buf.compare(0, *got, *plain, offset, *got) != 0) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::string enc = TempPath("enc");
  if (data[0] % 2 == 0) {
    if (!zv::WriteFileAtomic(enc, {reinterpret_cast<const char*>(data + 1), size - 1}, 0600)) {
      return 0;
    }
    ReadBack(enc, nullptr, data + 1, std::min<size_t>(size - 1, 60));
  } else {
    size_t plain_len = std::min<size_t>(size - 4, 200'000);
    // Repeat the input so that small inputs still span several chunks.
    std::string plain;
    size_t want = plain_len * (1 + data[1] % 64);
    while (plain.size() < want) plain.append(reinterpret_cast<const char*>(data + 4), plain_len);
    plain.resize(want);
    const std::string src = TempPath("plain");
    if (!zv::WriteFileAtomic(src, plain, 0600)) return 0;
    if (!zv::vault::EncryptFile(Key(), "video.mp4", src, enc)) std::abort();
    bool changed = data[2] != 0;
    if (changed) {
      auto bytes = zv::ReadFileToString(enc).value();
      size_t at = (size_t{data[2]} << 8 | data[3]) * 977 % bytes.size();
      bytes[at] ^= static_cast<char>(data[2]);
      (void)zv::WriteFileAtomic(enc, bytes, 0600);
    }
    ReadBack(enc, &plain, data + 4, std::min<size_t>(size - 4, 60));
    if (!changed) {
      auto r = zv::vault::DecryptFile(Key(), "video.mp4", enc, src);
      if (!r || zv::ReadFileToString(src).value() != plain) std::abort();
    }
    (void)zv::RemoveFile(src);
  }
  (void)zv::RemoveFile(enc);
  return 0;
}
