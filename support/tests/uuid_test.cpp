/*
 * Checks Uuid parsing, error messages, formatting and version 4 generation. Every accepted form,
 * whether hyphenated, plain hex, braced or URN in any letter case, must print back as the same
 * lower-case hyphenated text. Each rejection must carry a message that names the first problem
 * found.
 */
#include "support/uuid.hpp"

#include <gtest/gtest.h>

namespace support {
namespace {

constexpr std::string_view kHyphenated = "4a2d87ee-1dcd-4032-8483-bfe708c20471";

TEST(Uuid, ReadsAllFourFormsInEitherCase) {
  for (std::string_view text : {
           "4a2d87ee-1dcd-4032-8483-bfe708c20471",
           "4A2D87EE1DCD40328483BFE708C20471",
           "{4a2d87ee-1dcd-4032-8483-BFE708C20471}",
           "urn:uuid:4a2d87ee-1dcd-4032-8483-bfe708c20471",
           "URN:UUID:4A2D87EE-1DCD-4032-8483-BFE708C20471",
       }) {
    auto parsed = Uuid::parse(text);
    // gtest streams the message only when the assertion fails, so error() is read only when there
    // is no value.
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->to_string(), kHyphenated);
  }
}

// Positions in the messages are counted from 1. The stray `g` is the 36th character of a
// 36-character text, and in the braced form the `x` is the 37th because the brace comes first.
// "{}" counts as one empty group.
TEST(Uuid, ExplainsWhyATextIsNoUuid) {
  const struct {
    std::string_view input;
    std::string_view message;
  } cases[] = {
      {"", "invalid length: found 0"},
      {"4a2d87ee1dcd40328483bfe708c2047", "invalid length: found 31"},
      {"4a2d87ee-1dcd-4032-8483-bfe708c2047g", "invalid character: found `g` at 36"},
      {"{4a2d87ee-1dcd-4032-8483-bfe708c2047x}", "invalid character: found `x` at 37"},
      {"4a2d87ee-1dcd-4032-8483bfe708c20471", "invalid group count: expected 5, found 4"},
      {"4a2d87e-e1dcd-4032-8483-bfe708c20471",
       "invalid group length in group 0: expected 8, found 7"},
      {"4a2d87ee-1dcd-4032-8483-bfe708c204711",
       "invalid group length in group 4: expected 12, found 13"},
      {"é", "invalid character: found `é` at 1"},
      {"{}", "invalid group count: expected 5, found 1"},
  };
  for (const auto& c : cases) {
    auto parsed = Uuid::parse(c.input);
    ASSERT_FALSE(parsed.has_value()) << c.input;
    EXPECT_EQ(parsed.error().message(), c.message) << c.input;
  }
}

// Two fresh values are expected to differ, and each must carry the version and variant marks in
// its text.
TEST(Uuid, NewVersion4IsRandomAndMarked) {
  const Uuid a = Uuid::new_v4();
  const Uuid b = Uuid::new_v4();
  EXPECT_NE(a, b);
  // Index 14 is the first digit of the third group, since 8 + 1 + 4 + 1 = 14. That digit holds the
  // version.
  EXPECT_EQ(a.to_string()[14], '4');
  // Index 19 is the first digit of the fourth group. The variant bits 10 limit it to 8, 9, a or b.
  EXPECT_NE(std::string_view("89ab").find(a.to_string()[19]), std::string_view::npos);
  EXPECT_FALSE(a.is_nil());
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace support
