#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// The name a TLS client asks the server for: a DNS name or an IP address.
namespace velkor::tls {

struct InvalidServerName {
  std::string name;
  // The name in quoted form and " is not a valid DNS name or IP address".
  std::string message() const;
};

class ServerName {
 public:
  // A DNS name (ASCII labels of letters, digits, '-' and '_', at most 253 characters, the last
  // label not all digits) or an IPv4 or IPv6 address literal without brackets.
  static std::expected<ServerName, InvalidServerName> parse(std::string_view text);

  const std::string& text() const { return text_; }
  bool is_ip() const { return ip_length_ != 0; }
  // The address in network byte order: 4 or 16 bytes; empty for a DNS name.
  std::span<const std::uint8_t> ip_bytes() const { return {ip_, ip_length_}; }

  friend bool operator==(const ServerName& a, const ServerName& b) { return a.text_ == b.text_; }

 private:
  ServerName() = default;
  std::string text_;
  std::uint8_t ip_[16] = {};
  std::size_t ip_length_ = 0;
};

}  // namespace velkor::tls
