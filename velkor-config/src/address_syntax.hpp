#pragma once

#include <string_view>

// The three syntax checks behind the address types, tested on the bytes of a text.
namespace velkor_config::syntax {

// 1 to 253 bytes of labels (1 to 63 bytes of letters, digits, '_' and '-', no '-' at either end)
// joined by '.', one trailing '.' allowed; the last label is not all digits.
bool is_dns_name(std::string_view text);

// Four decimal numbers 0 to 255 joined by '.', without leading zeros.
bool is_ipv4(std::string_view text);

// The RFC 4291 text forms: up to eight hexadecimal groups, at most one "::", optionally an IPv4
// address in place of the last two groups. No brackets, zone or prefix length.
bool is_ipv6(std::string_view text);

}  // namespace velkor_config::syntax
