/*
 * Checks toml_write::string against a table of texts. Each case gives the exact TOML string
 * expected, grouped by the form that output uses, and each written value is also parsed back with
 * toml++ to show that it still holds the original text.
 */
#include "toml_write.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

namespace velkor_config::toml_write {
namespace {

// What a TOML reader makes of the written value.
std::string read_back(const std::string& value) {
  // Writing the value as the key "a" makes a one-line document. A value that is not a string reads
  // as "<not a string>", which differs from the text of every case.
  const toml::table document = toml::parse("a = " + value + "\n");
  return std::string(document["a"].value<std::string_view>().value_or("<not a string>"));
}

TEST(TomlString, TakesTheFirstFormThatHoldsTheText) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      // 1: basic string
      {"adapter.example", R"("adapter.example")"},
      {"", R"("")"},
      {"a\tb", R"("a\tb")"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e 'x'",
       "\"Gr\xc3\xbc\xc3\x9f"
       "e 'x'\""},
      // 2: literal string
      {R"(say "hi")", R"('say "hi"')"},
      {R"(C:\probe)", R"('C:\probe')"},
      {"\t\"", "'\t\"'"},
      // 3: multi-line basic string
      {R"(it's "x")", R"("""it's "x"""")"},
      {R"(it's "")", R"("""it's """"")"},
      {"l1\nl2\n", "\"\"\"\nl1\nl2\n\"\"\""},
      {"\nfirst\tline", "\"\"\"\n\nfirst\\tline\"\"\""},
      // 4: multi-line literal string
      {R"(it's \ "x")", R"('''it's \ "x"''')"},
      {"a\\b\nit's", "'''\na\\b\nit's'''"},
      {R"(""" it's)", R"('''""" it's''')"},
      // 5: multi-line basic string with escapes
      {"a\nb\x01", "\"\"\"\na\nb\\u0001\"\"\""},
      {"x\n\"\"\"'''", "\"\"\"\nx\n\"\"\\\"'''\"\"\""},
      {"\\\n\x7f\b", "\"\"\"\n\\\\\n\\u007F\\b\"\"\""},
      // 6: basic string with escapes
      {"a\x01\"\\\b\f\r\t\x7f", R"("a\u0001\"\\\b\f\r\t\u007F")"},
      {R"("""''')", R"("\"\"\"'''")"},
      {"\0"s, R"("\u0000")"},
      {"\x1f\x1b", R"("\u001F\u001B")"},
  };
  // Each case is checked twice: the written form must match byte for byte, and reading it back
  // must give the input, including the embedded NUL of the "\0"s case.
  for (const auto& c : cases) {
    const std::string written = string(c.text);
    EXPECT_EQ(written, c.written) << c.text;
    EXPECT_EQ(read_back(written), c.text) << written;
  }
}

}  // namespace
}  // namespace velkor_config::toml_write
