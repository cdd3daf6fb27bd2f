/*
 * Tests parse_port, which reads a decimal port into a nonzero uint16 or a ParsePortError. Each
 * error kind has a fixed message text and a debug name.
 */
#include "velkor_config/port.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkor_config {
namespace {

// The rules here: one leading plus is allowed; leading zeros are skipped, so +000 is Zero rather
// than Empty; a minus sign is an invalid digit. Digits are read left to right, so 99999a overflows
// before the a is reached, while 80a reaches the a first.
TEST(ParsePort, ReadsDecimalPortsAndRefusesTheRestWithTheReadersReasons) {
  using Kind = ParsePortError::Kind;
  const struct {
    std::string text;
    std::expected<std::uint16_t, ParsePortError> outcome;
  } cases[] = {
      {"1", 1},
      {"65535", 65535},
      {"+80", 80},
      {"0080", 80},
      {"000000000000000000000443", 443},  // leading zeros never overflow
      {"", std::unexpected(ParsePortError(Kind::Empty))},
      {"0", std::unexpected(ParsePortError(Kind::Zero))},
      {"+000", std::unexpected(ParsePortError(Kind::Zero))},
      {"65536", std::unexpected(ParsePortError(Kind::PosOverflow))},
      {"99999a", std::unexpected(ParsePortError(Kind::PosOverflow))},  // read left to right
      {"80a", std::unexpected(ParsePortError(Kind::InvalidDigit))},
      {"-1", std::unexpected(ParsePortError(Kind::InvalidDigit))},
      {"-0", std::unexpected(ParsePortError(Kind::InvalidDigit))},
      {"+", std::unexpected(ParsePortError(Kind::InvalidDigit))},
      {"++1", std::unexpected(ParsePortError(Kind::InvalidDigit))},
      {" 80", std::unexpected(ParsePortError(Kind::InvalidDigit))},       // nothing is trimmed here
      {"\xd9\xa3", std::unexpected(ParsePortError(Kind::InvalidDigit))},  // ARABIC-INDIC THREE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_port(c.text), c.outcome) << '"' << c.text << '"';
  }
}

// Each kind maps to one fixed message, and debug() gives the kind's name.
TEST(ParsePort, ErrorTexts) {
  using Kind = ParsePortError::Kind;
  EXPECT_EQ(ParsePortError(Kind::Empty).message(), "cannot parse integer from empty string");
  EXPECT_EQ(ParsePortError(Kind::InvalidDigit).message(), "invalid digit found in string");
  EXPECT_EQ(ParsePortError(Kind::PosOverflow).message(), "number too large to fit in target type");
  EXPECT_EQ(ParsePortError(Kind::Zero).message(), "number would be zero for non-zero type");
  EXPECT_EQ(ParsePortError(Kind::PosOverflow).debug(), "PosOverflow");
}

}  // namespace
}  // namespace velkor_config
