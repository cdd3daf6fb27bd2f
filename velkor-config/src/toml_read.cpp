/*
 * Turns what the TOML reader finds and refuses into error texts. describe names a node's kind and,
 * for a single value, shows the value. invalid_type and invalid_integer build their message from
 * it and hand it to custom, which yields a TomlError whose rendering is just the message. at adds
 * a place: a header with line and column, the source line under a gutter holding its number, and a
 * caret under the column. source_line and marker_indent supply the last two.
 */
#include "toml_read.hpp"

#include <fmt/format.h>

#include <cmath>
#include <sstream>

#include "support/text.hpp"

namespace velkor_config::toml_read {

namespace {

// NaN and the infinities get TOML's words. Any other value takes fmt's shortest form, and ".0" is
// appended when that form has neither a point nor an exponent. So 3.0, which fmt writes as "3",
// becomes "3.0", while 1e+20 stays as it is.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Relies on the type's operator<<. Here that means the toml++ date, time and date-time types.
template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The given line of the document without its line end, or nothing past the last line.
std::string_view source_line(std::string_view document, std::uint32_t line) {
  std::size_t begin = 0;
  for (std::uint32_t n = 1; n < line; ++n) {
    const auto feed = document.find('\n', begin);
    if (feed == std::string_view::npos) return {};
    begin = feed + 1;
  }
  std::string_view text = document.substr(begin);
  // On the last line find returns npos, so substr keeps the rest of the text.
  text = text.substr(0, text.find('\n'));
  // In a CRLF document the carriage return would otherwise be printed inside the quoted source
  // line.
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// Blanks as wide as the characters before the column; a tab stays a tab so that the marker lines
// up in a terminal.
std::string marker_indent(std::string_view text, std::uint32_t column) {
  std::string indent;
  std::size_t position = 0;
  // Emits one indent character per character before the column, so column 1 gives an empty indent.
  for (std::uint32_t n = 1; n < column; ++n) {
    if (position < text.size()) {
      // Position advances by the decoded character's length rather than by one byte, so a
      // multi-byte character still yields a single blank.
      const auto decoded = support::text::decode_utf8(text, position);
      indent += text[position] == '\t' ? '\t' : ' ';
      position += decoded.length;
    } else {
      // A column past the line's end, such as a fault at the end of the line, still gets blanks up
      // to it.
      indent += ' ';
    }
  }
  return indent;
}

}  // namespace

// Booleans print through fmt as true or false. Arrays and tables show no contents, only "sequence"
// or "map".
std::string describe(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string:
      return "string " + support::text::quoted(value.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", value.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_text(value.as_floating_point()->get()));
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", value.as_boolean()->get());
    case toml::node_type::date:
      return fmt::format("datetime `{}`", streamed(*value.as_date()));
    case toml::node_type::time:
      return fmt::format("datetime `{}`", streamed(*value.as_time()));
    case toml::node_type::date_time:
      return fmt::format("datetime `{}`", streamed(*value.as_date_time()));
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    // A none node leaves the switch and is reported as "unit value".
    case toml::node_type::none:
      break;
  }
  return "unit value";
}

TomlError invalid_type(const toml::node& found, std::string_view expected) {
  return custom(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

TomlError invalid_integer(std::int64_t found, std::string_view expected) {
  return custom(fmt::format("invalid value: integer `{}`, expected {}", found, expected));
}

// The rendering is a copy taken before the message is moved, so both fields hold the same text.
TomlError custom(std::string message) {
  std::string rendering = message;
  return TomlError{std::move(message), std::move(rendering)};
}

TomlError at(std::string message, std::string_view document, std::uint32_t line,
             std::uint32_t column) {
  const std::string_view text = source_line(document, line);
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  std::string rendering = fmt::format("TOML parse error at line {}, column {}\n", line, column);
  rendering += fmt::format("{} |\n", gutter);
  // The line goes through lossy_utf8 so that bytes which are not UTF-8 can still be printed.
  rendering += fmt::format("{} | {}\n", number, support::text::lossy_utf8(text));
  rendering += fmt::format("{} | {}^\n", gutter, marker_indent(text, column));
  rendering += message;
  return TomlError{std::move(message), std::move(rendering)};
}

}  // namespace velkor_config::toml_read
