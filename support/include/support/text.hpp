#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Text helpers shared by every library: the quoted form of a text, Unicode white space and UTF-8.
namespace support::text {

// The text between double quotes, with '"' and '\' escaped and control characters written as
// \t, \r, \n, \0 or \u{hex}. Bytes that are not UTF-8 are shown as U+FFFD.
std::string quoted(std::string_view text);

// Characters of the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without white space at both ends, or at the end only.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with every maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// A path as people read it: its bytes, with those that are not UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

// One decoded character of UTF-8 text: the code point and how many bytes it takes. A byte that
// does not begin a valid sequence decodes as U+FFFD with the length of the invalid part.
struct Decoded {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Decoded decode_utf8(std::string_view text, std::size_t position);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace support::text
