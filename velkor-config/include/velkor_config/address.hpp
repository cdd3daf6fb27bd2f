#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "support/error.hpp"

// Where the probe adapter is: the address as written, the TLS server name and the endpoint text.
// Syntax checks only: no input or output, no name resolution.
namespace velkor_config {

// The cases of ParseHostError.
struct ParseHostErrorCases {
  struct Invalid {
    std::string value;
  };
  struct UnbracketedIpv6 {
    std::string value;
  };
  struct WithPort {
    std::string value;
    std::string host;  // the text before the last ':'
  };
  using Kind = std::variant<Invalid, UnbracketedIpv6, WithPort>;
};

class ParseHostError : public support::error::Cases<ParseHostErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

// The adapter address exactly as written: a DNS name, an IPv4 address or an IPv6 address in
// brackets; never a port.
class Host {
 public:
  static std::expected<Host, ParseHostError> from_str(std::string_view text);

  const std::string& as_str() const { return text_; }
  // True when the text, with one pair of enclosing brackets removed, is an IP address.
  bool is_ip() const;

  friend bool operator==(const Host&, const Host&) = default;

 private:
  explicit Host(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The cases of ParseDnsNameError.
struct ParseDnsNameErrorCases {
  struct IpAddress {
    std::string value;
  };
  struct Invalid {
    std::string value;
  };
  using Kind = std::variant<IpAddress, Invalid>;
};

class ParseDnsNameError : public support::error::Cases<ParseDnsNameErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

// A DNS name that is not an IP address, held exactly as written; the TLS server name.
class DnsName {
 public:
  static std::expected<DnsName, ParseDnsNameError> from_str(std::string_view text);

  const std::string& as_str() const { return text_; }

  friend bool operator==(const DnsName&, const DnsName&) = default;

 private:
  explicit DnsName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Host (an IPv6 address without brackets) and port, only for display: "[{host}]:{port}" when the
// host contains ':', otherwise "{host}:{port}".
struct AdapterAddress {
  std::string host;
  std::uint16_t port = 0;

  std::string to_string() const;
  friend bool operator==(const AdapterAddress&, const AdapterAddress&) = default;
};

}  // namespace velkor_config

template <>
struct fmt::formatter<velkor_config::Host> : fmt::formatter<std::string_view> {
  auto format(const velkor_config::Host& host, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(host.as_str(), ctx);
  }
};

template <>
struct fmt::formatter<velkor_config::DnsName> : fmt::formatter<std::string_view> {
  auto format(const velkor_config::DnsName& name, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(name.as_str(), ctx);
  }
};

template <>
struct fmt::formatter<velkor_config::AdapterAddress> : fmt::formatter<std::string_view> {
  auto format(const velkor_config::AdapterAddress& address, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(address.to_string(), ctx);
  }
};
