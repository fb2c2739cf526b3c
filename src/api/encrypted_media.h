// Media files stored encrypted (".zvenc"): served through the same range-capable responder as
// plain files, decrypting only the chunks a request touches, while the video's key is unlocked.
#pragma once

#include <memory>

#include "api/media.h"
#include "http/content.h"
#include "vault/encrypted_file.h"
#include "vault/state.h"

namespace zv::api {

// The plain content of an open encrypted file. Owned by one request.
class EncryptedContent final : public http::ContentSource {
 public:
  explicit EncryptedContent(std::unique_ptr<vault::Reader> reader) : reader_(std::move(reader)) {}

  int64_t Size() const override { return static_cast<int64_t>(reader_->Size()); }
  // Fills as much of `buf` as the content has from `offset`; a damaged chunk fails the read.
  Result<size_t> ReadAt(std::span<char> buf, int64_t offset) override;

 private:
  std::unique_ptr<vault::Reader> reader_;
};

// Opens `plain_path` + ".zvenc" with the video's unlocked data key, bound to the plain file's
// name: kNotFound without such a file, kLocked ("locked") while the key is locked, the vault's
// error when the file is damaged or the key does not fit. `keys` must outlive the opener.
EncryptedOpener EncryptedMediaOpener(const vault::State& keys);

}  // namespace zv::api
