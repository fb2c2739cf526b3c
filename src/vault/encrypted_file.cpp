/*
 * Encryption is one forward pass: EncryptBytes and EncryptFile wrap their source as a ByteStream
 * for EncryptStream, which writes the header and then one record (ciphertext and tag) per chunk.
 * Decryption goes through Reader, which loads and checks a chunk at a time; DecryptFile and
 * ReadAll are loops over Reader::Read. Both directions take the nonce and the associated data from
 * ParamsFor, so writer and reader must agree on the header offsets: magic 0, version 5, exponent
 * 6, nonce prefix 7, size 15. NewFile owns a file being written and deletes it on an early return
 * or an exception.
 */
#include "vault/encrypted_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace zv::vault {
namespace {

constexpr std::string_view kMagic = "ZVENC";
constexpr uint8_t kVersion = 1;
// The exponent must match kChunkSize (2^16 = 65536). Reader::Open just compares it; the chunk
// arithmetic uses kChunkSize.
constexpr uint8_t kChunkExponent = 16;
constexpr size_t kPrefixSize = 8;
constexpr size_t kWriteBuffer = size_t{1} << 20;
constexpr std::string_view kDamaged = "vault: encrypted file is damaged or was changed";

// Rounds up: 65536 bytes give 1 chunk, 65537 give 2, and 0 still counts as 1. The addition cannot
// wrap for sizes up to kMaxPlainSize, which callers check first.
uint64_t ChunkCount(uint64_t size) { return std::max<uint64_t>(1, (size + kChunkSize - 1) / kChunkSize); }

// The name is not stored in the file, so a reader must supply the same one; another name yields
// another key and the tag check fails.
SecretBytes FileKey(const SecretBytes& data_key, std::string_view name) {
  return Derive(data_key.bytes(), {}, "zv file v1 " + std::string(name));
}

// Big-endian: 65537 in 4 bytes becomes 00 01 00 01. Higher bits that do not fit are dropped
// silently.
void PutBig(uint8_t* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v & 0xff);
}

uint64_t GetBig(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | in[i];
  return v;
}

struct ChunkParams {
  uint8_t nonce[kNonceSize];
  uint8_t ad[kHeaderSize + 1];
};

// The nonce is the file's prefix followed by the chunk number in 4 bytes. kMaxPlainSize allows at
// most 2^32 chunks, so the highest number, 2^32 - 1, still fits and no nonce repeats within a
// file.
ChunkParams ParamsFor(const uint8_t* header, uint64_t chunk, uint64_t chunks) {
  ChunkParams p;
  std::memcpy(p.nonce, header + 7, kPrefixSize);
  PutBig(p.nonce + kPrefixSize, chunk, 4);
  std::memcpy(p.ad, header, kHeaderSize);
  p.ad[kHeaderSize] = chunk + 1 == chunks ? 1 : 0;
  return p;
}

