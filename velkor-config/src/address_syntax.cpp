/*
 * Implements the three text checks byte by byte, without allocating. DNS names are split on '.'
 * and IPv4 is read as four dotted numbers. IPv6 is split at its one "::" into two sides, whose
 * groups read_groups counts against the limit of eight.
 */
#include "address_syntax.hpp"

#include <cstddef>

namespace velkor_config::syntax {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_label_byte(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

bool is_label(std::string_view label) {
  // The empty label also catches "a..b" and a leading '.'.
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    if (!is_label_byte(c)) return false;
  }
  return true;
}

bool is_all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The groups of one side of an IPv6 text, counted into `groups`; an IPv4 address counts as two
// and is allowed only as the last piece when `ipv4_last` is set.
bool read_groups(std::string_view text, bool ipv4_last, std::size_t& groups) {
  groups = 0;
  if (text.empty()) return true;
  while (true) {
    const auto colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && ipv4_last && is_ipv4(piece)) {
      groups += 2;
      return true;
    }
    // An empty piece is a stray single ':' at an end, as in "1:2:" or ":1".
    if (piece.empty() || piece.size() > 4) return false;
    for (const char c : piece) {
      if (!is_hex_digit(c)) return false;
    }
    ++groups;
    // The IPv4 branch can still raise a side to nine or ten, which the callers' limits of 8 and 7
    // then refuse.
    if (groups > 8) return false;
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

}  // namespace

bool is_dns_name(std::string_view text) {
  // The 253-byte limit counts the trailing '.' when there is one.
  if (text.empty() || text.size() > 253) return false;
  if (text.back() == '.') text.remove_suffix(1);
  std::string_view last;
  while (true) {
    const auto dot = text.find('.');
    last = text.substr(0, dot);
    if (!is_label(last)) return false;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return !is_all_digits(last);
}

bool is_ipv4(std::string_view text) {
  if (text.size() > 15) return false;
  for (int number = 0; number < 4; ++number) {
    if (number > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t length = 0;
    unsigned value = 0;
    // Reading up to four digits catches "1234" as too long; value stays below 10000.
    while (length < text.size() && length < 4 && is_digit(text[length])) {
      value = value * 10 + static_cast<unsigned>(text[length] - '0');
      ++length;
    }
    if (length == 0 || length > 3 || value > 255) return false;
    // "0" is allowed; "01" and "00" are refused.
    if (length > 1 && text.front() == '0') return false;
    text.remove_prefix(length);
  }
  return text.empty();
}

bool is_ipv6(std::string_view text) {
  const auto gap = text.find("::");
  std::size_t head = 0;
  std::size_t tail = 0;
  if (gap == std::string_view::npos) {
    return read_groups(text, true, tail) && tail == 8;
  }
  // Searching from gap + 1 also catches ":::", whose second "::" overlaps the first.
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  // "::" stands for at least one zero group.
  return read_groups(text.substr(0, gap), false, head) &&
         read_groups(text.substr(gap + 2), true, tail) && head + tail <= 7;
}

}  // namespace velkor_config::syntax
