// Adapter addresses, server names and ports. The input is an address text, optionally followed by
// a line feed and a port text. A value that parses is printed and parsed again to itself, the
// errors that suggest a correction suggest one that parses, and both readers keep the port rule:
// a host never carries a port, an address is refused for its port exactly when what follows its
// last ':' is a port number (0 to 65535) and what precedes it a host, and a port is 1 to 65535.

#include "velkor_config/address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "property.hpp"
#include "velkor_config/port.hpp"

namespace {

using velkor_config::AdapterAddress;
using velkor_config::DnsName;
using velkor_config::Host;
using velkor_config::ParseHostError;

std::string_view without_brackets(std::string_view host) {
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The value of a port number: one or more ASCII digits after an optional '+', at most 65535.
std::optional<std::uint32_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  while (text.size() > 1 && text.front() == '0')
    text.remove_prefix(1);
  if (text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text)
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  if (value > 65535) return std::nullopt;
  return value;
}

// The host before the last ':' when a port number follows it.
std::optional<std::string_view> head_before_port(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || !port_number(text.substr(colon + 1))) return std::nullopt;
  const std::string_view head = text.substr(0, colon);
  if (!Host::from_str(head)) return std::nullopt;
  return head;
}

void check_host(std::string_view text) {
  const auto host = Host::from_str(text);
  if (!host) {
    (void)host.error().message();
    (void)host.error().debug();
    const auto& kind = host.error().kind();
    if (const auto* with_port = std::get_if<ParseHostError::WithPort>(&kind)) {
      fuzz::require(head_before_port(text) == with_port->host,
                    "an address refused for its port has a port number after its host");
    }
    if (std::holds_alternative<ParseHostError::Invalid>(kind)) {
      fuzz::require(!head_before_port(text), "a host followed by a port is refused for the port");
    }
    if (const auto* bare = std::get_if<ParseHostError::UnbracketedIpv6>(&kind)) {
      fuzz::require(Host::from_str(fmt::format("[{}]", bare->value)).has_value(),
                    "the IPv6 address suggested in brackets is a host");
    }
    return;
  }
  fuzz::require(host->as_str() == text, "a host is held as written");
  fuzz::require(
      text.find(':') == std::string_view::npos || (text.front() == '[' && text.back() == ']'),
      "a host carries no port");
  fuzz::require(Host::from_str(fmt::format("{}", *host)) == *host,
                "a printed host parses to itself");
  if (host->is_ip()) {
    const auto name = DnsName::from_str(without_brackets(host->as_str()));
    fuzz::require(!name && std::holds_alternative<velkor_config::ParseDnsNameError::IpAddress>(
                               name.error().kind()),
                  "an IP host is refused as a server name for being an IP address");
  }
}

void check_dns_name(std::string_view text) {
  const auto name = DnsName::from_str(text);
  if (!name) {
    (void)name.error().message();
    (void)name.error().debug();
    return;
  }
  fuzz::require(DnsName::from_str(fmt::format("{}", *name)) == *name,
                "a printed server name parses to itself");
  const auto host = Host::from_str(text);
  fuzz::require(host.has_value() && !host->is_ip(), "a server name is also a host, not an IP");
}

// The endpoint text splits at its last ':' into the host as written and the port.
void check_endpoint(const Host& host, std::uint16_t port) {
  const AdapterAddress address{std::string(without_brackets(host.as_str())), port};
  const std::string shown = address.to_string();
  const auto colon = shown.rfind(':');
  fuzz::require(colon != std::string::npos, "an endpoint shows its port");
  fuzz::require(Host::from_str(shown.substr(0, colon)) == host,
                "the endpoint's host part parses to the host");
  fuzz::require(velkor_config::parse_port(shown.substr(colon + 1)) == port,
                "the endpoint's port part parses to the port");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto feed = input.find('\n');
  const std::string_view address = input.substr(0, feed);
  const std::string_view port_text =
      feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);

  check_host(address);
  check_dns_name(address);
  const auto port = velkor_config::parse_port(port_text);
  const auto number = port_number(port_text);
  fuzz::require(port.has_value() == (number.has_value() && *number != 0),
                "a port is a port number from 1 to 65535");
  if (port) {
    fuzz::require(*port == *number, "a port has the value of its digits");
    fuzz::require(velkor_config::parse_port(fmt::format("{}", *port)) == *port,
                  "a printed port parses to itself");
  } else {
    (void)port.error().message();
  }
  if (const auto host = Host::from_str(address); host && port) check_endpoint(*host, *port);
  return 0;
}
