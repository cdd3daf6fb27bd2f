#pragma once

#include <string>
#include <string_view>

// The TOML writer's choice of string form.
namespace velkor_config::toml_write {

// The text as a TOML string value, in the first of these forms that can hold it unchanged: a
// basic string, a literal string, a multi-line basic string, a multi-line literal string, and
// otherwise a basic or multi-line basic string with escapes. The text must be valid UTF-8.
std::string string(std::string_view text);

}  // namespace velkor_config::toml_write
