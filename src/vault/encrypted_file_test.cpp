/*
 * The tests write real files in a temporary directory of their own, encrypt them through the
 * public functions under a fixed key, and check sizes, contents, modes and errors. The tampering
 * tests load an encrypted file with Slurp, edit it at offsets computed from the layout (a 23-byte
 * header, then records of 65552 bytes, the last one possibly shorter), store it with Put and read
 * it again. Damage may surface in Open or in a later read, and several tests pin down which.
 * Failure tests also check that no destination file is left behind.
 */
#include "vault/encrypted_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vault/encoding.h"
#include "vault/vault_testing.h"

namespace zv::vault {
namespace {

using testing::FixedRandom;
using testing::FromHex;
using testing::Seq;
using testing::SeqKey;
namespace fs = std::filesystem;

// Byte i is (31 * i + 7) mod 256: 7, 38, 69 and so on. Since 31 is odd, the sequence repeats after
// exactly 256 bytes, and since 65536 is a multiple of 256, all full chunks hold the same plain
// text.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return s;
}

class EncryptedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("zv-vault-" + std::to_string(getpid()) + "-" + info->name());
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(std::string_view name) const { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Put(const std::string& path, std::string_view data) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  }
  // Encrypts `plain` as "video.mp4" under the data key 40 .. 5f; returns the encrypted path.
  std::string Encrypt(std::string_view plain, std::string_view name = "video.mp4") {
    // Each call overwrites "plain", and a second call with the same name also replaces the
    // encrypted file. Tests that compare two encryptions therefore load the first before making
    // the second.
    Put(Path("plain"), plain);
    std::string out = Path(std::string(name) + ".zvenc");
    auto r = EncryptFile(dek_, name, Path("plain"), out);
    // A fatal ASSERT needs a function returning void, so this one records the failure and the path
    // is returned regardless.
    EXPECT_TRUE(r) << r.error().message();
    return out;
  }
  // Reads the whole plain stream in reads of `step` bytes.
  static Result<std::string> ReadAll(Reader& r, size_t step = 100'000) {
    // The default step is larger than a chunk, so one call never returns a whole multi-chunk file;
    // the loop runs until a read gives 0. An error discards what was gathered.
    std::string out;
    std::string buf(step, '\0');
    while (true) {
      size_t n = ZV_TRY(r.Read(buf));
      if (n == 0) return out;
      out.append(buf.data(), n);
    }
  }
  // Folds errors into the returned string, so one comparison covers both outcomes; the prefix
  // tells whether Open or a read failed.
  std::string DecryptAll(const std::string& path, std::string_view name = "video.mp4") {
    auto r = Reader::Open(dek_, name, path);
    if (!r) return "open: " + r.error().message();
    auto all = ReadAll(**r);
    return all ? *all : "read: " + all.error().message();
  }

  fs::path dir_;
  SecretBytes dek_ = SeqKey(0x40);
};

// Known answers from testdata/known_answers.py (Python's `cryptography`): data key 40 .. 5f,
// nonce prefix 11 .. 18.
TEST_F(EncryptedFileTest, KnownAnswers) {
  // The nonce prefix is the one value EncryptStream draws at random. Fixing it makes the output
  // depend on key, name and content alone, so its hash can be compared.
  FixedRandom random({Seq(0x11, 8)});
  std::string enc = Slurp(Encrypt(Pattern(65537)));
  // Two records: 23 + (65536 + 16) + (1 + 16).
  EXPECT_EQ(enc.size(), 65592u);
  EXPECT_EQ(Hex(Sha256(AsBytes(enc))),
            "ac46d051f574a9f08cf5abe72d3a8e9d163dfdf4c228a5e4d1470648af96258d");
  // The last 40 bytes cover the end of both records: 7 ciphertext bytes and the tag of the first
  // chunk, then the single byte and the tag of the second.
  EXPECT_EQ(Hex(enc.substr(enc.size() - 40)),
            "c4afd6b2607af6ed046f86b6c401d12be801e2c135de0f5c4ac8c462a559f02bbb8a52e92ba4bef9");
}

