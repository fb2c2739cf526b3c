#include "vault/secret_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace zv::vault {

SecretBytes::SecretBytes(std::span<const uint8_t> bytes) : SecretBytes(Zeroed(bytes.size())) {
  std::copy(bytes.begin(), bytes.end(), data_.get());
}

SecretBytes SecretBytes::Zeroed(size_t size) {
  SecretBytes s;
  if (size > 0) {
    s.data_ = std::make_unique<uint8_t[]>(size);  // value-initialised: zeros
    s.size_ = size;
  }
  return s;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe();  // the old buffer is freed by the assignment below
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBytes::Wipe() {
  // OPENSSL_cleanse, unlike memset, is not removed by the optimiser before a free.
  if (data_ != nullptr) OPENSSL_cleanse(data_.get(), size_);
}

}  // namespace zv::vault
