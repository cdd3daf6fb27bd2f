#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "velkor_config/file.hpp"

// The TOML reader's own texts: what it found, its refusals of a value and the rendering of a
// fault at a place in the document.
namespace velkor_config::toml_read {

// The kind of a value and, for a single value, the value: string "x", integer `5`, floating
// point `2.5`, boolean `true`, datetime `1979-05-27`, sequence, map.
std::string describe(const toml::node& value);

// "invalid type: {found}, expected {expected}".
TomlError invalid_type(const toml::node& found, std::string_view expected);

// "invalid value: integer `{found}`, expected {expected}".
TomlError invalid_integer(std::int64_t found, std::string_view expected);

// A refusal in the reader's words or the program's own, without a place.
TomlError custom(std::string message);

// The message with the line and column of the fault, the source line and a marker under the
// column (counted in characters from 1).
TomlError at(std::string message, std::string_view document, std::uint32_t line,
             std::uint32_t column);

}  // namespace velkor_config::toml_read
