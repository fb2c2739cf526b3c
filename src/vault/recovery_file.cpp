/*
 * Writes and reads the text form of a recovery key. Encoding checks the key, builds a JSON record
 * with the key in clear or sealed under a passphrase, and puts it on one prefixed base64 line.
 * Decoding finds that line, checks the type of each member it reads, then passes the record
 * through gates in a fixed order: version, library, protection, passphrase, scrypt limits, and
 * only then the derivation. Its result starts as the not-a-recovery-file error, so an early return
 * that sets nothing else gives that answer.
 */
#include "vault/recovery_file.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

#include "vault/crypto.h"
#include "vault/encoding.h"
#include "vault/keys.h"

namespace zv::vault {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kFirstLine =
    "zv recovery key \u2014 keep this file somewhere safe. In zv: Unlock \u2192 Use a recovery "
    "file.";
constexpr std::string_view kLinePrefix = "ZVKEY1:";
constexpr std::string_view kFileAd = "zv recovery file v1";
constexpr std::string_view kNotFile = "vault: not an zv recovery file";
constexpr std::string_view kNeedsPassphrase = "vault: this recovery file needs its passphrase";
constexpr std::string_view kOtherLibrary = "vault: this recovery file belongs to another library";
constexpr size_t kSaltSize = 16;
// What a crafted file may ask scrypt for.
constexpr uint64_t kMinN = uint64_t{1} << 14, kMaxN = uint64_t{1} << 20;
constexpr int64_t kMaxR = 16, kMaxP = 4;
// 128·N·r is the memory scrypt needs. N 2^20 with r 8 comes to exactly 2^30 and is still allowed.
constexpr uint64_t kMaxScryptMemory = uint64_t{1} << 30;

Error NotFile() { return Error(ErrorKind::kNotRecoveryFile, std::string(kNotFile)); }

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  // Text of blanks alone gives an empty view. The carriage return counts as a blank, so files with
  // CRLF line ends work.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// The member as the wanted type; absent means the zero value, another type fails.
template <class T>
bool Member(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  // `out` stays untouched for an absent or null member, so callers must initialise it; the zero
  // value comes from them.
  if (it == j.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  out = it->get<T>();
  return true;
}

// 32768 & 32767 is 0, while 32767 & 32766 leaves bits set. Zero would pass the mask test, hence
// its own check.
bool PowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

Result<std::string> EncodeRecoveryFile(std::string_view recovery_key, std::string_view library,
                                       std::string_view passphrase) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday);
  return EncodeRecoveryFileOn(date, recovery_key, library, passphrase);
}

Result<std::string> EncodeRecoveryFileOn(std::string_view date, std::string_view recovery_key,
                                         std::string_view library, std::string_view passphrase) {
  // Parsed in both modes, so that no file is written for a key that cannot be used; only the
  // protected mode seals these bytes.
  SecretBytes raw = ZV_TRY(ParseRecoveryKey(recovery_key));
  Json j = {{"v", 1}, {"library", library}, {"created", date}};
  if (!passphrase.empty()) {
    uint8_t salt[kSaltSize];
    RandomBytes(salt);
    SecretBytes key = ZV_TRY(Scrypt(passphrase, salt, kScryptN, kScryptR, kScryptP));
    j["protected"] = true;
    j["salt"] = Base64Encode(AsText(salt), B64::kStd);
    // The file carries its own parameters, so files written before a change of the constants stay
    // readable within the limits above.
    j["n"] = kScryptN;
    j["r"] = kScryptR;
    j["p"] = kScryptP;
    j["box"] = Base64Encode(Seal(key.bytes(), raw.bytes(), kFileAd), B64::kStd);
  } else {
    j["protected"] = false;
    j["key"] = recovery_key;
  }
  std::string record = j.dump();
  std::string out = std::string(kFirstLine) + "\n" + std::string(kLinePrefix) +
                    Base64Encode(record, B64::kUrlRaw) + "\n";
  WipeString(record);
  return out;
}

