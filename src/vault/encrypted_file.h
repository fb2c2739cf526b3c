// The ".zvenc" format: a 23-byte header ("ZVENC", version 1, chunk exponent 16, an 8-byte
// nonce prefix, the plain size) and the plain content in AES-256-GCM chunks of 65 536 bytes,
// each authenticated with the whole header, its position and whether it is the last one, under
// a key derived from the video's data key and the plain file's name. Any change, truncation,
// reordering or renaming is caught: "vault: encrypted file is damaged or was changed"
// (kind kDamaged). A wrong data key looks the same as damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "vault/crypto.h"
#include "vault/secret_bytes.h"

namespace zv::vault {

inline constexpr size_t kHeaderSize = 23;
inline constexpr size_t kChunkSize = 65536;
inline constexpr size_t kRecordSize = kChunkSize + kTagSize;
inline constexpr uint64_t kMaxPlainSize = (uint64_t{1} << 48) - 1;

// How long the encrypted form of `plain_size` bytes is.
uint64_t EncryptedSize(uint64_t plain_size);

// Reads up to buf.size() bytes; 0 at the end.
using ByteStream = std::function<Result<size_t>(std::span<char>)>;

// Encrypts exactly `size` bytes of `in` into a new file `dest` (mode 600), through a 1 MiB
// write buffer, and syncs it to stable storage before it succeeds. On any failure the
// destination is removed. `name` is the plain file's base name ("video.mp4"). An empty
// content is refused (kInvalid "vault: <name> is empty"): it could not be read back.
Result<void> EncryptStream(const SecretBytes& data_key, std::string_view name,
                           const ByteStream& in, uint64_t size, const std::string& dest);
// The same from bytes in memory (a poster, a subtitle track).
Result<void> EncryptBytes(const SecretBytes& data_key, std::string_view name, std::string_view data,
                          const std::string& dest);
// The same from a plain file, whose size is taken from the file system.
Result<void> EncryptFile(const SecretBytes& data_key, std::string_view name,
                         const std::string& source, const std::string& dest);
// Writes the whole plain content of `source` to a new file `dest` (mode 644), synced; removed
// again when any chunk fails.
Result<void> DecryptFile(const SecretBytes& data_key, std::string_view name,
                         const std::string& source, const std::string& dest);

// The whole plain content of a small encrypted file (a poster) in memory; kInvalid "vault: file
// too large" when its plain size is over `limit`.
Result<std::string> ReadAll(const SecretBytes& data_key, std::string_view name,
                            const std::string& path, uint64_t limit);

// An open encrypted file read as a seekable stream of its plain content. Chunks are checked
// when read; damage is reported by the read that touches it. One user at a time; several
// Readers may read the same file at once.
class Reader {
 public:
  // Checks the header and that the file's length is exactly what the plain size gives, so a
  // truncated or padded file is refused before any byte is served. A plain size of 0 is
  // refused as damage: its tag would never be checked.
  static Result<std::unique_ptr<Reader>> Open(const SecretBytes& data_key, std::string_view name,
                                              const std::string& path);

  // Copies bytes from at most one chunk; 0 at or past the end.
  Result<size_t> Read(std::span<char> buf);
  // whence 0 (SEEK_SET), 1 (SEEK_CUR) or 2 (SEEK_END); targets past the end are allowed.
  Result<int64_t> Seek(int64_t offset, int whence);
  uint64_t Size() const { return size_; }
  // The modification time of the encrypted file.
  const struct stat& Stat() const { return stat_; }
  Result<void> Close() { return f_.Close(); }

 private:
  Reader(File f, Gcm gcm, std::span<const uint8_t> header, uint64_t size, struct stat st);
  Result<void> Load(uint64_t chunk);

  File f_;
  Gcm gcm_;
  uint8_t header_[kHeaderSize];
  uint64_t size_;
  uint64_t chunks_;
  struct stat stat_;
  uint64_t pos_ = 0;
  int64_t cached_ = -1;
  std::vector<uint8_t> buf_;
  std::vector<uint8_t> ct_;
};

Error Damaged();

}  // namespace zv::vault
