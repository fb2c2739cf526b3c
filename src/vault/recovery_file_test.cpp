/*
 * Tests the recovery file from its exact bytes down to single bad members. One test fixes date,
 * salt and nonce and compares the whole text; the others work on freshly encoded files, and
 * several take the record out with RecordOf, change members and rebuild the text with FileOf, so
 * that a refusal can be traced to the change. The error kind matters as much as the failure, since
 * it shows how far decoding got.
 */
#include "vault/recovery_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vault/encoding.h"
#include "vault/keys.h"
#include "vault/vault_testing.h"

namespace zv::vault {
namespace {

using testing::FixedRandom;
using testing::Seq;
using testing::SeqKey;
using Json = nlohmann::ordered_json;

// The fingerprint of the public key that belongs to master key 01 .. 20.
constexpr std::string_view kLibrary = "aaa8fff703b5";
const std::string kKey = RecoveryDisplay(SeqKey(0x60));

std::string Text(const Result<SecretBytes>& r) {
  // Key and error share one string form, so a single comparison covers both outcomes in a table of
  // cases.
  return r ? std::string(AsText(r->bytes())) : "error: " + r.error().message();
}

// The JSON record of a file's last key line.
Json RecordOf(std::string_view file) {
  // The last occurrence, as in the decoder; 7 is the length of the prefix.
  size_t at = file.rfind("ZVKEY1:");
  std::string_view line = file.substr(at + 7);
  line = line.substr(0, line.find('\n'));
  return Json::parse(Base64Decode(line, B64::kUrlRaw).value());
}

std::string FileOf(const Json& record) {
  // The decoder looks only at prefixed lines, so the shortened first line makes no difference.
  return "zv recovery key\nZVKEY1:" + Base64Encode(record.dump(), B64::kUrlRaw) + "\n";
}

// Known answer from testdata/known_answers.py (Python's `cryptography`): recovery key 60 .. 7f,
// passphrase "pass phrase", salt 80 .. 8f, nonce 90 .. 9b.
TEST(RecoveryFileTest, KnownAnswer) {
  // The salt is drawn before the nonce. The key line also depends on the date and on the order of
  // the members.
  FixedRandom random({Seq(0x80, 16), Seq(0x90, 12)});
  auto file = EncodeRecoveryFileOn("2026-01-02", kKey, kLibrary, "pass phrase");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file,
            "zv recovery key \xE2\x80\x94 keep this file somewhere safe. In zv: Unlock "
            "\xE2\x86\x92 Use a recovery file.\n"
            "ZVKEY1:eyJ2IjoxLCJsaWJyYXJ5IjoiYWFhOGZmZjcwM2I1IiwiY3JlYXRlZCI6IjIwMjYtMDEtMDIiLCJwcm"
            "90ZWN0ZWQiOnRydWUsInNhbHQiOiJnSUdDZzRTRmhvZUlpWXFMakkyT2p3PT0iLCJuIjozMjc2OCwiciI6OCw"
            "icCI6MSwiYm94Ijoia0pHU2s1U1ZscGVZbVpxYkZSYytxVytmeFpzY3BwTUppRVZRYlBORW9Sd1ZONDRRR1pR"
            "UTZQcERLTTJicllrY1NEQkpXNTMrUXlnVmU3ckcifQ\n");
}

TEST(RecoveryFileTest, ProtectedAndUnprotectedRoundTrips) {
  std::string typed = "mbqw ey3e mvtg o2dj njvw y3lo n5yh c4tt or2x m53y pf5h w7d5 pz7q";
  auto plain = EncodeRecoveryFile(typed, kLibrary, "");
  ASSERT_TRUE(plain);
  Json r = RecordOf(*plain);
  std::vector<std::string> keys;
  // ordered_json yields members in file order, so this checks their sequence as well as their
  // names.
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "library", "created", "protected", "key"}));
  // The date comes from the clock, so only the length of YYYY-MM-DD is checked.
  EXPECT_EQ(r["created"].get<std::string>().size(), 10u);
  auto d = DecodeRecoveryFile(*plain, "");
  EXPECT_EQ(d.library, kLibrary);
  EXPECT_EQ(Text(d.key), typed);  // exactly as typed

  auto prot = EncodeRecoveryFile(typed, kLibrary, "secret");
  ASSERT_TRUE(prot);
  keys.clear();
  Json protected_record = RecordOf(*prot);
  for (const auto& [k, v] : protected_record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "library", "created", "protected", "salt", "n",
                                            "r", "p", "box"}));
  auto ok = DecodeRecoveryFile(*prot, "secret", kLibrary);
  EXPECT_EQ(Text(ok.key), kKey);  // the display form
  auto none = DecodeRecoveryFile(*prot, "");
  EXPECT_EQ(none.library, kLibrary);
  EXPECT_TRUE(none.key.error().Is(ErrorKind::kNeedsPassphrase));
  // One letter in another case: the library is still reported, because it is read before anything
  // is derived.
  auto wrong = DecodeRecoveryFile(*prot, "Secret");
  EXPECT_EQ(wrong.library, kLibrary);
  EXPECT_TRUE(wrong.key.error().Is(ErrorKind::kWrongKey));

  // Encoding parses the key first and so refuses it even without a passphrase.
  EXPECT_TRUE(EncodeRecoveryFile("not a key", kLibrary, "").error().Is(ErrorKind::kWrongKey));
}

TEST(RecoveryFileTest, AnotherLibraryIsRefusedBeforeDeriving) {
  auto prot = EncodeRecoveryFile(kKey, kLibrary, "secret").value();
  // scrypt is never reached: a failing derivation would answer otherwise.
  for (std::string_view pass : {"", "secret"}) {
    // With an empty passphrase the library check must come before the passphrase check, or the
    // answer would be kNeedsPassphrase.
    auto d = DecodeRecoveryFile(prot, pass, "000000000000");
    EXPECT_EQ(d.library, kLibrary);
    ASSERT_FALSE(d.key);
    EXPECT_TRUE(d.key.error().Is(ErrorKind::kOtherLibrary)) << d.key.error().message();
  }
}

