#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "support/error.hpp"

namespace support {

// The cases of UuidError.
struct UuidErrorCases {
  struct InvalidCharacter {
    std::string character;  // the offending character as UTF-8
    std::size_t index;      // 1-based position in the text given
  };
  struct InvalidGroupCount {
    std::size_t found;
  };
  struct InvalidGroupLength {
    std::size_t group;  // 0-based
    std::size_t expected;
    std::size_t found;
  };
  struct InvalidLength {
    std::size_t found;
  };
  using Kind = std::variant<InvalidCharacter, InvalidGroupCount, InvalidGroupLength, InvalidLength>;
};

// Why a text is not a UUID.
class UuidError : public support::error::Cases<UuidErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
};

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts 32 hexadecimal digits, the 8-4-4-4-12 hyphenated form, that form in braces, and that
  // form behind "urn:uuid:"; digits and prefix in either case.
  static std::expected<Uuid, UuidError> parse(std::string_view text);

  // A random version 4 UUID. Throws std::system_error when the kernel gives no random bytes.
  static Uuid new_v4();

  bool is_nil() const;
  const Bytes& bytes() const { return bytes_; }
  // The hyphenated lower-case form, 36 characters.
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace support
