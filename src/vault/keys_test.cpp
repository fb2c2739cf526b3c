/*
 * Checks the key functions from two sides. The known-answer tests feed chosen bytes through
 * FixedRandom and compare the output byte for byte, which pins the stored formats: a changed
 * label, salt order or scrypt parameter shows up there even when wrap and unwrap still agree with
 * each other. The remaining tests use mostly random keys and check properties: round trips,
 * refused lengths, and which error kind a given sort of damage produces. FixedRandom's chunks must
 * stand in the order in which the code under test draws them.
 */
#include "vault/keys.h"

#include <gtest/gtest.h>

#include <set>

#include "vault/encoding.h"
#include "vault/vault_testing.h"

namespace zv::vault {
namespace {

using testing::FixedRandom;
using testing::FromHex;
using testing::Seq;
using testing::SeqKey;

// Known answers from testdata/known_answers.py (Python's `cryptography` package): master key
// 01 02 .. 20, data key 40 .. 5f, recovery key 60 .. 7f, and the nonces, salts and ephemeral
// keys named in each test.
constexpr std::string_view kPublic =
    "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c";

// Two overloads let strings and SecretBytes be compared as hex, which keeps failure messages
// readable.
std::string Hx(std::string_view bytes) { return Hex(bytes); }
std::string Hx(const SecretBytes& s) { return Hex(AsText(s.bytes())); }

TEST(KeysKnownAnswers, PublicKeyAndFingerprint) {
  auto pub = PublicFor(SeqKey(0x01));
  ASSERT_TRUE(pub);
  EXPECT_EQ(Hx(*pub), kPublic);
  EXPECT_EQ(Fingerprint(*pub), "aaa8fff703b5");
}

TEST(KeysKnownAnswers, WrappedDataKey) {
  // WrapDataKey draws the ephemeral key before Seal draws the nonce. Unwrapping draws nothing, so
  // two chunks are enough.
  FixedRandom random({Seq(0xa0, 32), Seq(0xc0, 12)});  // ephemeral private key, nonce
  auto wrapped = WrapDataKey(FromHex(kPublic), SeqKey(0x40));
  ASSERT_TRUE(wrapped);
  // The first 64 digits are the ephemeral public key, the next 24 the nonce c0 .. cb, and the rest
  // the sealed data key.
  EXPECT_EQ(Hx(*wrapped),
            "605a725d2a4adfeeb1a29e17edd621c1b7593ee8cdbc44ac6c4ab6e2f805d23cc0c1c2c3c4c5c6c7c8c9"
            "cacbfcf589ace709acd53f1d8415634e2ba4ff291f22cc94a0cfae89515e1638911b0622bcd554e6a95b"
            "50df14538259b85e");
  auto dek = UnwrapDataKey(SeqKey(0x01), *wrapped);
  ASSERT_TRUE(dek);
  EXPECT_EQ(Hx(*dek), Hx(Seq(0x40, 32)));
}

TEST(KeysKnownAnswers, SealedMeta) {
  FixedRandom random({Seq(0xd0, 12)});
  std::string plain = R"({"title":"Trip","description":"","original_name":"trip.mov"})";
  std::string box = SealMeta(SeqKey(0x40), plain);
  // The 60-byte text becomes an 88-byte box: 12 bytes of nonce in front, then 76 bytes for the
  // text and 16 more.
  EXPECT_EQ(Hx(box),
            "d0d1d2d3d4d5d6d7d8d9dadba845dd287e1a8558325ff4f61c973dbb754e99ac671faa71bb50c2906264"
            "d513534997a1ab70971fd46e97310aa9ebd88f4ab6c6d1b4336c50f10ce30d499e38555d8208f731adf2"
            "8cf9d2ee");
  EXPECT_EQ(OpenMeta(SeqKey(0x40), box).value(), plain);
}

TEST(KeysKnownAnswers, RecoveryWrappingAndDisplay) {
  // 0x60 0x61 is 01100000 01100001 in bits; its first two groups of five, 01100 and 00001, are 12
  // and 1, giving M and B.
  EXPECT_EQ(RecoveryDisplay(SeqKey(0x60)),
            "MBQW-EY3E-MVTG-O2DJ-NJVW-Y3LO-N5YH-C4TT-OR2X-M53Y-PF5H-W7D5-PZ7Q");
  FixedRandom random({Seq(0xe0, 12)});
  std::string box = WrapWithRecovery(SeqKey(0x60), SeqKey(0x01));
  EXPECT_EQ(Hx(box),
            "e0e1e2e3e4e5e6e7e8e9eaeba10ea65fd3a16cd0a0e395b9c6a9746a208c0538fb5f865db709e2cd3dcf"
            "342d00ca35a08c3889b4faa95b433fdf4380");
  EXPECT_EQ(Hx(UnwrapWithRecovery(SeqKey(0x60), box).value()), Hx(Seq(0x01, 32)));
}

TEST(KeysKnownAnswers, PasswordWrapping) {
  FixedRandom random({Seq(0x70, 16), Seq(0xf0, 12)});  // salt, nonce
  auto wrapping = WrapWithPassword("correct horse", SeqKey(0x01));
  ASSERT_TRUE(wrapping) << wrapping.error().message();
  EXPECT_EQ(*wrapping,
            "s1$cHFyc3R1dnd4eXp7fH1+fw$8PHy8/T19vf4+fr7IXwY1Z8xZVJ72sa/KZL5eIsVLFucZ9d0uQ64rS4O9x"
            "H0smHfngV7COteWsmka0c3");
  // 3 for the tag with its "$", 22 for the 16-byte salt, 1 for the second "$" and 80 for the
  // 60-byte box, both without padding.
  EXPECT_EQ(wrapping->size(), 106u);
  EXPECT_EQ(Hx(UnwrapWithPassword("correct horse", *wrapping).value()), Hx(Seq(0x01, 32)));
}

TEST(KeysTest, NewMasterKeyPairsUp) {
  MasterKey m = NewMasterKey();
  EXPECT_EQ(m.private_key.size(), 32u);
  EXPECT_EQ(PublicFor(m.private_key).value(), m.public_key);
  // Padded base64 turns 32 bytes into 11 blocks of 4 characters.
  EXPECT_EQ(Base64Encode(m.public_key, B64::kStd).size(), 44u);
}

TEST(KeysTest, PublicForRefusesWrongSizes) {
  for (size_t n : {0, 16, 31, 33, 64}) {
    auto r = PublicFor(SecretBytes(AsBytes(std::string(n, 'k'))));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(r.error().Is(ErrorKind::kWrongKey));
  }
}

TEST(KeysTest, KeyOfAnotherLibraryGivesAnotherPublicKey) {
  MasterKey a = NewMasterKey(), b = NewMasterKey();
  // PublicFor does not fail for a foreign key, so only comparing public keys tells libraries
  // apart.
  EXPECT_NE(PublicFor(b.private_key).value(), a.public_key);
}

TEST(KeysTest, DataKeyWrapsDifferentlyEachTimeAndUnwraps) {
  MasterKey m = NewMasterKey();
  SecretBytes dek = NewDataKey();
  auto w1 = WrapDataKey(m.public_key, dek).value();
  auto w2 = WrapDataKey(m.public_key, dek).value();
  EXPECT_EQ(w1.size(), kWrappedKeySize);
  // Ephemeral key and nonce are new for each call, yet both results must open to the same data
  // key.
  EXPECT_NE(w1, w2);
  EXPECT_EQ(Hx(UnwrapDataKey(m.private_key, w1).value()), Hx(dek));
  EXPECT_EQ(Hx(UnwrapDataKey(m.private_key, w2).value()), Hx(dek));
  // Another library's master key.
  EXPECT_TRUE(UnwrapDataKey(NewMasterKey().private_key, w1).error().Is(ErrorKind::kWrongKey));
}

TEST(KeysTest, UnusablePublicKeysAreRefused) {
  SecretBytes dek = NewDataKey();
  // The wrong length, and points of small order that give an all-zero shared secret.
  for (std::string pub : {std::string(31, '\1'), std::string(33, '\1'), std::string(32, '\0'),
                          "\1" + std::string(31, '\0')}) {
    // The two wrong lengths stop in PublicKey. The 32-byte strings are the little-endian numbers 0
    // and 1; they load as keys and fail only in Agree.
    auto r = WrapDataKey(pub, dek);
    EXPECT_FALSE(r) << Hx(pub);
    if (!r) {
      // A bad public key is invalid input and not a failed credential, so the kind must differ.
      EXPECT_FALSE(r.error().Is(ErrorKind::kWrongKey));
    }
  }
}

// Flipping any single byte of a wrapping makes it fail with the one answer.
TEST(KeysTest, EveryFlippedByteIsTheWrongKey) {
  MasterKey m = NewMasterKey();
  SecretBytes dek = NewDataKey();
  SecretBytes recovery = NewRecoveryKey().bytes;
  std::string wrapped = WrapDataKey(m.public_key, dek).value();
  std::string meta = SealMeta(dek, "{}");
  std::string rbox = WrapWithRecovery(recovery, m.private_key);
  // Bytes 0 to 31 change the agreement and the salt, bytes 32 to 91 the box.
  for (size_t i = 0; i < wrapped.size(); ++i) {
    std::string w = wrapped;
    w[i] ^= 0x01;
    // The low bit: X25519 ignores the top bit of the ephemeral key's last byte.
    auto r = UnwrapDataKey(m.private_key, w);
    ASSERT_FALSE(r) << "wrapped byte " << i;
    EXPECT_TRUE(r.error().Is(ErrorKind::kWrongKey));
  }
  for (size_t i = 0; i < meta.size(); ++i) {
    std::string b = meta;
    b[i] ^= 0x80;
    auto r = OpenMeta(dek, b);
    ASSERT_FALSE(r) << "meta byte " << i;
    EXPECT_TRUE(r.error().Is(ErrorKind::kWrongKey));
  }
  for (size_t i = 0; i < rbox.size(); ++i) {
    std::string b = rbox;
    b[i] ^= 0x80;
    EXPECT_TRUE(UnwrapWithRecovery(recovery, b).error().Is(ErrorKind::kWrongKey)) << "recovery byte " << i;
  }
  // Truncations.
  for (size_t n : {0, 27, 31, 32, 59, 91}) {
    // 0, 27 and 31 are too short for the ephemeral key; 32 leaves an empty box, 59 one of 27
    // bytes, and 91 lacks just the last byte.
    EXPECT_TRUE(UnwrapDataKey(m.private_key, wrapped.substr(0, n)).error().Is(ErrorKind::kWrongKey)) << n;
  }
  EXPECT_TRUE(OpenMeta(dek, meta.substr(0, 27)).error().Is(ErrorKind::kWrongKey));
  EXPECT_TRUE(OpenMeta(NewDataKey(), meta).error().Is(ErrorKind::kWrongKey));
}

TEST(KeysTest, PasswordWrappingForms) {
  SecretBytes master = SeqKey(0x01);
  std::string good = WrapWithPassword("pw", master).value();
  ASSERT_TRUE(good.starts_with("s1$"));
  EXPECT_TRUE(UnwrapWithPassword("other", good).error().Is(ErrorKind::kWrongKey));
  // Everything after "s1$", so the cases can swap the tag and keep valid fields.
  std::string salt_and_box = good.substr(3);
  struct Case {
    std::string text;
    bool unknown;  // else the wrong key
  } cases[] = {
      {"s2$" + salt_and_box, true},
      {"$" + salt_and_box, true},
      {good + "$x", true},
      {"s1", true},
      {"", true},
      {"s1$not base64!$" + salt_and_box.substr(salt_and_box.find('$') + 1), false},
      {"s1$" + salt_and_box.substr(0, salt_and_box.find('$')) + "$@@@", false},
  };
  for (const auto& c : cases) {
    auto r = UnwrapWithPassword("pw", c.text);
    ASSERT_FALSE(r) << c.text;
    // A wrong tag or a part count other than three is an unknown form; with both right,
    // undecodable base64 is the wrong key.
    EXPECT_EQ(r.error().Is(ErrorKind::kUnknownWrapping), c.unknown) << c.text << ": " << r.error().message();
    EXPECT_EQ(r.error().Is(ErrorKind::kWrongKey), !c.unknown) << c.text;
  }
  // A flipped character of the box.
  std::string flipped = good;
  // Choosing between two letters guarantees a real change whatever stood there.
  flipped[good.size() - 5] = flipped[good.size() - 5] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(UnwrapWithPassword("pw", flipped).error().Is(ErrorKind::kWrongKey));
}

TEST(KeysTest, RecoveryKeyDisplayAndParse) {
  RecoveryKey k = NewRecoveryKey();
  ASSERT_EQ(k.display.size(), 64u);
  for (size_t i = 0; i < k.display.size(); ++i) {
    char c = k.display[i];
    // Dashes fall on 4, 9, .. 59; the last group ends at 63 without one.
    if (i % 5 == 4) {
      EXPECT_EQ(c, '-') << i;
    } else {
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << i;
    }
  }
  const std::string d = RecoveryDisplay(SeqKey(0x60));
  std::string lower, spaced, compact, lines;
  for (char c : d) {
    lower.push_back(static_cast<char>(std::tolower(c)));
    spaced.push_back(c == '-' ? ' ' : c);
    if (c != '-') compact.push_back(c);
    lines.push_back(c == '-' ? '\n' : c);
  }
  // Without its first five characters the text holds 48 symbols, or 30 bytes.
  std::string missing_group = d.substr(5);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {d, true},
      {lower, true},
      {spaced, true},
      {compact, true},
      {lines, true},
      {"\t" + lower + "\n", true},
      {missing_group, false},
      {d + "-AAAA", false},
      {d.substr(0, d.size() - 1), false},
      {"", false},
      {"MBQW-EY3E-MVTG-O2DJ-NJVW-Y3LO-N5YH-C4TT-OR2X-M53Y-PF5H-W7D5-PZ71", false},  // '1'
      {d + "=", false},
  };
  for (const auto& c : cases) {
    auto r = ParseRecoveryKey(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(Hx(*r), Hx(Seq(0x60, 32))) << c.text;
    } else {
      EXPECT_TRUE(r.error().Is(ErrorKind::kWrongKey));
    }
  }
}

TEST(KeysTest, FailingRandomSourceProducesNothing) {
  ScopedRandomSource broken([](std::span<uint8_t>) { return false; });
  EXPECT_THROW(NewDataKey(), Fault);
  EXPECT_THROW(SealMeta(SeqKey(0x40), "{}"), Fault);
  // The string has 32 bytes, so the length check passes and the throw comes from drawing the
  // ephemeral key.
  EXPECT_THROW((void)WrapDataKey(std::string(kPublic.size() / 2, 'x'), SeqKey(0x40)), Fault);
}

}  // namespace
}  // namespace zv::vault