DecodedRecoveryFile DecodeRecoveryFile(std::string_view text, std::string_view passphrase,
                                       std::string_view expected_library) {
  DecodedRecoveryFile out{{}, Fail(NotFile())};
  std::string_view candidate;
  bool found = false;
  size_t start = 0;
  // `<=` lets empty text and the piece after a final newline go round once; the break below ends
  // the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = Trim(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (line.size() >= kLinePrefix.size() && line.starts_with(kLinePrefix)) {
      candidate = line.substr(kLinePrefix.size());
      found = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!found) return out;
  auto record = Base64Decode(candidate, B64::kUrlRaw);
  if (!record) return out;
  Json j = Json::parse(*record, nullptr, /*allow_exceptions=*/false);
  WipeString(*record);
  // A parse failure gives a discarded value, which is no object either, so this refuses broken
  // JSON as well as arrays.
  if (!j.is_object()) return out;
  int64_t v = 0, n = 0, r = 0, p = 0;
  bool is_protected = false;
  std::string library, created, key, salt, box;
  if (!Member(j, "v", v) || !Member(j, "library", library) || !Member(j, "created", created) ||
      !Member(j, "protected", is_protected) || !Member(j, "key", key) ||
      !Member(j, "salt", salt) || !Member(j, "n", n) || !Member(j, "r", r) ||
      !Member(j, "p", p) || !Member(j, "box", box)) {
    return out;
  }
  if (auto it = j.find("key"); it != j.end() && it->is_string()) {
    WipeString(it->get_ref<std::string&>());  // `key` holds the copy, wiped below
  }
  // Set before the version and key checks, so the caller learns the library even when those fail.
  out.library = library;
  if (v != 1) return out;
  if (!expected_library.empty() && library != expected_library) {
    out.key = Fail(Error(ErrorKind::kOtherLibrary, std::string(kOtherLibrary)));
    WipeString(key);
    return out;
  }
  if (!is_protected) {
    // A stored key that does not parse leaves the not-a-recovery-file error: the file is bad, not
    // a credential the user entered.
    if (ParseRecoveryKey(key)) out.key = SecretBytes(AsBytes(key));
    WipeString(key);
    return out;
  }
  if (passphrase.empty()) {
    out.key = Fail(Error(ErrorKind::kNeedsPassphrase, std::string(kNeedsPassphrase)));
    return out;
  }
  auto raw_salt = Base64Decode(salt, B64::kStd);
  auto raw_box = Base64Decode(box, B64::kStd);
  if (!raw_salt || !raw_box) return out;
  // The order matters: the sign is tested before the casts, and N and r are bounded before the
  // product, which then reaches 2^31 at most and cannot overflow.
  if (n < 0 || !PowerOfTwo(static_cast<uint64_t>(n)) || static_cast<uint64_t>(n) < kMinN ||
      static_cast<uint64_t>(n) > kMaxN || r < 1 || r > kMaxR || p < 1 || p > kMaxP ||
      128 * static_cast<uint64_t>(n) * static_cast<uint64_t>(r) > kMaxScryptMemory) {
    return out;
  }
  auto derived = Scrypt(passphrase, AsBytes(*raw_salt), static_cast<uint64_t>(n),
                        static_cast<uint32_t>(r), static_cast<uint32_t>(p));
  if (!derived) {
    out.key = Fail(derived.error());
    return out;
  }
  auto opened = Open(derived->bytes(), *raw_box, kFileAd);
  if (!opened) {
    out.key = Fail(opened.error());
    return out;
  }
  if (opened->size() != kKeySize) return out;
  // The box holds raw bytes, so the typed spelling is gone and the display form is returned.
  std::string display = RecoveryDisplay(*opened);
  out.key = SecretBytes(AsBytes(display));
  WipeString(display);
  return out;
}


}  // namespace zv::vault