TEST_F(EncryptedFileTest, RoundTripsAndSizes) {
  // The sizes surround the chunk edge: 65536 bytes still need one tag (23 + 65536 + 16 = 65575),
  // while one byte more adds a second (65592). The last case has three full chunks and one of 5
  // bytes.
  struct Case {
    size_t plain;
    size_t encrypted;
  } cases[] = {{1, 40}, {65535, 65574}, {65536, 65575}, {65537, 65592},
               {3 * 65536 + 5, 23 + 3 * 65536 + 5 + 4 * 16}};
  for (const auto& c : cases) {
    std::string plain = Pattern(c.plain);
    std::string path = Encrypt(plain);
    EXPECT_EQ(fs::file_size(path), c.encrypted) << c.plain;
    EXPECT_EQ(EncryptedSize(c.plain), c.encrypted);
    EXPECT_EQ(DecryptAll(path), plain) << c.plain;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(DecryptFile(dek_, "video.mp4", path, Path("out")));
    EXPECT_EQ(Slurp(Path("out")), plain);
    ASSERT_EQ(stat(Path("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

TEST_F(EncryptedFileTest, TheSameContentEncryptsDifferentlyEachTime) {
  // Loaded into memory here, because the next line writes to the same path.
  std::string a = Slurp(Encrypt("same"));
  std::string b = Slurp(Encrypt("same"));
  EXPECT_NE(a, b);
}

// No file of a video is empty, and an empty one has no chunk bytes to authenticate: its tag
// would never be checked, so anyone could make one. Both the genuine file (a known answer of
// the format) and a forged one are refused as damaged, and none is written.
TEST_F(EncryptedFileTest, EmptyFilesAreRefusedAsDamaged) {
  // Even no content counts as one chunk, which leaves 23 + 16 bytes.
  EXPECT_EQ(EncryptedSize(0), 39u);
  // Both inputs have exactly the length that a plain size of 0 calls for, so the length check
  // would let them through; it is the zero size that gets them refused.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"genuine", FromHex("5a56454e430110111213141516171800000000000000006b9dbb7d9d9e126012bf782f"
                          "f5289794")},
      {"forged tag", FromHex("5a56454e43011021222324252627280000000000000000"
                             "0123456789abcdeffedcba9876543210")},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.bytes.size(), 39u) << c.what;
    const std::string path = Path("poster.jpg.zvenc");
    Put(path, c.bytes);
    auto r = Reader::Open(dek_, "poster.jpg", path);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().Is(ErrorKind::kDamaged)) << c.what << ": " << r.error().message();
    // Qualified because the fixture's own ReadAll would otherwise hide the function under test.
    auto all = vault::ReadAll(dek_, "poster.jpg", path, 1 << 20);
    ASSERT_FALSE(all) << c.what;
    EXPECT_TRUE(all.error().Is(ErrorKind::kDamaged)) << c.what;
    auto out = DecryptFile(dek_, "poster.jpg", path, Path("poster.jpg"));
    ASSERT_FALSE(out) << c.what;
    EXPECT_TRUE(out.error().Is(ErrorKind::kDamaged)) << c.what;
    // DecryptFile opens the reader before it creates the destination, so nothing appears here.
    EXPECT_FALSE(fs::exists(Path("poster.jpg"))) << c.what;
  }
  Put(Path("plain"), "");
  auto made = EncryptFile(dek_, "poster.jpg", Path("plain"), Path("empty.zvenc"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "vault: poster.jpg is empty");
  EXPECT_FALSE(fs::exists(Path("empty.zvenc")));
}

TEST_F(EncryptedFileTest, SeekAndReadAcrossChunkEdges) {
  // 131172 bytes: two full chunks and a last one of 100.
  const size_t size = 2 * 65536 + 100;
  std::string plain = Pattern(size);
  auto opened = Reader::Open(dek_, "video.mp4", Encrypt(plain));
  ASSERT_TRUE(opened);
  Reader& r = **opened;
  EXPECT_EQ(r.Size(), size);
  // The cases share one Reader, so they also switch its loaded chunk back and forth. A read stops
  // at the chunk edge: from position 10, a request for 70000 bytes gives 65536 - 10 = 65526.
  struct Case {
    int64_t offset;
    int whence;
    size_t want;      // bytes asked for
    int64_t pos;      // position after the seek
    size_t got;       // bytes one read gives (never across a chunk edge)
  } cases[] = {
      {0, SEEK_SET, 10, 0, 10},
      {65535, SEEK_SET, 10, 65535, 1},
      {65536, SEEK_SET, 10, 65536, 10},
      {100'000, SEEK_SET, 10, 100'000, 10},
      {-1, SEEK_END, 10, int64_t(size) - 1, 1},
      {0, SEEK_END, 10, int64_t(size), 0},
      {5, SEEK_END, 10, int64_t(size) + 5, 0},
      {131071, SEEK_SET, 200, 131071, 1},
      {131072, SEEK_SET, 200, 131072, 100},
      {10, SEEK_SET, 70'000, 10, 65526},
  };
  for (const auto& c : cases) {
    auto pos = r.Seek(c.offset, c.whence);
    ASSERT_TRUE(pos) << c.offset;
    EXPECT_EQ(*pos, c.pos) << c.offset;
    std::string buf(c.want, '\0');
    auto n = r.Read(buf);
    ASSERT_TRUE(n) << c.offset;
    ASSERT_EQ(*n, c.got) << c.offset;
    // substr throws when its start lies past the end, as it would for the case 5 bytes beyond the
    // file.
    if (*n > 0) {
      EXPECT_EQ(buf.substr(0, *n), plain.substr(static_cast<size_t>(c.pos), c.got)) << c.offset;
    }
  }
  // Relative seeks.
  ASSERT_EQ(r.Seek(65530, SEEK_SET).value(), 65530);
  // Moves from the first chunk into the second: 65530 + 10 = 65540.
  ASSERT_EQ(r.Seek(10, SEEK_CUR).value(), 65540);
  std::string buf(4, '\0');
  ASSERT_EQ(r.Read(buf).value(), 4u);
  EXPECT_EQ(buf, plain.substr(65540, 4));
  // The 4-byte read left the position at 65544, so this target is -1, the nearest one that must be
  // refused.
  EXPECT_EQ(r.Seek(-65545, SEEK_CUR).error().message(), "vault: negative position");
  EXPECT_EQ(r.Seek(-1, SEEK_SET).error().message(), "vault: negative position");
  EXPECT_EQ(r.Seek(0, 3).error().message(), "vault: bad whence");
  EXPECT_EQ(r.Seek(0, SEEK_CUR).value(), 65544);  // failed seeks leave the position
}

// Every change to the file answers "damaged or was changed", at the latest on the read of the
// chunk it touches.
TEST_F(EncryptedFileTest, TamperingIsDetected) {
  // One byte over a chunk gives two records: the first at offsets 23 to 65574, the second at 65575
  // to 65591.
  const std::string plain = Pattern(65537);
  const std::string good = Slurp(Encrypt(plain));
  // Returns a changed copy, so each case differs from the good file in a single bit.
  auto flip = [&](size_t at) {
    std::string s = good;
    s[at] ^= 0x01;
    return s;
  };
  // Open notices changes to the magic, version, exponent, size or file length; a changed nonce
  // prefix, ciphertext or tag waits for a read. Flipping byte 22 turns the size 65537 into 65536,
  // which calls for 65575 bytes instead of 65592. Cutting off the last record leaves just those
  // 65575 bytes, but the header still says 65537.
  struct Case {
    const char* what;
    std::string bytes;
    bool open_fails;
  } cases[] = {
      {"magic", flip(0), true},
      {"version", flip(5), true},
      {"chunk exponent", flip(6), true},
      {"nonce prefix", flip(8), false},
      {"plain size", flip(22), true},  // the length no longer matches
      {"first chunk", flip(23 + 100), false},
      {"first tag", flip(23 + 65536 + 3), false},
      {"last chunk", flip(23 + 65552), false},
      {"last tag", flip(good.size() - 1), false},
      {"truncated in the header", good.substr(0, 10), true},
      {"last record cut off", good.substr(0, 23 + 65552), true},
      {"one byte short", good.substr(0, good.size() - 1), true},
      {"padded", good + "x", true},
  };
  for (const auto& c : cases) {
    Put(Path("t.zvenc"), c.bytes);
    auto r = Reader::Open(dek_, "video.mp4", Path("t.zvenc"));
    if (c.open_fails) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().Is(ErrorKind::kDamaged)) << c.what << ": " << r.error().message();
      continue;
    }
    ASSERT_TRUE(r) << c.what;
    auto all = ReadAll(**r);
    ASSERT_FALSE(all) << c.what;
    EXPECT_TRUE(all.error().Is(ErrorKind::kDamaged)) << c.what << ": " << all.error().message();
    auto out = DecryptFile(dek_, "video.mp4", Path("t.zvenc"), Path("out"));
    ASSERT_FALSE(out) << c.what;
    // In the last-chunk cases the first chunk has already been decrypted when the failure comes,
    // so the new file exists by then and has to be removed.
    EXPECT_FALSE(fs::exists(Path("out"))) << c.what;
  }
}

