/*
 * Builds the address types on top of the byte-level checks in address_syntax and renders their
 * error messages. Host::from_str tries a bare IPv6 address first, then a plain host, then a host
 * followed by ':' and a port, so each refusal names the case it matched. DnsName::from_str
 * likewise separates IP addresses from other invalid names. Each message and debug text is built
 * by visiting the error's case variant.
 */
#include "velkor_config/address.hpp"

#include <fmt/format.h>

#include "address_syntax.hpp"
#include "support/text.hpp"

namespace velkor_config {

namespace {

namespace text = support::text;

// Only the outermost pair is checked; "[]" passes here and is then refused by the IPv6 check on
// its empty inside.
bool is_bracketed(std::string_view text) {
  return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

// A Host without the port check: the address itself, as steps 1 to 3 accept it.
bool is_host_text(std::string_view text) {
  // A bare IPv6 text is refused here so that it passes only in brackets: "::1" fails and "[::1]"
  // passes.
  if (syntax::is_ipv6(text)) return false;
  std::string_view inner = text;
  if (is_bracketed(text)) {
    inner = text.substr(1, text.size() - 2);
    if (!syntax::is_ipv6(inner)) return false;
  }
  return syntax::is_dns_name(inner) || syntax::is_ipv4(inner) || syntax::is_ipv6(inner);
}

// One or more ASCII digits with an optional leading '+', 0 to 65535.
bool is_port_number(std::string_view text) {
  // 0 passes too, so "example.com:0" is still reported as WithPort rather than Invalid.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after every digit keeps value below 655360, so a long run of digits cannot overflow
    // the 32-bit value.
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

std::string ParseHostError::message() const {
  struct Visitor {
    std::string operator()(const Invalid& e) const {
      return fmt::format("{} is not a DNS name, IPv4 address or IPv6 address in brackets",
                         text::quoted(e.value));
    }
    std::string operator()(const UnbracketedIpv6& e) const {
      return fmt::format("{} is an IPv6 address: write it in brackets, [{}]", text::quoted(e.value),
                         e.value);
    }
    std::string operator()(const WithPort& e) const {
      return fmt::format("{} includes a port: use {} and set the port separately",
                         text::quoted(e.value), text::quoted(e.host));
    }
  };
  return std::visit(Visitor{}, kind());
}

std::string ParseHostError::debug() const {
  struct Visitor {
    std::string operator()(const Invalid& e) const {
      return fmt::format("Invalid {{ value: {} }}", text::quoted(e.value));
    }
    std::string operator()(const UnbracketedIpv6& e) const {
      return fmt::format("UnbracketedIpv6 {{ value: {} }}", text::quoted(e.value));
    }
    std::string operator()(const WithPort& e) const {
      return fmt::format("WithPort {{ value: {}, host: {} }}", text::quoted(e.value),
                         text::quoted(e.host));
    }
  };
  return std::visit(Visitor{}, kind());
}

std::expected<Host, ParseHostError> Host::from_str(std::string_view text) {
  // Tested first, so a bare IPv6 text such as "fe80::1" is reported as unbracketed instead of
  // falling through to Invalid.
  if (syntax::is_ipv6(text)) {
    return std::unexpected(ParseHostError::UnbracketedIpv6{std::string(text)});
  }
  if (is_host_text(text)) return Host(std::string(text));

  // The head before a port must be a host by itself; a head that needs a port check of its own
  // is no host, so the check does not recurse.
  const auto colon = text.rfind(':');
  // rfind splits at the last ':', so "[::1]:443" gives host "[::1]" and "example.com:8080" gives
  // "example.com"; "a:b:80" is Invalid because "a:b" is no host.
  if (colon != std::string_view::npos && is_port_number(text.substr(colon + 1)) &&
      is_host_text(text.substr(0, colon))) {
    return std::unexpected(ParseHostError(
        ParseHostError::WithPort{std::string(text), std::string(text.substr(0, colon))}));
  }
  return std::unexpected(ParseHostError::Invalid{std::string(text)});
}

bool Host::is_ip() const {
  std::string_view rest = text_;
  // One pair of brackets is dropped before the checks, so "[::1]" counts as an IP.
  if (is_bracketed(rest)) rest = rest.substr(1, rest.size() - 2);
  if (syntax::is_dns_name(rest)) return false;
  return syntax::is_ipv4(rest) || syntax::is_ipv6(rest);
}

std::string ParseDnsNameError::message() const {
  struct Visitor {
    std::string operator()(const IpAddress& e) const {
      return fmt::format("{} is an IP address, not a DNS name", text::quoted(e.value));
    }
    std::string operator()(const Invalid& e) const {
      return fmt::format("{} is not a valid DNS name", text::quoted(e.value));
    }
  };
  return std::visit(Visitor{}, kind());
}

std::string ParseDnsNameError::debug() const {
  struct Visitor {
    std::string operator()(const IpAddress& e) const {
      return fmt::format("IpAddress {{ value: {} }}", text::quoted(e.value));
    }
    std::string operator()(const Invalid& e) const {
      return fmt::format("Invalid {{ value: {} }}", text::quoted(e.value));
    }
  };
  return std::visit(Visitor{}, kind());
}

std::expected<DnsName, ParseDnsNameError> DnsName::from_str(std::string_view text) {
  if (syntax::is_dns_name(text)) return DnsName(std::string(text));
  if (syntax::is_ipv4(text) || syntax::is_ipv6(text)) {
    return std::unexpected(ParseDnsNameError::IpAddress{std::string(text)});
  }
  return std::unexpected(ParseDnsNameError::Invalid{std::string(text)});
}

std::string AdapterAddress::to_string() const {
  // Any ':' marks an IPv6 host: {"::1", 443} gives "[::1]:443", and {"example.com", 443} gives
  // "example.com:443".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace velkor_config
