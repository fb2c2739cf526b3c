// The revealing text of an encrypted video, kept sealed in its row and opened in memory only
// while the video's data key is unlocked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zv::vault {
class SecretBytes;
}

namespace zv::store {

struct SealedMeta {
  std::string title;
  std::string description;
  std::string original_name;
  std::optional<std::string> lqip;        // absent when the record holds no placeholder
  std::map<int64_t, std::string> chapters;  // chapter id -> title
  std::map<int64_t, std::string> subtitles;  // subtitle track id -> label
};

// {"title", "description", "original_name", "lqip" (left out when absent), "chapters" (chapter
// ids in decimal -> titles, left out when empty), "subtitles" (track ids -> labels, left out
// when empty)}, in that order: the plaintext that is sealed.
std::string ToJson(const SealedMeta& m);
// nullopt for text that is not such a record.
std::optional<SealedMeta> ParseSealedMeta(std::string_view json);
// The record sealed with a video's data key; the plain JSON made on the way is wiped.
std::string Seal(const vault::SecretBytes& data_key, const SealedMeta& m);
// Overwrites the texts of a record that held revealed text.
void Wipe(SealedMeta& m);

// The texts put back into the plain columns when a video is decrypted.
struct PlainMeta {
  std::string title;
  std::string description;
  std::string original_name;
  std::optional<std::string> lqip;
  std::map<int64_t, std::string> chapters;  // chapter id -> title
  std::map<int64_t, std::string> subtitles;  // subtitle track id -> label
};

// The three vault settings, in their stored text forms.
struct VaultKV {
  std::string pub;       // "vault_pub"
  std::string recovery;  // "vault_recovery"
  std::string password;  // "vault_password", "" when no password is set
};

}  // namespace zv::store
