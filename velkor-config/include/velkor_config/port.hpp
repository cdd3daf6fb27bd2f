#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// The adapter port as text: the one reader that the command line and the wizard share.
namespace velkor_config {

// Why a text is not a port; the reasons and their texts are those of the standard unsigned-integer
// reader, which users of the other probe tools already know.
class ParsePortError {
 public:
  enum class Kind { Empty, InvalidDigit, PosOverflow, Zero };

  explicit ParsePortError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string message() const;
  // The kind's name, e.g. "InvalidDigit".
  std::string debug() const;

  friend bool operator==(const ParsePortError&, const ParsePortError&) = default;

 private:
  Kind kind_;
};

// A port from 1 to 65535: decimal digits after an optional '+', leading zeros allowed. Nothing
// is trimmed.
std::expected<std::uint16_t, ParsePortError> parse_port(std::string_view text);

}  // namespace velkor_config
