/*
 * Checks the text helpers. Quoting escapes quotes, backslashes and control characters and keeps
 * printable non-ASCII text. Trimming strips Unicode white space but leaves a zero-width space.
 * Invalid UTF-8 is replaced, also when a path is displayed.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace support::text {
namespace {

TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"", R"("")"},
      {"adapter.example", R"("adapter.example")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string_view("\0x", 2), R"("\0x")"},
      {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},
      {"Schlüssel '", R"("Schlüssel '")"},
      {"\xff", "\"\xef\xbf\xbd\""},
  };
  // The input is streamed after the check, so a failing case names its own input.
  for (const auto& c : cases)
    EXPECT_EQ(quoted(c.input), c.expected) << c.input;
}

TEST(WhiteSpace, TrimsEveryUnicodeWhiteSpaceCharacter) {
  EXPECT_EQ(trim_white_space(" \t\u00a0\u3000 name \u2028\u205f"), "name");
  EXPECT_EQ(trim_white_space("\u200b name"), "\u200b name");  // zero-width space is not white space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_end_white_space("  a b \n\n"), "  a b");
}

TEST(Utf8, ReplacesEachInvalidSequenceOnce) {
  EXPECT_TRUE(is_valid_utf8("Identitätsschlüssel"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong slash
  // Three bytes of a four-byte sequence count as one invalid sequence, so they give one
  // replacement, not three.
  EXPECT_EQ(lossy_utf8("a\xf0\x9f\x98z"), "a\xef\xbf\xbdz");
  // Two stray bytes are two separate invalid sequences, so they give two replacements.
  EXPECT_EQ(lossy_utf8("\xff\xfe"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(display(std::filesystem::path("/tmp/\xff.toml")), "/tmp/\xef\xbf\xbd.toml");
}

}  // namespace
}  // namespace support::text
