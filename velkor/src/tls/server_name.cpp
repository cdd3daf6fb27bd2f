/*
 * Checks that a server name given as text is an IPv4 or IPv6 address or a DNS name, and builds a
 * ServerName holding the text and, for an address, its 4 or 16 raw bytes. parse tries both address
 * forms first and falls back to the DNS rules of is_dns_name; a refusal keeps the text for
 * message().
 */
#include "velkor/tls/server_name.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "support/text.hpp"

namespace velkor::tls {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  bool last_all_digits = false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63) return false;
    if (!std::all_of(label.begin(), label.end(), is_label_char)) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    last_all_digits =
        std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
    start = end + 1;
  }
  // "1.2.3" or "999" would be read as an address by some resolvers.
  return !last_all_digits;
}

}  // namespace

std::string InvalidServerName::message() const {
  return support::text::quoted(name) + " is not a valid DNS name or IP address";
}

std::expected<ServerName, InvalidServerName> ServerName::parse(std::string_view text) {
  ServerName result;
  const std::string owned(text);
  if (owned.find('\0') == std::string::npos) {
    if (::inet_pton(AF_INET, owned.c_str(), result.ip_) == 1) {
      result.ip_length_ = 4;
    } else if (::inet_pton(AF_INET6, owned.c_str(), result.ip_) == 1) {
      result.ip_length_ = 16;
    }
  }
  if (result.ip_length_ == 0 && !is_dns_name(text)) {
    return std::unexpected(InvalidServerName{owned});
  }
  result.text_ = owned;
  return result;
}

}  // namespace velkor::tls
