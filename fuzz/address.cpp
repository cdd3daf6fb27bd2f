// Adapter addresses, server names and ports. The input is an address text, optionally followed by
// a line feed and a port text. A value that parses is printed and parsed again to itself, and
// the errors that suggest a correction suggest one that parses.

#include "velkor_config/address.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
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

void check_host(std::string_view text) {
  const auto host = Host::from_str(text);
  if (!host) {
    (void)host.error().message();
    (void)host.error().debug();
    if (const auto* with_port = std::get_if<ParseHostError::WithPort>(&host.error().kind())) {
      fuzz::require(Host::from_str(with_port->host).has_value(),
                    "the host suggested without the port is a host");
    }
    if (const auto* bare = std::get_if<ParseHostError::UnbracketedIpv6>(&host.error().kind())) {
      fuzz::require(Host::from_str(fmt::format("[{}]", bare->value)).has_value(),
                    "the IPv6 address suggested in brackets is a host");
    }
    return;
  }
  fuzz::require(host->as_str() == text, "a host is held as written");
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
  if (port) {
    fuzz::require(*port != 0, "a port is never 0");
    fuzz::require(velkor_config::parse_port(fmt::format("{}", *port)) == *port,
                  "a printed port parses to itself");
  } else {
    (void)port.error().message();
  }
  if (const auto host = Host::from_str(address); host && port) check_endpoint(*host, *port);
  return 0;
}