TEST_F(EncryptedFileTest, DamageIsFoundPerChunk) {
  const std::string plain = Pattern(65537);
  std::string bytes = Slurp(Encrypt(plain));
  bytes[23 + 65552] ^= 1;  // the second chunk
  Put(Path("t.zvenc"), bytes);
  auto r = Reader::Open(dek_, "video.mp4", Path("t.zvenc"));
  ASSERT_TRUE(r);
  // Exactly one chunk long, so the first read ends at the chunk edge and the second begins in the
  // damaged chunk.
  std::string buf(65536, '\0');
  ASSERT_EQ((*r)->Read(buf).value(), 65536u);  // the intact first chunk
  EXPECT_EQ(buf, plain.substr(0, 65536));
  EXPECT_TRUE((*r)->Read(buf).error().Is(ErrorKind::kDamaged));
}

TEST_F(EncryptedFileTest, SwappedChunksAreDetected) {
  // The chunks have identical plain text and neither swapped one is the last, so it is the chunk
  // number in the nonce that exposes the swap.
  const std::string plain = Pattern(3 * 65536);
  std::string bytes = Slurp(Encrypt(plain));
  std::string first = bytes.substr(23, 65552), second = bytes.substr(23 + 65552, 65552);
  // Both records are 65552 bytes, so the file length is unchanged and Open succeeds; the failure
  // comes from the first read.
  bytes.replace(23, 65552, second);
  bytes.replace(23 + 65552, 65552, first);
  Put(Path("t.zvenc"), bytes);
  EXPECT_TRUE(DecryptAll(Path("t.zvenc")).starts_with("read: vault: encrypted file is damaged"));
}

