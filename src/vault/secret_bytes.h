// Key material in memory: a move-only byte buffer that is overwritten with zeros when it is
// dropped, so that a key never outlives its holder in memory we control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace zv::vault {

class SecretBytes {
 public:
  SecretBytes() = default;
  // Copies `bytes`; the caller wipes its own source.
  explicit SecretBytes(std::span<const uint8_t> bytes);
  // A zero-filled buffer of `size` bytes, to be filled in place through data().
  static SecretBytes Zeroed(size_t size);

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(); }

  // A second, independent buffer with the same bytes. Copies are explicit so that every
  // copy of a key is visible at its call site.
  SecretBytes Copy() const { return SecretBytes(bytes()); }
  // Overwrites every byte with zeros in place; the size stays. The destructor wipes too.
  void Wipe();

  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace zv::vault
