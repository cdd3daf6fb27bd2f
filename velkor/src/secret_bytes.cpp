/*
 * Owns a heap byte buffer that is zeroed when created and overwritten with explicit_bzero before
 * it is freed, by destruction or by move assignment. A moved-from object holds null and size zero,
 * so releasing it does nothing.
 */
#include "velkor/secret_bytes.hpp"

#include <string.h>

#include <utility>

namespace velkor {

SecretBytes::SecretBytes(std::size_t size)
    : data_(size == 0 ? nullptr : new std::uint8_t[size]()), size_(size) {}

SecretBytes::~SecretBytes() {
  release();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBytes::release() noexcept {
  if (data_ == nullptr) return;
  explicit_bzero(data_, size_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace velkor
