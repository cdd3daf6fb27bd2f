/*
 * Tests toml_depth::find_excess, which scans TOML text and reports whether any key path nests
 * deeper than a limit. It also checks that ConfigFile::from_str turns excessive depth into a
 * single Syntax problem instead of failing while parsing. dotted_key and repeated build the very
 * long inputs. Through from_str the limit is 512.
 */
#include "toml_depth.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velkor_config/file.hpp"

namespace velkor_config {
namespace {

// dotted_key(3) gives a.a.a: one component per call count.
std::string dotted_key(std::size_t components) {
  std::string key = "a";
  for (std::size_t i = 1; i < components; ++i)
    key += ".a";
  return key;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Only the nesting counts, not the size of a level.
TEST(TomlDepth, BoundsTheNestingOfKeysHeadersAndContainers) {
  // Most cases come in pairs, passing at one limit and exceeding at one less, which pins the exact
  // depth counted. Dots inside quoted keys, strings, comments, floats and dates are not key
  // separators. A new header starts counting afresh. Inline tables, arrays and tables inside
  // arrays each add a level.
  const struct {
    std::string name;
    std::string text;
    std::size_t limit;
    bool exceeds;
  } cases[] = {
      {"dotted key at the limit", dotted_key(4) + " = 1", 4, false},
      {"dotted key beyond", dotted_key(5) + " = 1", 4, true},
      {"spaced and quoted key", "a . \"b.c.d\" . 'e.f' = 1", 3, false},
      {"header and key", "[a.b]\nc.d = 1", 6, false},  // an array of tables counts twice
      {"header and key beyond", "[a.b]\nc.d = 1", 5, true},
      {"next header starts afresh", "[a.b.c]\n[d]\ne = 1", 6, false},
      {"inline tables", "a = { b = { c.d = 1 } }", 4, false},
      {"inline tables beyond", "a = { b = { c.d = 1 } }", 3, true},
      {"array of arrays", "a = [[[1]]]", 4, false},
      {"array of arrays beyond", "a = [[[1]]]", 3, true},
      {"key after an inline table", "a = { b = {}, c.d.e = 1 }", 4, false},
      {"key after an inline table beyond", "a = { b = {}, c.d.e = 1 }", 3, true},
      {"tables in an array", "a = [{ b = [{ c = 1 }] }]", 5, false},
      {"tables in an array beyond", "a = [{ b = [{ c = 1 }] }]", 4, true},
      {"floats and dates are no keys", "a = [1.5, 2.5, 3.5, 1979-05-27T00:00:00.5]", 2, false},
      {"dots in strings and comments", "a = \"x.y.z\" # p.q.r\nb = '''\n.\n.'''", 1, false},
      {"multi-line basic string", "a = \"\"\"x\\\"\"\"\".b.c\"\"\"\nd = 1", 1, false},
      {"key after an array across lines", "a = [\n  1, # x.y.z\n]\nd.e.f.g = 1", 3, true},
  };
  for (const auto& c : cases) {
    // Only whether an excess is found is checked here, not where it is.
    EXPECT_EQ(toml_depth::find_excess(c.text, c.limit).has_value(), c.exceeds) << c.name;
  }
}

// Keys, headers and array-of-table headers of 100000 components, 200 nested inline tables and
// 100000 open brackets must each give exactly one Syntax problem.
TEST(TomlDepth, DeepNestingIsASyntaxProblemNotACrash) {
  for (const std::string& text : {
           dotted_key(100000) + " = 1\n",
           fmt::format("[{}]\n", dotted_key(100000)),
           fmt::format("[[{}]]\n", dotted_key(100000)),
           fmt::format("a = {}1{}", repeated(fmt::format("{{{} = ", dotted_key(1000)), 200),
                       repeated("}", 200)),
           fmt::format("a = {}", repeated("[", 100000)),
       }) {
    const auto config = ConfigFile::from_str(text);
    ASSERT_FALSE(config);
    ASSERT_EQ(config.error().problems().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ConfigProblem::Syntax>(config.error().problems()[0].kind()));
  }
  // The first 512 components, a followed by 511 copies of .a, fill columns 1 to 1023. The marker
  // at column 1024 is therefore the dot that opens the 513th component.
  const auto config = ConfigFile::from_str(fmt::format("\n{} = 1\n", dotted_key(600)));
  ASSERT_FALSE(config);
  const std::string message = config.error().problems()[0].message();
  EXPECT_TRUE(message.starts_with("not valid TOML: TOML parse error at line 2, column 1024\n"))
      << message;
  EXPECT_TRUE(message.ends_with("\nexceeded maximum nesting depth of 512")) << message;
}

// The 512-component key and the 255-component header with its key x both stay within the limit, so
// parsing goes on. Each is then refused only as an unknown key, named by its first component.
TEST(TomlDepth, AcceptsUnknownKeysUpToTheLimit) {
  const auto config = ConfigFile::from_str(
      "id = \"7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f\"\n" + dotted_key(512) +
      " = 1\n[transport]\naddress = \"a.example\"\n[b" + dotted_key(255).substr(1) + "]\nx = 1\n");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(),
            "invalid configuration:\n  - unknown key `a`\n  - unknown key `b`");
}

}  // namespace
}  // namespace velkor_config
