/*
 * Parses UUIDs in four spellings, makes random version 4 ones and prints them. parse picks a
 * spelling by length alone and reads 16 bytes from hex pairs; only when that fails does explain
 * scan the text again to tell which rule it broke, as a UuidError whose message() formats each
 * kind. to_string always writes the lowercase hyphenated spelling.
 */
#include "support/uuid.hpp"

#include <fmt/format.h>

#include <system_error>

#include "support/os.hpp"
#include "support/text.hpp"

namespace support {

namespace {

// The five groups of the hyphenated spelling hold 8-4-4-4-12 digits; each hyphen sits just before
// the next group's start, at 8, 13, 18 and 23.
constexpr std::array<std::size_t, 5> kGroupStarts{0, 9, 14, 19, 24};
constexpr std::array<std::size_t, 5> kGroupLengths{8, 4, 4, 4, 12};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowers ASCII letters of the text before comparing, so "URN:UUID:" matches the lowercase prefix
// too.
bool has_urn_prefix(std::string_view text) {
  if (text.size() < kUrnPrefix.size()) return false;
  for (std::size_t i = 0; i < kUrnPrefix.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kUrnPrefix[i]) return false;
  }
  return true;
}

// Reads hex digit pairs, skipping the hyphens at the given positions; nothing when any other
// character is not a hex digit or a hyphen is misplaced.
std::optional<Uuid::Bytes> read_digits(std::string_view digits, bool hyphenated) {
  Uuid::Bytes bytes{};
  std::size_t out = 0;
  // An odd digit left at the end, a seventeenth byte, or a hyphen anywhere else (hex_value gives
  // -1 for it) each refuse the text.
  for (std::size_t i = 0; i < digits.size();) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (digits[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hex_value(digits[i]);
    const int low = i + 1 < digits.size() ? hex_value(digits[i + 1]) : -1;
    if (high < 0 || low < 0 || out >= bytes.size()) return std::nullopt;
    bytes[out++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  if (out != bytes.size()) return std::nullopt;
  return bytes;
}

// Explains why a text that failed to parse is not a UUID.
UuidError explain(std::string_view text) {
  std::string_view inner = text;
  std::size_t offset = 0;
  bool simple = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    inner = text.substr(1, text.size() - 2);
    offset = 1;
  } else if (has_urn_prefix(text)) {
    inner = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else {
    simple = true;
  }

  std::size_t hyphens = 0;
  std::array<std::size_t, 4> group_ends{};
  for (std::size_t i = 0; i < inner.size();) {
    const text::Decoded d = text::decode_utf8(inner, i);
    // Characters are judged first: anything but an ASCII hex digit or hyphen is reported with its
    // 1-based byte position in the whole text, which is why offset counts the stripped braces or
    // prefix; a multi-byte character is shown whole, an ill-formed byte as U+FFFD.
    if (d.length > 1 || !d.valid || (inner[i] != '-' && hex_value(inner[i]) < 0)) {
      std::string character;
      text::append_utf8(character, d.code_point);
      return UuidError::InvalidCharacter{std::move(character), i + offset + 1};
    }
    if (inner[i] == '-') {
      if (hyphens < group_ends.size()) group_ends[hyphens] = i;
      ++hyphens;
    }
    i += d.length;
  }

  // Only a bare text without hyphens is judged by length: "abc" gives InvalidLength 3, while
  // braces around 32 digits give InvalidGroupCount 1.
  if (hyphens == 0 && simple) return UuidError::InvalidLength{text.size()};
  if (hyphens != 4) return UuidError::InvalidGroupCount{hyphens + 1};
  // Groups are checked in order, so a group reached here starts where expected and its found
  // length is its end minus that start: a first hyphen at 7 gives group 0, expected 8, found 7.
  for (std::size_t group = 0; group < 4; ++group) {
    if (group_ends[group] != kGroupStarts[group + 1] - 1) {
      return UuidError::InvalidGroupLength{group, kGroupLengths[group],
                                           group_ends[group] - kGroupStarts[group]};
    }
  }
  // All four hyphens are in place and every character is allowed, yet parse failed: only the last
  // group's length can be wrong.
  return UuidError(
      UuidError::InvalidGroupLength{4, kGroupLengths[4], inner.size() - kGroupStarts[4]});
}

}  // namespace

std::string UuidError::message() const {
  struct Visitor {
    std::string operator()(const InvalidCharacter& e) const {
      return fmt::format("invalid character: found `{}` at {}", e.character, e.index);
    }
    std::string operator()(const InvalidGroupCount& e) const {
      return fmt::format("invalid group count: expected 5, found {}", e.found);
    }
    std::string operator()(const InvalidGroupLength& e) const {
      return fmt::format("invalid group length in group {}: expected {}, found {}", e.group,
                         e.expected, e.found);
    }
    std::string operator()(const InvalidLength& e) const {
      return fmt::format("invalid length: found {}", e.found);
    }
  };
  return std::visit(Visitor{}, kind());
}

// Length decides the spelling: 32 bare digits, 36 hyphenated, 38 in braces, 45 after the
// 9-character URN prefix; any other length goes straight to explain.
std::expected<Uuid, UuidError> Uuid::parse(std::string_view text) {
  std::optional<Bytes> bytes;
  if (text.size() == 32) {
    bytes = read_digits(text, false);
  } else if (text.size() == 36) {
    bytes = read_digits(text, true);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    bytes = read_digits(text.substr(1, 36), true);
  } else if (text.size() == 45 && has_urn_prefix(text)) {
    bytes = read_digits(text.substr(kUrnPrefix.size()), true);
  }
  if (!bytes) return std::unexpected(explain(text));
  return Uuid(*bytes);
}

// After filling 16 random bytes, sets the high nibble of byte 6 to 4 for version 4 and the top two
// bits of byte 8 to 10 for the standard variant; throws std::system_error when no random bytes can
// be had.
Uuid Uuid::new_v4() {
  Bytes bytes{};
  if (auto filled = os::fill_random(bytes); !filled) {
    throw std::system_error(filled.error().raw_os_error().value_or(0), std::generic_category(),
                            "no random bytes for a UUID");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

bool Uuid::is_nil() const {
  for (auto b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

// Hyphens go before bytes 4, 6, 8 and 10, giving 36 characters.
std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace support
