/*
 * Parses a port number from decimal text with an optional leading '+', rejecting empty text,
 * non-digits, values past 65535 and zero. Each error kind has a message and a debug name.
 */
#include "velkor_config/port.hpp"

namespace velkor_config {

std::string ParsePortError::message() const {
  switch (kind_) {
    case Kind::Empty:
      return "cannot parse integer from empty string";
    case Kind::InvalidDigit:
      return "invalid digit found in string";
    case Kind::PosOverflow:
      return "number too large to fit in target type";
    case Kind::Zero:
      return "number would be zero for non-zero type";
  }
  // Reached only if kind_ holds a value outside the four named kinds.
  return "invalid digit found in string";
}

std::string ParsePortError::debug() const {
  switch (kind_) {
    case Kind::Empty:
      return "Empty";
    case Kind::InvalidDigit:
      return "InvalidDigit";
    case Kind::PosOverflow:
      return "PosOverflow";
    case Kind::Zero:
      return "Zero";
  }
  return "InvalidDigit";
}

std::expected<std::uint16_t, ParsePortError> parse_port(std::string_view text) {
  using Kind = ParsePortError::Kind;
  if (text.empty()) return std::unexpected(ParsePortError(Kind::Empty));
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // A lone "+" has no digits and counts as an invalid digit, not as empty.
  if (digits.empty()) return std::unexpected(ParsePortError(Kind::InvalidDigit));
  // Left to right, as the standard reader goes: an overflow is reported before a bad character
  // that follows it.
  std::uint32_t value = 0;
  // For example "70000x" overflows at its fifth digit before 'x' is seen, and "-1" fails at '-'.
  // The value never passes 65535 before multiplying, so the 32-bit sum cannot wrap.
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(ParsePortError(Kind::InvalidDigit));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::unexpected(ParsePortError(Kind::PosOverflow));
  }
  // Leading zeros are allowed, so "000" reaches here as Zero and "0080" gives 80.
  if (value == 0) return std::unexpected(ParsePortError(Kind::Zero));
  return static_cast<std::uint16_t>(value);
}

}  // namespace velkor_config
