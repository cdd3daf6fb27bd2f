/*
 * Builds a ConnectionTarget from its parts, reading the CA certificates of the PEM file only when
 * a path is given, and otherwise leaving them empty.
 */
#include "test_support/connection_target.hpp"

#include "test_support/transports.hpp"

namespace test_support {

velkor_provisioning::ConnectionTarget connection_target(
    velkor_config::Protocol protocol, std::string address, std::uint16_t port,
    std::optional<std::string> server_name, const std::optional<std::filesystem::path>& ca) {
  return {std::move(address), port, std::move(server_name), protocol,
          ca ? std::optional(ca_pem(*ca)) : std::nullopt};
}

}  // namespace test_support