TEST_F(EncryptedFileTest, AnotherNameKeyOrFileIsDetected) {
  std::string poster = Encrypt("poster bytes", "poster.jpg");
  // Renamed to a thumbnail: the name is bound through the key.
  EXPECT_EQ(DecryptAll(poster, "thumb_320.webp"),
            "read: vault: encrypted file is damaged or was changed");
  // Another video's data key.
  auto r = Reader::Open(SeqKey(0x41), "poster.jpg", poster);
  // Open decrypts nothing, so it cannot tell that the key is wrong.
  ASSERT_TRUE(r);
  EXPECT_TRUE(ReadAll(**r).error().Is(ErrorKind::kDamaged));
  // Another file's header put in front of this file's chunks.
  std::string a = Slurp(Encrypt(Pattern(1000), "video.mp4"));
  std::string b = Slurp(Encrypt(Pattern(1000), "video.mp4"));
  // Both files have the same key, name and size, so the foreign header passes Open. Its nonce
  // prefix differs, which makes the first tag fail.
  Put(Path("t.zvenc"), b.substr(0, 23) + a.substr(23));
  EXPECT_TRUE(DecryptAll(Path("t.zvenc")).starts_with("read: vault: encrypted file is damaged"));
}

TEST_F(EncryptedFileTest, ShortStreamLeavesNoFile) {
  std::string data = "only ten b";
  size_t at = 0;
  ByteStream in = [&](std::span<char> buf) -> Result<size_t> {
    size_t n = std::min(buf.size(), data.size() - at);
    std::copy_n(data.data() + at, n, buf.data());
    at += n;
    return n;
  };
  // The first chunk asks for 65536 bytes and gets 10, then 0. The destination already exists at
  // that point, so its absence below shows that it was removed.
  auto r = EncryptStream(dek_, "video.mp4", in, 100'000, Path("short.zvenc"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(Path("short.zvenc")));
  ByteStream failing = [](std::span<char>) -> Result<size_t> { return Fail(Error::Internal("disk")); };
  // The stream's own error comes back unchanged, not replaced by one about the size.
  EXPECT_EQ(EncryptStream(dek_, "video.mp4", failing, 5, Path("f.zvenc")).error().message(), "disk");
  EXPECT_FALSE(fs::exists(Path("f.zvenc")));
  // The size is refused before the stream is read or the file created, so it does not matter that
  // `in` is already used up.
  EXPECT_EQ(EncryptStream(dek_, "big.mp4", in, kMaxPlainSize + 1, Path("b.zvenc")).error().message(),
            "vault: big.mp4 is too large");
  EXPECT_FALSE(fs::exists(Path("b.zvenc")));
}

TEST_F(EncryptedFileTest, FailingRandomSourceLeavesNoFile) {
  // The random bytes are drawn after the destination is created, and their failure arrives as an
  // exception, not as a Result. The file is removed while the stack unwinds.
  ScopedRandomSource broken([](std::span<uint8_t>) { return false; });
  Put(Path("plain"), "abc");
  EXPECT_THROW((void)EncryptFile(dek_, "video.mp4", Path("plain"), Path("x.zvenc")), Fault);
  EXPECT_FALSE(fs::exists(Path("x.zvenc")));
}

TEST_F(EncryptedFileTest, MissingFilesAreReported) {
  EXPECT_FALSE(Reader::Open(dek_, "video.mp4", Path("none.zvenc")));
  // The source is opened first, so a missing one fails before any destination is created.
  EXPECT_FALSE(EncryptFile(dek_, "video.mp4", Path("none"), Path("x.zvenc")));
  EXPECT_FALSE(fs::exists(Path("x.zvenc")));
}

}  // namespace
}  // namespace zv::vault
