/*
 * Decodes UTF-8 one character at a time and builds quoting, trimming, checking and repair on that
 * decoder. Every walk starts at the text's start and advances by the length decode_utf8 reports,
 * so no character is ever split. An ill-formed unit stands for U+FFFD, which is neither white
 * space nor a control: trimming keeps it, and quoting and repair write U+FFFD in its place.
 */
#include "support/text.hpp"

#include <fmt/format.h>

namespace support::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

// The caller keeps position below text.size(), since the first byte is read unchecked. An
// ill-formed unit gets U+FFFD and the count of bytes taken before it broke, at least 1, so the
// next decode starts at the byte that broke it. For the bytes 0xC3 0xA9: 0xC3 asks for 2 bytes and
// gives 0x03; 0xA9 lies in 0x80..0xBF, so the result is 0x03 << 6 | 0x29 = 0xE9 with length 2.
Decoded decode_utf8(std::string_view text, std::size_t position) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[position + i]); };
  const std::size_t available = text.size() - position;
  const unsigned char first = at(0);
  if (first < 0x80) return {first, 1, true};

  std::size_t length = 0;
  char32_t code_point = 0;
  // The bounds of the second byte exclude overlong forms, surrogates and values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code_point = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    code_point = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    code_point = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    // 0x80 to 0xC1 and 0xF5 to 0xFF start no sequence: continuation bytes, overlong two-byte leads
    // and leads beyond U+10FFFF each take one byte.
    return {kReplacement, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (i >= available) return {kReplacement, i, false};
    const unsigned char byte = at(i);
    const bool in_range = i == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
    if (!in_range) return {kReplacement, i, false};
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, length, true};
}

// Chooses 1 to 4 bytes by the code point's size alone; 0xE9 gives 0xC0 | 0x03 = 0xC3, then 0x80 |
// 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    i += d.length;
    switch (d.code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (is_control(d.code_point)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code_point));
        } else {
          append_utf8(out, d.code_point);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Keeps the text up to the end of its last unit that is not valid white space, ill-formed units
// included. The bytes a, b, space, 0xC2 0xA0 decode to a, b, space and U+00A0, so end stays at 2
// and "ab" is returned.
std::string_view trim_end_white_space(std::string_view text) {
  // Scan forward so that multi-byte characters are decoded from their start.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    i += d.length;
    if (!(d.valid && is_white_space(d.code_point))) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_utf8(text, begin);
    if (!(d.valid && is_white_space(d.code_point))) break;
    begin += d.length;
  }
  return trim_end_white_space(text.substr(begin));
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

// For 0xE2 0x82 then 'A', the lead asks for 3 bytes but 'A' is no continuation byte, so the two
// bytes become one U+FFFD and 'A' is decoded next and kept.
std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.length));
    } else {
      append_utf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

// Works on the native bytes, so a name that is not UTF-8 still displays, with U+FFFD for each bad
// unit.
std::string display(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace support::text