TEST(RecoveryFileTest, LinesAreFoundLikeAPersonWouldWriteThem) {
  std::string file = EncodeRecoveryFile(kKey, kLibrary, "").value();
  std::string line = file.substr(file.find("ZVKEY1:"));
  // Drops the newline so that each case can choose its own line ending.
  line.pop_back();
  Json other = RecordOf(file);
  other["key"] = RecoveryDisplay(SeqKey(0x01));
  // Both lines are well formed and differ in the key, so the result shows which one was taken.
  std::string other_line = FileOf(other).substr(FileOf(other).find("ZVKEY1:"));
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"first\r\n" + line + "\r\n", kKey},
      {"  \t" + line + "  \nmore text\nand more\n", kKey},
      {line, kKey},
      {other_line + line + "\n", kKey},                 // the last key line wins
      {line + "\n" + other_line, RecoveryDisplay(SeqKey(0x01))},
      {"no key line here\n", "error: vault: not an zv recovery file"},
      {"ZVKEY1:", "error: vault: not an zv recovery file"},
      {"ZVKEY1:!!!!", "error: vault: not an zv recovery file"},
      {"", "error: vault: not an zv recovery file"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(DecodeRecoveryFile(c.text, "").key), c.want) << c.text;
}

TEST(RecoveryFileTest, MalformedRecordsAreNotRecoveryFiles) {
  Json base = RecordOf(EncodeRecoveryFile(kKey, kLibrary, "").value());
  auto with = [&](const char* key, Json value) {
    // Works on a copy, so a case built this way differs from a good file in one member.
    Json j = base;
    j[key] = std::move(value);
    return FileOf(j);
  };
  std::string cases[] = {
      with("v", 2),
      with("v", "1"),
      with("protected", "no"),
      with("key", "not a key"),
      with("key", 5),
      "ZVKEY1:" + Base64Encode("[1,2]", B64::kUrlRaw),
      "ZVKEY1:" + Base64Encode("{\"v\":1", B64::kUrlRaw),
  };
  for (const auto& text : cases) {
    // The passphrase plays no part: none of these records gets as far as needing one.
    auto d = DecodeRecoveryFile(text, "x");
    ASSERT_FALSE(d.key) << text;
    EXPECT_TRUE(d.key.error().Is(ErrorKind::kNotRecoveryFile)) << text << ": " << d.key.error().message();
  }
}

TEST(RecoveryFileTest, ScryptParametersAreBounded) {
  std::string file = EncodeRecoveryFile(kKey, kLibrary, "secret").value();
  Json base = RecordOf(file);
  // 32767 is in range but no power of two, 2097152 is 2^21 and one step too high, and -32768 is
  // stopped by the sign test before it is cast. The last salt has 22 characters where the padded
  // form has 24.
  struct Case {
    const char* key;
    Json value;
    bool accepted;  // decodes to the key; otherwise "not an zv recovery file"
  } cases[] = {
      {"n", 8192, false},        {"n", 16384, false},  // a valid N, but the box was made with 32768
      {"n", 32767, false},       {"n", 2097152, false}, {"n", -32768, false},
      {"n", 0, false},           {"r", 0, false},       {"r", 17, false},
      {"r", 33, false},          {"p", 0, false},       {"p", 5, false},
      {"p", 16, false},          {"salt", "@@", false}, {"box", "not base64!", false},
      {"salt", "cHFyc3R1dnd4eXp7fH1+fw", false},  // unpadded
  };
  for (const auto& c : cases) {
    Json j = base;
    j[c.key] = c.value;
    auto d = DecodeRecoveryFile(FileOf(j), "secret", kLibrary);
    if (std::string(c.key) == "n" && c.value == 16384) {
      // In range: derived, and the box does not open with that key.
      EXPECT_TRUE(d.key.error().Is(ErrorKind::kWrongKey)) << Text(d.key);
      continue;
    }
    ASSERT_FALSE(d.key) << c.key << "=" << c.value;
    EXPECT_TRUE(d.key.error().Is(ErrorKind::kNotRecoveryFile)) << c.key << "=" << c.value << ": "
                                                  << d.key.error().message();
    EXPECT_EQ(d.library, kLibrary);
  }
}

// The largest accepted N (2^20 with r 8, 1 GiB) is not run here: it is checked by bounds only.
TEST(RecoveryFileTest, LargestAcceptedParametersAreDerivedWith) {
  // r 16 with N 2^16 stays within the memory bound and is accepted (and then the wrong key,
  // since the box was made with other parameters).
  Json j = RecordOf(EncodeRecoveryFile(kKey, kLibrary, "secret").value());
  // 128 · 65536 · 16 is 2^27, or 128 MiB, so the key is really derived and the failure comes from
  // Open.
  j["n"] = 65536;
  j["r"] = 16;
  auto d = DecodeRecoveryFile(FileOf(j), "secret", kLibrary);
  EXPECT_TRUE(d.key.error().Is(ErrorKind::kWrongKey)) << Text(d.key);
  // N 2^20 with r 16 asks for 2 GiB: refused without deriving.
  j["n"] = 1048576;
  d = DecodeRecoveryFile(FileOf(j), "secret", kLibrary);
  // kWrongKey here would mean that scrypt had run; the kind shows that the bound stopped it.
  EXPECT_TRUE(d.key.error().Is(ErrorKind::kNotRecoveryFile)) << Text(d.key);
}

}  // namespace
}  // namespace zv::vault