// Reads exactly buf.size() bytes unless the stream ends first; returns the count read.
Result<size_t> ReadFull(const ByteStream& in, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    size_t n = ZV_TRY(in(buf.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Reads by position and may return fewer bytes than asked at the end of the file; callers compare
// the count.
Result<size_t> ReadFullAt(File& f, std::span<char> buf, int64_t offset) {
  size_t got = 0;
  while (got < buf.size()) {
    size_t n = ZV_TRY(f.ReadAt(buf.subspan(got), offset + static_cast<int64_t>(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Writes to a new file and removes it again unless Commit succeeds.
class NewFile {
 public:
  // O_TRUNC empties a file already at this path, and a later failure deletes it.
  static Result<NewFile> Create(const std::string& path, mode_t mode) {
    File f = ZV_TRY(File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
    return NewFile(path, std::move(f));
  }
  // The moved-from object is marked done, or its destructor would delete the file its new owner is
  // writing.
  NewFile(NewFile&& other) noexcept
      : path_(std::move(other.path_)), f_(std::move(other.f_)), done_(std::exchange(other.done_, true)) {}
  ~NewFile() {
    if (done_) return;
    f_ = File();
    (void)RemoveFile(path_);
  }
  File& file() { return f_; }
  // done_ is set last, so a failed sync or close still leads the destructor to remove the file.
  Result<void> Commit() {
    ZV_TRY(f_.Sync());
    ZV_TRY(f_.Close());
    done_ = true;
    return {};
  }

 private:
  NewFile(std::string path, File f) : path_(std::move(path)), f_(std::move(f)) {}
  std::string path_;
  File f_;
  bool done_ = false;
};

}  // namespace

Error Damaged() { return Error(ErrorKind::kDamaged, std::string(kDamaged)); }

// For 65537 bytes: 23 + 65537 + 2 * 16 = 65592.
uint64_t EncryptedSize(uint64_t plain_size) {
  return kHeaderSize + plain_size + kTagSize * ChunkCount(plain_size);
}

Result<void> EncryptStream(const SecretBytes& data_key, std::string_view name,
                           const ByteStream& in, uint64_t size, const std::string& dest) {
  if (size > kMaxPlainSize) {
    return Fail(Error::Invalid("vault: " + std::string(name) + " is too large"));
  }
  // Reading refuses an empty file (see Reader::Open): none is written.
  if (size == 0) return Fail(Error::Invalid("vault: " + std::string(name) + " is empty"));
  // Created after the size checks, so a refused size leaves an existing destination untouched.
  NewFile out = ZV_TRY(NewFile::Create(dest, 0600));
  uint8_t header[kHeaderSize];
  std::memcpy(header, kMagic.data(), kMagic.size());
  header[5] = kVersion;
  header[6] = kChunkExponent;
  // Files with the same data key and name share a file key, so a fresh prefix is what keeps their
  // nonces apart.
  RandomBytes({header + 7, kPrefixSize});
  PutBig(header + 15, size, 8);

  SecretBytes key = FileKey(data_key, name);
  Gcm gcm(key.bytes());
  std::string buffer;
  buffer.reserve(kWriteBuffer);
  buffer.append(reinterpret_cast<const char*>(header), kHeaderSize);
  std::vector<char> plain(kChunkSize);
  std::vector<uint8_t> record(kRecordSize);
  const uint64_t chunks = ChunkCount(size);
  for (uint64_t i = 0; i < chunks; ++i) {
    // The last chunk takes the remainder: with size 65537, chunk 1 has 65537 - 65536 = 1 byte.
    size_t len = static_cast<size_t>(std::min<uint64_t>(kChunkSize, size - i * kChunkSize));
    size_t got = ZV_TRY(ReadFull(in, {plain.data(), len}));
    // The size is already in the header and bound into each chunk, so a short stream cannot be
    // completed. Bytes beyond `size` are not read.
    if (got != len) {
      return Fail(Error::Invalid("vault: " + std::string(name) + " ended before its size"));
    }
    ChunkParams p = ParamsFor(header, i, chunks);
    gcm.Encrypt(p.nonce, AsBytes({plain.data(), len}), p.ad, record.data());
    // Flushing first keeps the buffer within its reservation. The header and 15 full records take
    // 983303 bytes; a 16th would make 1048855, over 1048576.
    if (buffer.size() + len + kTagSize > kWriteBuffer) {
      ZV_TRY(out.file().WriteAll(buffer));
      buffer.clear();
    }
    buffer.append(reinterpret_cast<const char*>(record.data()), len + kTagSize);
  }
  ZV_TRY(out.file().WriteAll(buffer));
  return out.Commit();
}

Result<void> EncryptBytes(const SecretBytes& data_key, std::string_view name, std::string_view data,
                          const std::string& dest) {
  size_t pos = 0;
  ByteStream in = [&](std::span<char> buf) -> Result<size_t> {
    // Once everything is copied, n is 0, which signals the end of the stream.
    const size_t n = std::min(buf.size(), data.size() - pos);
    std::copy_n(data.data() + pos, n, buf.data());
    pos += n;
    return n;
  };
  return EncryptStream(data_key, name, in, data.size(), dest);
}

Result<void> EncryptFile(const SecretBytes& data_key, std::string_view name,
                         const std::string& source, const std::string& dest) {
  File src = ZV_TRY(File::Open(source, O_RDONLY));
  // The size is taken once, from the open handle: a file that shrinks afterwards fails as ended
  // early, and growth is ignored.
  struct stat st = ZV_TRY(src.Stat());
  ByteStream in = [&src](std::span<char> buf) { return src.Read(buf); };
  return EncryptStream(data_key, name, in, static_cast<uint64_t>(st.st_size), dest);
}

Result<void> DecryptFile(const SecretBytes& data_key, std::string_view name,
                         const std::string& source, const std::string& dest) {
  // Opened before the destination is created, so a bad header leaves `dest` alone.
  auto reader = ZV_TRY(Reader::Open(data_key, name, source));
  NewFile out = ZV_TRY(NewFile::Create(dest, 0644));
  std::string buffer;
  buffer.reserve(kWriteBuffer);
  std::vector<char> chunk(kChunkSize);
  while (true) {
    size_t n = ZV_TRY(reader->Read(chunk));
    if (n == 0) break;
    if (buffer.size() + n > kWriteBuffer) {
      ZV_TRY(out.file().WriteAll(buffer));
      buffer.clear();
    }
    buffer.append(chunk.data(), n);
  }
  ZV_TRY(out.file().WriteAll(buffer));
  ZV_TRY(out.Commit());
  return reader->Close();
}

// Keeps its own copy of the header, because it is part of the associated data of each chunk and
// the span points into a local array of Open.
Reader::Reader(File f, Gcm gcm, std::span<const uint8_t> header, uint64_t size, struct stat st)
    : f_(std::move(f)), gcm_(std::move(gcm)), size_(size), chunks_(ChunkCount(size)), stat_(st) {
  std::memcpy(header_, header.data(), kHeaderSize);
}

Result<std::unique_ptr<Reader>> Reader::Open(const SecretBytes& data_key, std::string_view name,
                                             const std::string& path) {
  File f = ZV_TRY(File::Open(path, O_RDONLY));
  struct stat st = ZV_TRY(f.Stat());
  uint8_t header[kHeaderSize];
  size_t got = ZV_TRY(ReadFullAt(f, {reinterpret_cast<char*>(header), kHeaderSize}, 0));
  if (got != kHeaderSize || std::memcmp(header, kMagic.data(), kMagic.size()) != 0 ||
      header[5] != kVersion || header[6] != kChunkExponent) {
    return Fail(Damaged());
  }
  // The size is not authenticated yet. Its upper bound is tested before EncryptedSize is called,
  // so that sum cannot overflow.
  uint64_t size = GetBig(header + 15, 8);
  // No file of a video is empty, and an empty one has no plain byte whose reading would
  // check its tag: anyone could make one that passes.
  if (size == 0 || size > kMaxPlainSize ||
      static_cast<uint64_t>(st.st_size) != EncryptedSize(size)) {
    return Fail(Damaged());
  }
  // Nothing is decrypted here, so a wrong key or name shows up on the first read of a chunk.
  SecretBytes key = FileKey(data_key, name);
  return std::unique_ptr<Reader>(new Reader(std::move(f), Gcm(key.bytes()), header, size, st));
}

// Needs chunk < chunks_, or the length below would wrap; Read ensures it by testing pos_ against
// size_.
Result<void> Reader::Load(uint64_t chunk) {
  if (cached_ >= 0 && static_cast<uint64_t>(cached_) == chunk) return {};
  // Forgotten before the buffers are overwritten, so that after a failure no later read takes
  // their contents for a checked chunk.
  cached_ = -1;
  size_t len = static_cast<size_t>(std::min<uint64_t>(kChunkSize, size_ - chunk * kChunkSize));
  ct_.resize(len + kTagSize);
  buf_.resize(len);
  // Records before the last have a fixed size, so chunk 1 starts at 23 + 65552 = 65575.
  size_t got = ZV_TRY(ReadFullAt(f_, {reinterpret_cast<char*>(ct_.data()), ct_.size()},
                                 static_cast<int64_t>(kHeaderSize + chunk * kRecordSize)));
  if (got != ct_.size()) return Fail(Damaged());
  ChunkParams p = ParamsFor(header_, chunk, chunks_);
  if (!gcm_.Decrypt(p.nonce, ct_, p.ad, buf_.data())) return Fail(Damaged());
  cached_ = static_cast<int64_t>(chunk);
  return {};
}

Result<size_t> Reader::Read(std::span<char> buf) {
  if (pos_ >= size_ || buf.empty()) return 0;
  uint64_t chunk = pos_ / kChunkSize;
  ZV_TRY(Load(chunk));
  // At position 65535, `at` is 65535 and one byte is left in the chunk, so a request for 10
  // returns 1.
  size_t at = static_cast<size_t>(pos_ % kChunkSize);
  size_t n = std::min(buf.size(), buf_.size() - at);
  std::memcpy(buf.data(), buf_.data() + at, n);
  // Moves after a successful load, so a failed read leaves the position where it was.
  pos_ += n;
  return n;
}

Result<int64_t> Reader::Seek(int64_t offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(pos_); break;
    case SEEK_END: base = static_cast<int64_t>(size_); break;
    default: return Fail(Error::Invalid("vault: bad whence"));
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) {
    return Fail(Error::Invalid("vault: position out of range"));
  }
  if (target < 0) return Fail(Error::Invalid("vault: negative position"));
  // Assigned after all checks, so a refused seek changes nothing. No chunk is loaded until the
  // next Read.
  pos_ = static_cast<uint64_t>(target);
  return target;
}

Result<std::string> ReadAll(const SecretBytes& data_key, std::string_view name,
                            const std::string& path, uint64_t limit) {
  auto reader = ZV_TRY(Reader::Open(data_key, name, path));
  // Checked before the allocation, so the size a header claims cannot make this reserve more than
  // `limit`.
  if (reader->Size() > limit) return Fail(Error::Invalid("vault: file too large"));
  std::string out(reader->Size(), '\0');
  size_t got = 0;
  while (got < out.size()) {
    size_t n = ZV_TRY(reader->Read(std::span<char>(out.data() + got, out.size() - got)));
    if (n == 0) return Fail(Damaged());
    got += n;
  }
  return out;
}

}  // namespace zv::vault
