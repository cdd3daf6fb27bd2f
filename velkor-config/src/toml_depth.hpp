#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// A bound on how deeply the tables, arrays and inline tables of a TOML text nest, found before the
// text reaches the TOML reader: the reader descends recursively into every level of a dotted key
// or table header and runs out of stack on a few tens of thousands of them.
namespace velkor_config::toml_depth {

inline constexpr std::size_t kMaxDepth = 512;

// 1-based line and column (in characters) of the place where the nesting exceeds the limit.
struct Excess {
  std::uint32_t line;
  std::uint32_t column;
};

// The first place where the nesting that the text builds may exceed `limit` levels. The count
// never falls short of the reader's (an array of tables counts twice per header component), so
// a text without an excess is safe; a text that is not TOML is only skimmed.
std::optional<Excess> find_excess(std::string_view text, std::size_t limit = kMaxDepth);

}  // namespace velkor_config::toml_depth
