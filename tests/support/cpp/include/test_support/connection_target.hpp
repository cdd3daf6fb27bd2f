#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "velkor_provisioning/lib.hpp"

namespace test_support {

// The target of a fetch or a connection test: `address` as configured (an IPv6 address in
// brackets) at `port` over `protocol`, verified as `server_name` when one is given, and trusting
// the CA certificates of the PEM file `ca` when one is given (otherwise the system store).
velkor_provisioning::ConnectionTarget connection_target(
    velkor_config::Protocol protocol, std::string address, std::uint16_t port,
    std::optional<std::string> server_name = std::nullopt,
    const std::optional<std::filesystem::path>& ca = std::nullopt);

}  // namespace test_support
