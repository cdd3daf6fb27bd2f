#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velkor {

// A heap buffer for key material: zero-filled when made, overwritten with zeros (the whole buffer)
// before its memory is released. Moving hands over the buffer itself, so no second copy of the
// secret ever exists; copying is not possible.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t size);
  ~SecretBytes();

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> bytes() { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void release() noexcept;

  std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace velkor
